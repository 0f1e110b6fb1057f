#pragma once

#include <cstdint>
#include <string>

// Small OpenGL helpers shared by the renderer, the painter and the capture.
namespace vitrel::gl_util {

// Compiles and links a vertex + fragment program; a failure is fatal (the
// sources are ours, so it is a build fault or an unusable driver).
std::uint32_t link_program(const char* vertex_src, const char* fragment_src, const std::string& label);

// Gives a GL object a debug label where the driver supports labels.
void label(std::uint32_t kind, std::uint32_t name, const std::string& text);

}  // namespace vitrel::gl_util
