#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "theme/color32.hpp"
#include "theme/definition.hpp"

struct ImGuiContext;

// The one theme the whole process paints with, its painting colours and
// performance mode.
namespace theme {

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

// A colour's red, green and blue at alpha a, premultiplied; alpha 0 is
// fully transparent whatever the colour.
Color32 alpha(Color32 colour, std::uint8_t a);
// The same with an unmultiplied 8-bit alpha kept in the input.
inline Color32 premultiplied(Color32 straight) { return alpha(straight, straight.a); }

// Small readers of the active theme for the styling layer, each under one
// short read lock.
// 255 for a solid theme, else base x chrome_opacity (clamped to 0..1).
std::uint8_t themed_alpha(std::uint8_t base);
// 255 for a solid theme, else terminal_opacity x 255.
std::uint8_t cli_surface_alpha();
Color32 terminal_bg();
std::uint8_t terminal_content_alpha();
// The structured panes' surface, with the user's opacity override.
Color32 conversation_bg();
// The user's input-box colour, when one is set.
std::optional<Color32> conversation_input_bg_override();
bool role_tint_enabled();
Color32 role_tint_user();
Color32 role_tint_assistant();
Color32 terminal_search_hit();
Color32 terminal_search_ruler();
Color32 terminal_search_current();
std::uint8_t workspace_titlebar_alpha(std::uint8_t base);
float wendrix_gap();
float agent_bevel_amount();
// The glass frames' reading of the theme: material, frost and
// frost_saturation as stored.
struct GlassScalars {
  GlassMaterial material = GlassMaterial::solid;
  float frost = 0;
  float frost_saturation = 1;
};
GlassScalars glass_scalars();

// The same readers on a given theme (and given overrides), for callers that
// already hold a copy.
namespace scalars {
std::uint8_t themed_alpha(const ThemeDefinition& t, std::uint8_t base);
std::uint8_t cli_surface_alpha(const ThemeDefinition& t);
Color32 terminal_bg(const ThemeDefinition& t);
std::uint8_t terminal_content_alpha(const ThemeDefinition& t);
Color32 conversation_bg(const ThemeDefinition& t, std::uint32_t surface_opacity);
std::optional<Color32> input_bg_override(std::uint64_t stored);
std::uint8_t workspace_titlebar_alpha(const ThemeDefinition& t, std::uint8_t base);
}  // namespace scalars

// The structured panes' surface opacity in percent (above 100 reads as 100);
// all bits set: follow the theme. Stored with release, read with acquire.
inline constexpr std::uint32_t ACP_SURFACE_OPACITY_UNSET = 0xFFFFFFFFu;
extern std::atomic<std::uint32_t> ACP_SURFACE_OPACITY;
// The input box's colour: 2^32 + (r << 24 | g << 16 | b << 8 | a) of the
// unmultiplied colour; below 2^32 (0 when cleared): no override.
extern std::atomic<std::uint64_t> ACP_INPUT_BG;
constexpr std::uint64_t encode_input_bg(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return (std::uint64_t{1} << 32) | (std::uint64_t{r} << 24) | (std::uint64_t{g} << 16) | (std::uint64_t{b} << 8) | a;
}

// The clock of every animation, in seconds within 0..3600: the pinned
// screenshot time when there is one, else the context's input time.
float animation_time(const ImGuiContext* ctx);
// The live clock's rule on a given input time.
float animation_time_at(double input_seconds);

namespace shotdump_animation_time {
// "WENDRIX_SHOTDUMP_TIME", read once per process.
std::optional<float> pinned();
// The rule: trimmed text parsed as a float, finite, taken modulo 3600 into
// 0..3600; anything else pins nothing.
std::optional<float> pin_from(std::optional<std::string_view> text);
}  // namespace shotdump_animation_time
// Colour of the status word 0 "working", 1 "attention", 2 "completed",
// 3 "waiting", 4 "offline": the matching activity state's colour when it has
// one, else a palette colour.
ThemeColor activity_tint(std::size_t status);

// Publishes so far; read relaxed, without a lock.
extern std::atomic<std::uint64_t> THEME_REVISION;

}  // namespace theme
