# Stamps the version, profile, build time and source revision into the binary.
string(TIMESTAMP WENDRIX_BUILD_EPOCH "%s" UTC)
execute_process(COMMAND git rev-parse --short=12 HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE WENDRIX_GIT_REV
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0 OR WENDRIX_GIT_REV STREQUAL "")
  set(WENDRIX_GIT_REV "unknown")
else()
  execute_process(COMMAND git status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_dirty ERROR_QUIET)
  if(NOT git_dirty STREQUAL "")
    set(WENDRIX_GIT_REV "${WENDRIX_GIT_REV}+dirty")
  endif()
endif()
string(TOLOWER "${CMAKE_BUILD_TYPE}" WENDRIX_BUILD_PROFILE)
set(WENDRIX_VERSION ${PROJECT_VERSION})
set(WENDRIX_BUILD_INFO_CPP ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in ${WENDRIX_BUILD_INFO_CPP} @ONLY)
