#include "theme/definition.hpp"

#include "util/utf8.hpp"

namespace theme {

namespace {

constexpr std::string_view kMaterialWire[] = {"solid", "glass"};
constexpr fields::EnumName kMaterialAccepted[] = {
    {"solid", 0}, {"glass", 1}, {"frosted", 1}, {"transparent", 1}};
constexpr fields::EnumSpec kMaterialSpec{"GlassMaterial", kMaterialWire, kMaterialAccepted};

bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!util::utf8::is_space(util::utf8::next(s, i))) return false;
  }
  return true;
}

// Cut back to a character boundary so the text stays valid UTF-8.
void bound(std::string& s) {
  if (s.size() > kThemeTextMaxBytes) s.resize(util::utf8::cut(s, kThemeTextMaxBytes).size());
}

void drop_unsafe(std::optional<CustomSound>& sound) {
  if (sound && !CustomSound::is_safe_name(sound->name())) sound.reset();
}

}  // namespace

const fields::EnumSpec& enum_spec(GlassMaterial) { return kMaterialSpec; }

ThemeDefinition ThemeDefinition::sanitized() const& {
  ThemeDefinition t = *this;
  fields::sanitize(t);
  return t;
}

ThemeDefinition ThemeDefinition::sanitized() && {
  fields::sanitize(*this);
  return std::move(*this);
}

bool ThemeDefinition::operator==(const ThemeDefinition& o) const { return fields::equal(*this, o); }

}  // namespace theme

namespace theme::fields {

void Of<ThemeDefinition>::after_sanitize(ThemeDefinition& t) {
  if (blank(t.id)) t.id = "custom-theme";
  if (blank(t.name)) t.name = "Untitled theme";
  bound(t.id);
  bound(t.name);
  if (t.ocean_gerstner && t.visualizer == BackgroundVisualizer::ocean) {
    t.visualizer = BackgroundVisualizer::ocean_deep;
  }
  t.ocean_gerstner = false;
  drop_unsafe(t.custom_working_sound);
  drop_unsafe(t.custom_update_sound);
  drop_unsafe(t.custom_complete_sound);
  drop_unsafe(t.custom_record_start_sound);
  drop_unsafe(t.custom_record_stop_sound);
  if (t.background_media && !CustomSound::is_safe_name(t.background_media->file.name())) {
    t.background_media.reset();
  }
}

}  // namespace theme::fields
