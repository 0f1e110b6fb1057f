# cmake -DLAYER=<layer> -DSRC=<src folder> "-DLAYERS=<all layers, lowest first>"
#   -DSTAMP=<file> -P CheckLayers.cmake
# Fails, naming the file and the header, when a file of src/<LAYER>/ includes
# a header that sits in a higher layer's folder. A quoted include is looked up
# beside the including file first, then in every layer folder (the include
# roots), as the compiler would find it.
list(FIND LAYERS ${LAYER} rank)
file(GLOB_RECURSE files RELATIVE ${SRC}/${LAYER}
  ${SRC}/${LAYER}/*.cpp ${SRC}/${LAYER}/*.c ${SRC}/${LAYER}/*.hpp ${SRC}/${LAYER}/*.h)
set(errors "")
foreach(rel ${files})
  file(STRINGS ${SRC}/${LAYER}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir ${SRC}/${LAYER}/${rel} DIRECTORY)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(inc ${CMAKE_MATCH_1})
    if(EXISTS ${dir}/${inc})
      cmake_path(SET found NORMALIZE "${dir}/${inc}")
      file(RELATIVE_PATH found ${SRC} ${found})
    else()
      set(found "")
      foreach(root ${LAYERS})
        if(EXISTS ${SRC}/${root}/${inc})
          set(found ${root}/${inc})
          break()
        endif()
      endforeach()
    endif()
    if(NOT found MATCHES "^([^/]+)/")
      continue()
    endif()
    set(its ${CMAKE_MATCH_1})
    list(FIND LAYERS ${its} its_rank)
    if(its_rank GREATER rank)
      string(APPEND errors "  src/${LAYER}/${rel} includes \"${inc}\" (src/${found}) of the ${its} layer\n")
    endif()
  endforeach()
endforeach()
if(errors)
  list(JOIN LAYERS ", " order)
  message(FATAL_ERROR "The ${LAYER} layer may use only itself and the layers below it "
    "(${order}, lowest first):\n${errors}"
    "Move the shared piece down, or let the higher layer install a hook at start. "
    "A file's layer is its folder under src/.")
endif()
file(TOUCH ${STAMP})
