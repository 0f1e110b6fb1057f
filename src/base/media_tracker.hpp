#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Agent media tracking: which image and video files each agent made.
namespace media_tracker {

// The tracking switch ("wendrix.agent-media-tracking").
inline std::atomic<bool> ENABLED{false};
// The media declaration switch (the UI preference
// "wendrix.debug-media-declared", off when absent).
inline std::atomic<bool> DECLARED_ROUTE{false};

// No folder is watched in this build, so switching tracking off has nothing
// more to drop.
void set_enabled(bool on);
// Switching off also drops every declared list.
void set_declared_enabled(bool on);

// The core's busy verdict for an agent status word: trimmed and ASCII
// lower-cased, one of "working", "running", "planning", "dispatched" or
// "supervising".
bool is_working_status(std::string_view status);
// Whether the agent counts as producing media: its pane is live and its
// status is a working one.
bool is_producing(std::string_view status, bool live);

enum class MediaKind : std::uint8_t { Image, Video, Other };

// By the path's extension, ASCII lower-cased; no extension, or one that is
// not UTF-8, is other. Reads no file.
MediaKind kind_of(const std::filesystem::path& path);

// A declared file and what could be read of it when it was declared.
struct DeclaredFile {
  std::filesystem::path path;
  struct Facts {
    std::uint64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
  };
  std::optional<Facts> facts;  // none when the file could not be examined
};

inline constexpr std::size_t MAX_DECLARED = 200;

// Keeps, in order, the image and video paths (at most 200), examines each,
// and makes them the agent's declared list (none kept: the list goes).
// Returns the number kept.
std::size_t replace_declared(const std::string& agent_id, const std::vector<std::filesystem::path>& paths);

// A copy of the agent's declared list (empty when it has none).
std::vector<DeclaredFile> declared_of(const std::string& agent_id);

}  // namespace media_tracker
