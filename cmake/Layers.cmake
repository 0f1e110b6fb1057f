# Layer libraries: every folder src/<layer>/ named in WENDRIX_LAYERS (lowest
# first) is one layer, its folder the layer's include root. Each layer's
# library depends on a build step that fails when one of the layer's files
# includes a header of a higher layer.

file(GLOB_RECURSE _wendrix_src_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.c
  ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h)
list(SORT _wendrix_src_files)
foreach(layer ${WENDRIX_LAYERS})
  set(WENDRIX_LAYER_FILES_${layer} "")
endforeach()
set(_wendrix_stray "")
foreach(rel ${_wendrix_src_files})
  if(rel STREQUAL "main.cpp" OR rel MATCHES "^bin/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+/" top "${rel}")
  string(REPLACE "/" "" top "${top}")
  if(top STREQUAL "" OR NOT top IN_LIST WENDRIX_LAYERS)
    list(APPEND _wendrix_stray src/${rel})
    continue()
  endif()
  list(APPEND WENDRIX_LAYER_FILES_${top} ${rel})
endforeach()
if(_wendrix_stray)
  list(JOIN WENDRIX_LAYERS ", " _order)
  list(JOIN _wendrix_stray "\n  " _stray)
  message(FATAL_ERROR "Every source under src/ sits in a layer folder (${_order}); "
    "these do not:\n  ${_stray}")
endif()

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
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DSRC=${CMAKE_SOURCE_DIR}/src
      "-DLAYERS=${WENDRIX_LAYERS}" -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of the ${layer} layer" VERBATIM)
  add_custom_target(wendrix_${layer}_includes DEPENDS ${stamp})
  add_library(wendrix_${layer} STATIC ${sources})
  add_dependencies(wendrix_${layer} wendrix_${layer}_includes)
  target_include_directories(wendrix_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src/${layer})
  target_link_libraries(wendrix_${layer} PUBLIC ${_wendrix_below} ${deps})
  set(_wendrix_below wendrix_${layer} PARENT_SCOPE)
endfunction()
