#pragma once

#include <array>
#include <cstdint>

#include "theme/fields.hpp"

namespace theme {

// An opaque sRGB colour.
struct ThemeColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

constexpr ThemeColor rgb(std::uint32_t hex) {
  return ThemeColor{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                    static_cast<std::uint8_t>(hex)};
}

// A towards b by t, each step rounded to single precision, then to the
// nearest integer (halves away from zero) and clamped to 0..255.
ThemeColor blend(ThemeColor a, ThemeColor b, float t);

// Every colour of a theme: interface colours, terminal colours and the
// sixteen standard ANSI colours.
struct ThemePalette {
  ThemePalette();  // the palette of "graphite-glass", terminal colours derived

  ThemeColor background;
  ThemeColor background_top;
  ThemeColor surface;
  ThemeColor surface_raised;
  ThemeColor border;
  ThemeColor text;
  ThemeColor text_dim;
  ThemeColor text_muted;
  ThemeColor accent;
  ThemeColor accent_secondary;
  ThemeColor cyan;
  ThemeColor warning;
  ThemeColor success;
  ThemeColor error;
  ThemeColor terminal_background;
  ThemeColor terminal_foreground;
  ThemeColor terminal_cursor;
  ThemeColor terminal_selection_background;
  ThemeColor terminal_selection_foreground;
  std::array<ThemeColor, 16> terminal_ansi;

  // Overwrites the terminal colours (not terminal_background) from the
  // interface colours by fixed blends.
  void derive_terminal_palette();

  bool operator==(const ThemePalette& o) const;
};

}  // namespace theme

namespace theme::fields {

template <>
struct Of<ThemePalette> {
  static constexpr std::string_view name = "ThemePalette";
  using P = ThemePalette;
  template <std::uint32_t H>
  static constexpr ThemeColor c() {
    return rgb(H);
  }
  static ThemeColor derived(ThemeColor P::*m);
  static std::array<ThemeColor, 16> derived_ansi();

  static constexpr auto list = std::tuple{
      Value<P, ThemeColor>{"background", &P::background, c<0x05070b>, Omit::never, "Background"},
      Value<P, ThemeColor>{"background_top", &P::background_top, c<0x0b0f18>, Omit::never,
                           "Background top"},
      Value<P, ThemeColor>{"surface", &P::surface, c<0x12151c>, Omit::never, "Surface"},
      Value<P, ThemeColor>{"surface_raised", &P::surface_raised, c<0x181c25>, Omit::never,
                           "Raised surface"},
      Value<P, ThemeColor>{"border", &P::border, c<0x323742>, Omit::never, "Border"},
      Value<P, ThemeColor>{"text", &P::text, c<0xf5f7fb>, Omit::never, "Primary"},
      Value<P, ThemeColor>{"text_dim", &P::text_dim, c<0xa1a9b8>, Omit::never, "Dim"},
      Value<P, ThemeColor>{"text_muted", &P::text_muted, c<0x697386>, Omit::never, "Muted"},
      Value<P, ThemeColor>{"accent", &P::accent, c<0x78a7ff>},
      Value<P, ThemeColor>{"accent_secondary", &P::accent_secondary, c<0xa78bfa>, Omit::never,
                           "Secondary accent"},
      Value<P, ThemeColor>{"cyan", &P::cyan, c<0x5fd6ea>},
      Value<P, ThemeColor>{"warning", &P::warning, c<0xffc468>},
      Value<P, ThemeColor>{"success", &P::success, c<0x63e6ad>},
      Value<P, ThemeColor>{"error", &P::error, c<0xff7f92>},
      Value<P, ThemeColor>{"terminal_background", &P::terminal_background, c<0x070a0e>},
      Value<P, ThemeColor>{"terminal_foreground", &P::terminal_foreground,
                           [] { return derived(&P::terminal_foreground); }},
      Value<P, ThemeColor>{"terminal_cursor", &P::terminal_cursor,
                           [] { return derived(&P::terminal_cursor); }},
      Value<P, ThemeColor>{"terminal_selection_background", &P::terminal_selection_background,
                           [] { return derived(&P::terminal_selection_background); }},
      Value<P, ThemeColor>{"terminal_selection_foreground", &P::terminal_selection_foreground,
                           [] { return derived(&P::terminal_selection_foreground); }},
      Value<P, std::array<ThemeColor, 16>>{"terminal_ansi", &P::terminal_ansi, derived_ansi},
  };
};

}  // namespace theme::fields
