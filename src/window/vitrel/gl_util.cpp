#include "vitrel/gl_util.hpp"

#include <epoxy/gl.h>

#include "vitrel/renderer.hpp"

namespace vitrel::gl_util {

namespace {

GLuint compile(GLenum kind, const char* src, const std::string& label) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {0};
    glGetShaderInfoLog(s, sizeof(log) - 1, nullptr, log);
    glDeleteShader(s);
    throw renderer::Fatal("compile shader " + label + ": " + log);
  }
  return s;
}

bool labels_supported() {
  static const bool ok = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
  return ok;
}

}  // namespace

std::uint32_t link_program(const char* vertex_src, const char* fragment_src, const std::string& label_text) {
  GLuint vs = compile(GL_VERTEX_SHADER, vertex_src, label_text);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_src, label_text);
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {0};
    glGetProgramInfoLog(p, sizeof(log) - 1, nullptr, log);
    glDeleteProgram(p);
    throw renderer::Fatal("link program " + label_text + ": " + log);
  }
  label(GL_PROGRAM, p, label_text);
  return p;
}

void label(std::uint32_t kind, std::uint32_t name, const std::string& text) {
  if (!labels_supported() || name == 0) return;
  glObjectLabel(kind, name, GLsizei(text.size()), text.c_str());
}

}  // namespace vitrel::gl_util
