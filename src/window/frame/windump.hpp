#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The window dump of both windows ("WENDRIX_WINDUMP"): what a window shows,
// as text, written to a private file of the temporary folder.
namespace windump {

// "WENDRIX_WINDUMP" set to valid text, the empty text included.
bool requested();

// Writes the dump as `file_name` (mode 0600) in a new folder of its own
// (mode 0700, unpredictable name) under `tmp_dir`, so that no other user
// can read it or plant a file or link in its place. Returns the file.
tl::expected<std::filesystem::path, std::string> write(const std::filesystem::path& tmp_dir, std::string_view file_name,
                                                      std::string_view text);

// Writes into the system temporary folder and prints "WINDUMP written to
// {path}" or "WINDUMP could not be written: {why}" on standard output; a
// failure is remembered so that the run ends with a failure status.
std::optional<std::filesystem::path> write_and_report(std::string_view file_name, std::string_view text);

// True once a dump of this process could not be written.
bool failed();

}  // namespace windump
