#include "theme/custom_themes.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "theme/builtin.hpp"
#include "theme/stored_form.hpp"

namespace theme {

namespace {

using nlohmann::ordered_json;

// The stored material word of an older theme: a string or {"word": null}.
std::string material_word(const ordered_json& element) {
  auto it = element.find("material");
  if (it == element.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->size() == 1) return it->begin().key();
  return {};
}

// Fields that themes stored before they existed get from their own values.
void upgrade(const ordered_json& element, ThemeDefinition& t) {
  if (!element.is_object()) return;
  auto palette = element.find("palette");
  if (palette == element.end() || !palette->is_object() || !palette->contains("terminal_foreground")) {
    t.palette.derive_terminal_palette();
  }
  if (!element.contains("visualizer_parameters")) {
    t.visualizer_parameters = VisualizerParameters::for_visualizer(t.visualizer);
  }
  if (!element.contains("frost")) {
    // Frosted was the only glass before frost was its own setting; its
    // chrome was drawn denser than the stored opacity says.
    const std::string word = material_word(element);
    if (word == "frosted" || !element.contains("material")) {
      t.frost = 1.0f;
      t.chrome_opacity = t.chrome_opacity * 0.24f + 0.76f;
    }
    if (word == "transparent") t.frost = 0.0f;
  }
}

}  // namespace

CustomThemesRead read_custom_themes_keeping_unreadable(const ordered_json& stored) {
  CustomThemesRead out;
  if (stored.is_null()) return out;
  if (!stored.is_array()) {
    out.unreadable.push_back(stored.dump());
    out.errors.emplace_back("custom themes: not a list");
    return out;
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& element : stored) {
    auto t = stored_form::read_value<ThemeDefinition>(element);
    if (!t) {
      out.unreadable.push_back(element.dump());
      out.errors.push_back(t.error().text());
      continue;
    }
    upgrade(element, *t);
    ThemeDefinition theme = std::move(*t).sanitized();
    if (is_builtin_id(theme.id) || !seen.insert(theme.id).second) continue;
    out.themes.push_back(std::move(theme));
  }
  return out;
}

ordered_json write_custom_themes(const std::vector<ThemeDefinition>& themes,
                                 const std::vector<std::string>& unreadable) {
  ordered_json list = ordered_json::array();
  for (const auto& t : themes) list.push_back(stored_form::write(t.sanitized()));
  for (const auto& text : unreadable) {
    // Texts come from read_custom_themes_keeping_unreadable, so they parse;
    // anything else is kept as a string rather than lost.
    ordered_json v = ordered_json::parse(text, nullptr, false);
    list.push_back(v.is_discarded() ? ordered_json(text) : std::move(v));
  }
  return list;
}

}  // namespace theme
