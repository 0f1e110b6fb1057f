#include "browser/settings.hpp"

#include <nlohmann/json.hpp>

#include "core/usage.hpp"
#include "storage.hpp"
#include "theme/builtin.hpp"
#include "theme/custom_themes.hpp"

namespace browser {

namespace {

using nlohmann::ordered_json;

// Performance mode as stored: null or false is off, a wire name or a
// one-member map naming one is on; true (an older form) reads as dark.
std::optional<std::optional<theme::PerformanceAppearance>> performance_from(const ordered_json& v) {
  using PA = theme::PerformanceAppearance;
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return std::optional<PA>();
  if (v.is_boolean()) return std::optional<PA>(PA::dark);
  std::string word;
  if (v.is_string()) {
    word = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    word = v.begin().key();
  } else {
    return std::nullopt;
  }
  if (word == "dark") return std::optional<PA>(PA::dark);
  if (word == "light") return std::optional<PA>(PA::light);
  return std::nullopt;
}

}  // namespace

ThemeSettings ThemeSettings::from_stored(const std::optional<ordered_json>& stored) {
  ThemeSettings s;
  if (stored && stored->is_object()) {
    auto id = stored->find("selected_id");
    auto perf = stored->contains("performance_mode") ? performance_from(stored->at("performance_mode"))
                                                     : std::optional<std::optional<theme::PerformanceAppearance>>(
                                                           std::optional<theme::PerformanceAppearance>());
    if (id != stored->end() && id->is_string() && perf) {
      s.selected_id = id->get<std::string>();
      s.performance_mode = *perf;
      if (auto custom = stored->find("custom_themes"); custom != stored->end()) {
        auto read = theme::read_custom_themes_keeping_unreadable(*custom);
        s.custom_themes = std::move(read.themes);
        s.unreadable_custom_themes = std::move(read.unreadable);
      }
    }
  }
  if (s.selected_id == "ember-signal") s.selected_id = "wildfire";
  s.library = theme::builtin_themes();
  s.library.insert(s.library.end(), s.custom_themes.begin(), s.custom_themes.end());
  return s;
}

ThemeSettings ThemeSettings::load(const std::filesystem::path& pref_path) {
  return from_stored(storage::load_ui_pref(pref_path, "wendrix.themes"));
}

std::optional<theme::ThemeDefinition> ThemeSettings::resolve_from(const std::vector<theme::ThemeDefinition>& custom,
                                                                  std::string_view id) {
  for (const auto& t : custom) {
    if (t.id == id) return t;
  }
  for (auto& t : theme::builtin_themes()) {
    if (t.id == id) return std::move(t);
  }
  return std::nullopt;
}

theme::ThemeDefinition ThemeSettings::current() const {
  if (auto t = resolve_from(custom_themes, selected_id)) return *t;
  if (auto t = resolve_from(custom_themes, "graphite-glass")) return *t;
  return theme::ThemeDefinition();
}

WorkspaceOrganizerState WorkspaceOrganizerState::load(const std::optional<ordered_json>& stored) {
  WorkspaceOrganizerState s;
  if (!stored || !stored->is_object()) return s;
  if (auto sort = stored->find("sort"); sort != stored->end() && sort->is_string()) {
    const auto& w = sort->get_ref<const std::string&>();
    if (w == "activity") s.sort = Sort::Activity;
    else if (w == "agent-count") s.sort = Sort::AgentCount;
  }
  if (auto ex = stored->find("expanded"); ex != stored->end() && ex->is_array()) {
    for (const auto& name : *ex) {
      if (s.expanded.size() >= 4096) break;
      if (name.is_string()) s.expanded.push_back(name.get<std::string>());
    }
  }
  if (auto fx = stored->find("activity-fx"); fx != stored->end()) s.activity_fx = *fx;
  if (auto size = stored->find("size"); size != stored->end()) s.size = *size;
  return s;
}

UsageCliSettings usage_cli_defaults(const std::filesystem::path& pref_path) {
  UsageCliSettings out;
  const std::optional<std::filesystem::path> path = pref_path;
  for (auto key : kUsageCliKeys) {
    out.emplace(std::string(key), std::make_pair(core::usage::cli_enabled_for(path, key),
                                                 core::usage::warn_percent_for(path, key) / 100.0));
  }
  return out;
}

NameSuggestions& name_suggestions() {
  static NameSuggestions n;
  return n;
}

}  // namespace browser
