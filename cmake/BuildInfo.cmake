# Stamps the version, profile, build time and source revision into the binary.
# The stamp is taken at build time by cmake/StampBuildInfo.cmake, which
# rewrites the generated source only when the revision, the dirty flag, the
# version or the profile changed: a build with nothing new relinks nothing,
# and a build after a new commit shows that commit without a configure.
string(TOLOWER "${CMAKE_BUILD_TYPE}" WENDRIX_BUILD_PROFILE)
set(WENDRIX_BUILD_INFO_CPP ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
add_custom_target(wendrix_build_info
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${WENDRIX_BUILD_INFO_CPP}
    -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in
    -DWENDRIX_VERSION=${PROJECT_VERSION} -DWENDRIX_BUILD_PROFILE=${WENDRIX_BUILD_PROFILE}
    -P ${CMAKE_SOURCE_DIR}/cmake/StampBuildInfo.cmake
  BYPRODUCTS ${WENDRIX_BUILD_INFO_CPP}
  COMMENT "Checking the build stamp" VERBATIM)
