#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vitrel/renderer.hpp"

// Screenshots of a window's rendered frame: the frame is drawn into a capture
// texture, read back, and copied onto the window so that it shows the same.
namespace vitrel::capture {

struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

// Read-back rows are padded to a multiple of 256 bytes.
std::size_t unpadded_bytes_per_row(std::uint32_t width);
std::size_t padded_bytes_per_row(std::uint32_t width);

// Only these surface formats can be read back.
bool readable_format(renderer::TargetFormat f);

// Builds the image from read-back bytes laid out in padded rows. GL hands rows
// bottom to top, which `bottom_up` undoes; BGRA targets swap red and blue.
ColorImage image_from_readback(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                               std::size_t padded_row, renderer::TargetFormat format, bool bottom_up);

class CaptureState {
 public:
  // Needs a current GL context.
  CaptureState(std::uint32_t width, std::uint32_t height);
  ~CaptureState();
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;

  // Follows the surface size.
  void update(std::uint32_t width, std::uint32_t height);
  // The framebuffer to draw the frame into.
  std::uint32_t framebuffer() const { return fbo_; }
  // Reads the capture texture back (padded rows) and draws it onto the
  // window's framebuffer, so the window shows what was captured.
  std::vector<std::uint8_t> copy_textures(std::uint32_t surface_framebuffer);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  void create_texture();
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t texture_ = 0, fbo_ = 0, program_ = 0, vao_ = 0, readback_ = 0;
};

}  // namespace vitrel::capture
