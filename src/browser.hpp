#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The main window. For now: the whole-file UI preference store
// (".wendrix_ui.json": one JSON object, every key a preference).
namespace browser {

// The value stored under 'key' (a JSON null is a value); nothing when the
// file is missing, unreadable, not JSON, not an object or lacks the key.
std::optional<nlohmann::ordered_json> load_ui_pref(const std::filesystem::path& path, std::string_view key);

// Sets one key and rewrites the whole file (two-space indentation, final line
// feed) through a ".tmp" sibling and a rename. An existing key keeps its
// place, a new key goes last; a missing or broken file counts as {}.
// Failures are silent. Concurrent savers, in this process or another, never
// lose each other's keys.
void save_ui_pref(const std::filesystem::path& path, std::string_view key, const nlohmann::ordered_json& value);

}  // namespace browser
