# Every dependency comes from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tl-expected REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(DW REQUIRED IMPORTED_TARGET libdw)
# The terminal core: the VT parser layer and current Unicode width tables.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

add_library(wendrix_deps INTERFACE)
target_link_libraries(wendrix_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
  tl::expected Boost::headers CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::DW PkgConfig::VTERM PkgConfig::UTF8PROC util dl)
target_compile_definitions(wendrix_deps INTERFACE
  SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED BACKWARD_HAS_DW=1)
