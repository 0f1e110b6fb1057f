#include "vitrel/capture.hpp"

#include <epoxy/gl.h>

#include <cstring>

#include "vitrel/gl_util.hpp"

namespace vitrel::capture {

namespace {

const char* kCopyVertex = R"(#version 330 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -3.0), vec2(-1.0, 1.0), vec2(3.0, 1.0));
void main() { gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0); }
)";

const char* kCopyFragment = R"(#version 330 core
uniform sampler2D u_capture;
out vec4 out_color;
void main() { out_color = texelFetch(u_capture, ivec2(gl_FragCoord.xy), 0); }
)";

}  // namespace

std::size_t unpadded_bytes_per_row(std::uint32_t width) { return std::size_t(width) * 4; }

std::size_t padded_bytes_per_row(std::uint32_t width) {
  std::size_t u = unpadded_bytes_per_row(width);
  return (u + 255) / 256 * 256;
}

bool readable_format(renderer::TargetFormat f) {
  return f == renderer::TargetFormat::Rgba8Unorm || f == renderer::TargetFormat::Bgra8Unorm;
}

ColorImage image_from_readback(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                               std::size_t padded_row, renderer::TargetFormat format, bool bottom_up) {
  ColorImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(std::size_t(width) * height * 4);
  const bool bgra = format == renderer::TargetFormat::Bgra8Unorm;
  const std::size_t used = unpadded_bytes_per_row(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::size_t src_row = bottom_up ? (height - 1 - y) : y;
    if ((src_row + 1) * padded_row > bytes.size() && src_row * padded_row + used > bytes.size()) break;
    const std::uint8_t* src = bytes.data() + src_row * padded_row;
    std::uint8_t* dst = img.rgba.data() + std::size_t(y) * used;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = src + 4 * x;
      dst[4 * x + 0] = bgra ? p[2] : p[0];
      dst[4 * x + 1] = p[1];
      dst[4 * x + 2] = bgra ? p[0] : p[2];
      dst[4 * x + 3] = p[3];
    }
  }
  return img;
}

CaptureState::CaptureState(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
  program_ = gl_util::link_program(kCopyVertex, kCopyFragment, "texture_copy");
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "u_capture"), 0);
  glUseProgram(0);
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &readback_);
  gl_util::label(GL_BUFFER, readback_, "ui_screen_capture_buffer");
  create_texture();
}

CaptureState::~CaptureState() {
  glDeleteFramebuffers(1, &fbo_);
  glDeleteTextures(1, &texture_);
  glDeleteBuffers(1, &readback_);
  glDeleteVertexArrays(1, &vao_);
  glDeleteProgram(program_);
}

void CaptureState::create_texture() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texture_) glDeleteTextures(1, &texture_);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width_), GLsizei(height_), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_util::label(GL_TEXTURE, texture_, "ui_screen_capture_texture");
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void CaptureState::update(std::uint32_t width, std::uint32_t height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  create_texture();
}

std::vector<std::uint8_t> CaptureState::copy_textures(std::uint32_t surface_framebuffer) {
  const std::size_t padded = padded_bytes_per_row(width_);
  const std::size_t size = padded * height_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, readback_);
  glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_READ);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, GLint(padded / 4));
  glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);

  // Show the captured frame on the window.
  glBindFramebuffer(GL_FRAMEBUFFER, surface_framebuffer);
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glBindSampler(0, 0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);

  std::vector<std::uint8_t> out;
  if (void* p = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(size), GL_MAP_READ_BIT)) {
    out.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return out;
}

}  // namespace vitrel::capture
