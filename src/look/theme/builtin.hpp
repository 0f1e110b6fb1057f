#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "theme/definition.hpp"

// The themes that ship with the application and exist only in code.
namespace theme {

// The fourteen built-in themes, freshly built on every call.
std::vector<ThemeDefinition> builtin_themes();

// True when the id is one of the built-in themes' ids (reserved).
bool is_builtin_id(std::string_view id);

// The campfire video the "campfire" theme shows, carried inside the program.
inline constexpr std::string_view kCampfireVideoName = "builtin-campfire.mp4";
std::span<const std::uint8_t> campfire_video();

// Makes sure the backgrounds folder holds the campfire video: written (via
// "<name>.part" and a rename) when missing or of another size, never
// rewritten when the size matches. Failures leave the theme without video.
void install_campfire_video(const std::filesystem::path& backgrounds_dir);

}  // namespace theme
