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

}  // namespace backend::muse_release
