#pragma once

#include <cstdint>

#include "theme/palette.hpp"

namespace theme {

// The GUI toolkit's colour value: 8-bit channels, alpha premultiplied.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Color32&, const Color32&) = default;
};

constexpr Color32 opaque(ThemeColor c) { return Color32{c.r, c.g, c.b, 255}; }

}  // namespace theme
