#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "theme/definition.hpp"

// The one theme the whole process paints with, its painting colours and
// performance mode.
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

// The colours of one theme converted once per publish, plus two blends.
struct RuntimePalette {
  std::array<Color32, 16> terminal_ansi;
  Color32 background;
  Color32 background_top;
  Color32 panel;  // background_top towards surface by 0.36
  Color32 surface;
  Color32 surface_raised;
  Color32 border;
  Color32 text;
  Color32 text_dim;
  Color32 text_muted;
  Color32 accent;
  Color32 accent_secondary;
  Color32 cyan;
  Color32 warning;
  Color32 success;
  Color32 error;
  Color32 inset;  // background towards terminal_background by 0.62
  Color32 terminal_background;
  Color32 terminal_foreground;
  Color32 terminal_cursor;
  Color32 terminal_selection_background;
  Color32 terminal_selection_foreground;

  static RuntimePalette from_definition(const ThemeDefinition& theme);

  friend bool operator==(const RuntimePalette&, const RuntimePalette&) = default;
};

// The plain built-in theme performance mode substitutes.
enum class PerformanceAppearance : std::uint8_t { dark, light };
const fields::EnumSpec& enum_spec(PerformanceAppearance);

// Publishes a theme: keeps it as the source, substitutes the plain built-in
// theme while performance mode is on, sanitizes, switches the audio
// analyser to match and swaps theme and palette in together. Publishing is
// done from one thread (the user-interface thread).
void set_active(ThemeDefinition theme);

// Switches performance mode; an actual change republishes the source.
void set_performance_mode(std::optional<PerformanceAppearance> mode);

// Copies of the effective theme and of its palette, from any thread.
ThemeDefinition active_theme();
RuntimePalette palette();

// Small readers of the active theme for the styling layer, each under one
// short read lock.
// 255 for a solid theme, else base x chrome_opacity (clamped to 0..1).
std::uint8_t themed_alpha(std::uint8_t base);
// 255 for a solid theme, else terminal_opacity x 255.
std::uint8_t cli_surface_alpha();
// Colour of the status word 0 "working", 1 "attention", 2 "completed",
// 3 "waiting", 4 "offline": the matching activity state's colour when it has
// one, else a palette colour.
ThemeColor activity_tint(std::size_t status);

// Publishes so far; read relaxed, without a lock.
extern std::atomic<std::uint64_t> THEME_REVISION;

}  // namespace theme
