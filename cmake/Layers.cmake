# Layer libraries: sorts the files of src/ into the layers named by
# WENDRIX_LAYERS (lowest first) by the WENDRIX_LAYER_<layer>_DIRS and
# _FILES rules, and makes each layer's library depend on a build step that
# fails when one of the layer's files includes a header of a higher layer.

# The layer of a path relative to src/: a listed file first, then its first
# folder, else the top layer.
function(wendrix_layer_of rel out)
  string(REGEX REPLACE "\\.[^./]*$" "" stem "${rel}")
  foreach(layer ${WENDRIX_LAYERS})
    if(stem IN_LIST WENDRIX_LAYER_${layer}_FILES)
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(rel MATCHES "^([^/]+)/")
    set(dir ${CMAKE_MATCH_1})
    foreach(layer ${WENDRIX_LAYERS})
      if(dir IN_LIST WENDRIX_LAYER_${layer}_DIRS)
        set(${out} ${layer} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  list(GET WENDRIX_LAYERS -1 top)
  set(${out} ${top} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _wendrix_src_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.c
  ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h)
list(SORT _wendrix_src_files)
set(_wendrix_map "# Generated: the layer rank of every file of src/.\nset(WENDRIX_LAYERS ${WENDRIX_LAYERS})\n")
foreach(layer ${WENDRIX_LAYERS})
  set(WENDRIX_LAYER_FILES_${layer} "")
endforeach()
foreach(rel ${_wendrix_src_files})
  if(rel STREQUAL "main.cpp" OR rel MATCHES "^bin/")
    continue()
  endif()
  wendrix_layer_of(${rel} layer)
  list(APPEND WENDRIX_LAYER_FILES_${layer} ${rel})
  string(APPEND _wendrix_map "set(\"WL/${rel}\" ${layer})\n")
endforeach()
set(WENDRIX_LAYER_MAP ${CMAKE_BINARY_DIR}/layers/map.cmake)
file(CONFIGURE OUTPUT ${WENDRIX_LAYER_MAP} CONTENT "${_wendrix_map}" @ONLY)

# wendrix_add_layer(<layer> <outside libraries> [extra sources...]): the
# library wendrix_<layer> over the layer just below it.
set(_wendrix_below "")
function(wendrix_add_layer layer deps)
  set(sources ${ARGN})
  set(files "")
  foreach(rel ${WENDRIX_LAYER_FILES_${layer}})
    list(APPEND files ${CMAKE_SOURCE_DIR}/src/${rel})
    if(rel MATCHES "\\.(cpp|c)$")
      list(APPEND sources ${CMAKE_SOURCE_DIR}/src/${rel})
    endif()
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layers/${layer}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DSRC=${CMAKE_SOURCE_DIR}/src -DMAP=${WENDRIX_LAYER_MAP}
      -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${files} ${WENDRIX_LAYER_MAP} ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of the ${layer} layer" VERBATIM)
  add_custom_target(wendrix_${layer}_includes DEPENDS ${stamp})
  add_library(wendrix_${layer} STATIC ${sources})
  add_dependencies(wendrix_${layer} wendrix_${layer}_includes)
  target_include_directories(wendrix_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(wendrix_${layer} PUBLIC ${_wendrix_below} ${deps})
  set(_wendrix_below wendrix_${layer} PARENT_SCOPE)
endfunction()
