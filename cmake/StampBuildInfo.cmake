# cmake -DSRC=<checkout> -DOUT=<generated .cpp> -DTEMPLATE=<.cpp.in>
#   -DWENDRIX_VERSION=<v> -DWENDRIX_BUILD_PROFILE=<p> -P StampBuildInfo.cmake
# Writes OUT from TEMPLATE when what it stamps changed (or OUT is missing);
# otherwise leaves the file, and its time, alone.
execute_process(COMMAND git rev-parse --short=12 HEAD
  WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE WENDRIX_GIT_REV
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0 OR WENDRIX_GIT_REV STREQUAL "")
  set(WENDRIX_GIT_REV "unknown")
else()
  execute_process(COMMAND git status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE git_dirty ERROR_QUIET)
  if(NOT git_dirty STREQUAL "")
    set(WENDRIX_GIT_REV "${WENDRIX_GIT_REV}+dirty")
  endif()
endif()
set(key "${WENDRIX_GIT_REV}|${WENDRIX_VERSION}|${WENDRIX_BUILD_PROFILE}")
set(key_file ${OUT}.key)
if(EXISTS ${OUT} AND EXISTS ${key_file})
  file(READ ${key_file} old_key)
  if(old_key STREQUAL key)
    return()
  endif()
endif()
string(TIMESTAMP WENDRIX_BUILD_EPOCH "%s" UTC)
configure_file(${TEMPLATE} ${OUT} @ONLY)
file(WRITE ${key_file} "${key}")
