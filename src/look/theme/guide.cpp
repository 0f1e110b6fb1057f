#include "theme/guide.hpp"

namespace theme {

namespace {

constexpr std::string_view kStyleWire[] = {"singularity", "iris"};
// Visuals of earlier versions all read as the singularity.
constexpr fields::EnumName kStyleAccepted[] = {
    {"singularity", 0},      {"arcane-flame", 0},     {"aurora-orb", 0},
    {"aurora-sigil", 0},     {"crystalline-rune", 0}, {"holographic-core", 0},
    {"minimal-pulse", 0},    {"prismatic-orb", 0},    {"soulstorm-orb", 0},
    {"void-lens", 0},        {"witch-glass", 0},      {"witch-orb", 0},
    {"iris", 1}};
constexpr fields::EnumSpec kStyleSpec{"GuideVisualStyle", kStyleWire, kStyleAccepted};

constexpr std::string_view kModeWire[] = {"theme", "classic"};
constexpr fields::EnumName kModeAccepted[] = {{"theme", 0}, {"classic", 1}};
constexpr fields::EnumSpec kModeSpec{"GuidePaletteMode", kModeWire, kModeAccepted};

}  // namespace

const fields::EnumSpec& enum_spec(GuideVisualStyle) { return kStyleSpec; }
const fields::EnumSpec& enum_spec(GuidePaletteMode) { return kModeSpec; }

GuideVisualParameters GuideVisualParameters::for_style(GuideVisualStyle style) {
  GuideVisualParameters p;
  if (style == GuideVisualStyle::iris) {
    p.turbulence = 0.55f;
    p.glow = 0.70f;
    p.depth = 0.60f;
  }
  return p;
}

GuideTheme GuideTheme::sanitized() const {
  GuideTheme g = *this;
  fields::sanitize(g);
  return g;
}

GuideOrbColors orb_colors(const GuideTheme& guide, const ThemePalette& palette) {
  const GuideColorOverrides& o = guide.color_overrides;
  return GuideOrbColors{
      o.primary.value_or(palette.accent),
      o.secondary.value_or(palette.accent_secondary),
      o.highlight.value_or(palette.cyan),
      palette.background,
      palette.text,
      palette.error,
      guide.palette_mode == GuidePaletteMode::classic,
  };
}

}  // namespace theme
