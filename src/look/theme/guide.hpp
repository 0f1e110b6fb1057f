#pragma once

#include <cstdint>
#include <optional>

#include "theme/fields.hpp"
#include "theme/palette.hpp"

// How the Agent Guide's orb looks in a theme.
namespace theme {

enum class GuideVisualStyle : std::uint8_t { singularity, iris };
enum class GuidePaletteMode : std::uint8_t { theme, classic };

const fields::EnumSpec& enum_spec(GuideVisualStyle);
const fields::EnumSpec& enum_spec(GuidePaletteMode);

// Colours that replace palette colours in the orb only.
struct GuideColorOverrides {
  GuideColorOverrides();
  std::optional<ThemeColor> primary;    // instead of the palette's accent
  std::optional<ThemeColor> secondary;  // instead of accent_secondary
  std::optional<ThemeColor> highlight;  // instead of cyan
  bool operator==(const GuideColorOverrides& o) const;
};

struct GuideVisualParameters {
  GuideVisualParameters();
  float energy;
  float turbulence;
  float glow;
  float orb_scale;
  float particle_density;
  float depth;
  float motion;

  // What the studio writes when the user resets the look of a style.
  static GuideVisualParameters for_style(GuideVisualStyle style);

  bool operator==(const GuideVisualParameters& o) const;
};

struct GuideTheme {
  GuideTheme();
  GuideVisualStyle style;
  GuideVisualParameters parameters;
  GuideColorOverrides color_overrides;
  GuidePaletteMode palette_mode;

  // Parameters finite and within 0..1 (non-finite become 0.5); style,
  // palette mode and override colours stay.
  GuideTheme sanitized() const;

  bool operator==(const GuideTheme& o) const;
};

// What the orb renderer is handed for a theme.
struct GuideOrbColors {
  ThemeColor primary;
  ThemeColor secondary;
  ThemeColor highlight;
  ThemeColor background;
  ThemeColor text;
  ThemeColor error;
  bool classic;  // the visual keeps its own grading; the lanes do not show
};

GuideOrbColors orb_colors(const GuideTheme& guide, const ThemePalette& palette);

}  // namespace theme

namespace theme::fields {

template <>
struct Of<GuideColorOverrides> {
  static constexpr std::string_view name = "GuideColorOverrides";
  using C = GuideColorOverrides;
  static constexpr auto list = std::tuple{
      Value<C, std::optional<ThemeColor>>{"primary", &C::primary, [] { return std::optional<ThemeColor>{}; }},
      Value<C, std::optional<ThemeColor>>{"secondary", &C::secondary,
                                          [] { return std::optional<ThemeColor>{}; }},
      Value<C, std::optional<ThemeColor>>{"highlight", &C::highlight,
                                          [] { return std::optional<ThemeColor>{}; }},
  };
};

template <>
struct Of<GuideVisualParameters> {
  static constexpr std::string_view name = "GuideVisualParameters";
  using G = GuideVisualParameters;
  static constexpr auto list = std::tuple{
      number("energy", &G::energy, 0.74f, 0.0f, 1.0f, 0.5f),
      number("turbulence", &G::turbulence, 0.58f, 0.0f, 1.0f, 0.5f),
      number("glow", &G::glow, 0.82f, 0.0f, 1.0f, 0.5f),
      Number<G>{"orb_scale", &G::orb_scale, 0.62f, Range{0.0f, 1.0f, 0.5f}, false, "eye_scale"},
      number("particle_density", &G::particle_density, 0.55f, 0.0f, 1.0f, 0.5f),
      number("depth", &G::depth, 0.72f, 0.0f, 1.0f, 0.5f),
      number("motion", &G::motion, 0.5f, 0.0f, 1.0f, 0.5f),
  };
};

template <>
struct Of<GuideTheme> {
  static constexpr std::string_view name = "GuideTheme";
  using T = GuideTheme;
  static constexpr auto list = std::tuple{
      Value<T, GuideVisualStyle>{"style", &T::style, [] { return GuideVisualStyle::singularity; }},
      Value<T, GuideVisualParameters>{"parameters", &T::parameters,
                                      [] { return GuideVisualParameters{}; }},
      Value<T, GuideColorOverrides>{"color_overrides", &T::color_overrides,
                                    [] { return GuideColorOverrides{}; }},
      Value<T, GuidePaletteMode>{"palette_mode", &T::palette_mode,
                                 [] { return GuidePaletteMode::classic; }},
  };
};

}  // namespace theme::fields

namespace theme {

THEME_RECORD_OPS(GuideColorOverrides)
THEME_RECORD_OPS(GuideVisualParameters)
THEME_RECORD_OPS(GuideTheme)

}  // namespace theme
