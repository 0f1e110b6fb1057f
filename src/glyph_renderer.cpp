#include "glyph_renderer.hpp"

namespace glyph_renderer {

TargetFormatCell TARGET_FORMAT;

void TargetFormatCell::set(vitrel::renderer::TargetFormat format) {
  int unset = -1;
  value_.compare_exchange_strong(unset, static_cast<int>(format), std::memory_order_acq_rel);
}

vitrel::renderer::TargetFormat TargetFormatCell::get() const {
  const int v = value_.load(std::memory_order_acquire);
  return v < 0 ? vitrel::renderer::TargetFormat::Rgba8Unorm : static_cast<vitrel::renderer::TargetFormat>(v);
}

}  // namespace glyph_renderer
