#pragma once

#include <filesystem>

// The run marker beside the core state file ("state.json.running"): names
// the process that runs the core; a clean shutdown deletes it. A marker left
// by a process that is gone means the previous run ended uncleanly.
namespace core::crash_marker {

// The marker path for a state file: its file name with ".running" appended.
std::filesystem::path marker_path(const std::filesystem::path& state_file);

// True when the previous run ended uncleanly; leaves a marker naming this
// process (owner-only) whatever the verdict.
bool read_and_claim(const std::filesystem::path& state_file);

// Deletes the marker; a missing marker is not an error.
void clear(const std::filesystem::path& state_file);

}  // namespace core::crash_marker
