# Outside libraries of the layers below the window (base, proc, term, core).
# The fuzz project includes this file too, so both builds find the same packages.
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
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# The terminal core: the VT parser layer and current Unicode width tables.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# The desktop bus: tray item, launcher badge, idle inhibitor.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# Outside libraries by layer (see the layer list in CMakeLists.txt).
add_library(wendrix_deps_base INTERFACE)
target_link_libraries(wendrix_deps_base INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
  tl::expected Boost::headers CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::DW PkgConfig::SYSTEMD PkgConfig::PNG dl)
target_compile_definitions(wendrix_deps_base INTERFACE
  SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED BACKWARD_HAS_DW=1)
add_library(wendrix_deps_proc INTERFACE)
target_link_libraries(wendrix_deps_proc INTERFACE util)
add_library(wendrix_deps_term INTERFACE)
target_link_libraries(wendrix_deps_term INTERFACE PkgConfig::VTERM PkgConfig::UTF8PROC)
# Engine installation unpacks downloaded tar.gz and ZIP archives.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(wendrix_deps_core INTERFACE)
target_link_libraries(wendrix_deps_core INTERFACE PkgConfig::LIBARCHIVE PkgConfig::LIBZIP)
