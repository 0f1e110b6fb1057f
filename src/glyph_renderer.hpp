#pragma once

#include <atomic>

#include "vitrel/renderer.hpp"

// The terminal's glyph renderer and the surface facts every GPU renderer
// builds for.
namespace glyph_renderer {

// A colour format set once and read without locking afterwards.
class TargetFormatCell {
 public:
  // Only the first call records; later ones are ignored.
  void set(vitrel::renderer::TargetFormat format);
  // The recorded format; Rgba8Unorm before one is recorded.
  vitrel::renderer::TargetFormat get() const;
  bool is_set() const { return value_.load(std::memory_order_acquire) >= 0; }

 private:
  std::atomic<int> value_{-1};
};

// The window surface's colour format, recorded by the window creator.
extern TargetFormatCell TARGET_FORMAT;

}  // namespace glyph_renderer
