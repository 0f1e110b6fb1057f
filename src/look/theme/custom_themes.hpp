#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "theme/definition.hpp"

// The user's own themes as the settings store them (a JSON list of theme
// records), read leniently so that one damaged entry never costs the others.
namespace theme {

struct CustomThemesRead {
  // Entries that read: upgraded from older forms, sanitized, first of each
  // id kept, built-in ids dropped.
  std::vector<ThemeDefinition> themes;
  // Entries that did not read, as their compact JSON text, in list order.
  // They are written back unchanged by write_custom_themes.
  std::vector<std::string> unreadable;
  // Why each unreadable entry failed, in the same order.
  std::vector<std::string> errors;
};

// Lenient: reads every element on its own; an element that fails (a member
// of the wrong type, a null number, an unknown enum word) goes to
// `unreadable` instead of failing the whole list. A value that is not a list
// is kept whole as one unreadable entry.
CustomThemesRead read_custom_themes_keeping_unreadable(const nlohmann::ordered_json& stored);

// The list to store: every theme sanitized and written in the stored form,
// followed by the entries that could not be read, unchanged.
nlohmann::ordered_json write_custom_themes(const std::vector<ThemeDefinition>& themes,
                                           const std::vector<std::string>& unreadable);

}  // namespace theme
