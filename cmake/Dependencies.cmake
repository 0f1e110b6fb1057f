# Every dependency comes from Debian packages installed by scripts/setup.
include(${CMAKE_CURRENT_LIST_DIR}/LayerDependencies.cmake)

# Window stack: GLFW, OpenGL 3.3 core through libepoxy, Dear ImGui.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# System-wide hot keys grab keys over a connection of their own.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# The terminal view finds the system's monospace font through fontconfig.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# The toolkit's font atlas is rasterised by FreeType (the builder the toolkit ships).
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# Activity cues play through ALSA.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

# The GLFW platform glue of the toolkit is built from the source file that the
# toolkit's package installs (unpacked first when the package compressed it).
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
if(EXISTS ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp)
  set(IMGUI_GLFW_SRC ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp)
  set(IMGUI_GLFW_INC /usr/include/imgui/backends)
elseif(EXISTS ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp.gz)
  set(IMGUI_GLFW_INC ${CMAKE_BINARY_DIR}/imgui_backends)
  file(MAKE_DIRECTORY ${IMGUI_GLFW_INC})
  execute_process(COMMAND gzip -dc ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp.gz
    OUTPUT_FILE ${IMGUI_GLFW_INC}/imgui_impl_glfw.cpp COMMAND_ERROR_IS_FATAL ANY)
  file(COPY /usr/include/imgui/backends/imgui_impl_glfw.h DESTINATION ${IMGUI_GLFW_INC})
  set(IMGUI_GLFW_SRC ${IMGUI_GLFW_INC}/imgui_impl_glfw.cpp)
else()
  message(FATAL_ERROR "imgui_impl_glfw.cpp not found under ${IMGUI_BACKENDS_DIR}")
endif()
add_library(wendrix_imgui_glfw STATIC ${IMGUI_GLFW_SRC})
target_include_directories(wendrix_imgui_glfw PUBLIC ${IMGUI_GLFW_INC})
target_compile_options(wendrix_imgui_glfw PRIVATE -w)
target_link_libraries(wendrix_imgui_glfw PUBLIC PkgConfig::IMGUI PkgConfig::GLFW)

# Pictures and the campfire video built into the executable: each file becomes a byte array.
set(WENDRIX_ASSETS_CPP ${CMAKE_BINARY_DIR}/embedded_assets.cpp)
set(WENDRIX_ASSET_FILES
  ${CMAKE_SOURCE_DIR}/assets/branding/wendrix-icon.png
  ${CMAKE_SOURCE_DIR}/assets/branding/corvanthe-logo.png
  ${CMAKE_SOURCE_DIR}/assets/backgrounds/builtin-campfire.mp4
  ${CMAKE_SOURCE_DIR}/assets/registry/acp-registry.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WENDRIX_ASSET_FILES})
set(_embed "// Generated at configure time from assets/.\n#include <cstddef>\n#include <cstdint>\nnamespace embedded_assets {\n")
foreach(f ${WENDRIX_ASSET_FILES})
  get_filename_component(n ${f} NAME_WE)
  string(REPLACE "-" "_" n ${n})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR bytes "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND _embed "extern const std::uint8_t ${n}[${bytes}] = {${hex}};\nextern const std::size_t ${n}_size = ${bytes};\n")
endforeach()
string(APPEND _embed "}\n")
file(CONFIGURE OUTPUT ${WENDRIX_ASSETS_CPP} CONTENT "${_embed}" @ONLY)
add_library(wendrix_assets STATIC ${WENDRIX_ASSETS_CPP})

target_link_libraries(wendrix_deps_base INTERFACE wendrix_assets)
# The look layer styles the toolkit and rasterises its fonts, without any
# window or GL library.
add_library(wendrix_deps_look INTERFACE)
target_link_libraries(wendrix_deps_look INTERFACE
  PkgConfig::IMGUI PkgConfig::FONTCONFIG PkgConfig::FREETYPE)
add_library(wendrix_deps_window INTERFACE)
target_link_libraries(wendrix_deps_window INTERFACE
  wendrix_imgui_glfw PkgConfig::IMGUI PkgConfig::GLFW PkgConfig::EPOXY
  PkgConfig::X11 PkgConfig::XCB PkgConfig::SYSTEMD PkgConfig::ALSA)
