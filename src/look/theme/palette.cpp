#include "theme/palette.hpp"

namespace theme {

namespace {

std::uint8_t blend_channel(std::uint8_t a, std::uint8_t b, float t) {
  const float fa = static_cast<float>(a);
  const float diff = static_cast<float>(b) - fa;
  const float step = diff * t;
  const float v = std::round(fa + step);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// The interface colours come first in the table; the terminal colours after
// them default to the derived values.
constexpr std::size_t kBaseColours = 15;

}  // namespace

ThemeColor blend(ThemeColor a, ThemeColor b, float t) {
  return ThemeColor{blend_channel(a.r, b.r, t), blend_channel(a.g, b.g, t),
                    blend_channel(a.b, b.b, t)};
}

ThemePalette::ThemePalette() {
  std::size_t i = 0;
  fields::for_each_field<ThemePalette>([&](const auto& f) {
    if (i++ < kBaseColours) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>,
                                   fields::Value<ThemePalette, ThemeColor>>) {
        this->*(f.member) = f.def();
      }
    }
  });
  derive_terminal_palette();
}

void ThemePalette::derive_terminal_palette() {
  terminal_foreground = text;
  terminal_cursor = accent;
  terminal_selection_background = blend(terminal_background, accent, 0.48f);
  terminal_selection_foreground = text;
  terminal_ansi = {
      blend(terminal_background, surface_raised, 0.48f),
      error,
      success,
      warning,
      accent,
      accent_secondary,
      cyan,
      text_dim,
      text_muted,
      blend(error, text, 0.24f),
      blend(success, text, 0.22f),
      blend(warning, text, 0.20f),
      blend(accent, text, 0.24f),
      blend(accent_secondary, text, 0.24f),
      blend(cyan, text, 0.22f),
      text,
  };
}

bool ThemePalette::operator==(const ThemePalette& o) const { return fields::equal(*this, o); }

}  // namespace theme

namespace theme::fields {

ThemeColor Of<ThemePalette>::derived(ThemeColor ThemePalette::*m) { return ThemePalette{}.*m; }

std::array<ThemeColor, 16> Of<ThemePalette>::derived_ansi() { return ThemePalette{}.terminal_ansi; }

}  // namespace theme::fields
