#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The Duza Rovi executable that the program installs into its CLI install
// prefix, switched by a version file.
namespace backend::muse_release {

// "1.2.3-R4" or "1.2.3-R4.5": three dotted numbers, "-R", one or two.
bool is_release_version(std::string_view text);
// The "muse" folder of the CLI install prefix.
std::filesystem::path muse_dir();
// The trimmed ".muse-version" of the folder when it is a release version.
std::optional<std::string> installed_version_in(const std::filesystem::path& folder);
// "muse-bin-<version>" of the installed version when it is a regular file.
std::optional<std::filesystem::path> active_binary();

// The installed release version of the "muse" folder, or none. Reads files
// only.
std::optional<std::string> installed_version();
// The latest release version known to this process, or none. No release
// check runs in this build, so the value is only what was stored.
std::optional<std::string> latest_version_cached();
// Replaces the cached latest release version (what a release check stores).
void store_latest_version(std::optional<std::string> version);

}  // namespace backend::muse_release
