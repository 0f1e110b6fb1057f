#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Following a terminal program's own scrolling when wheel turns are sent to
// it as keys.
namespace scroll_track {

struct ForwardedScroll {
  // Estimated depth of the program's own scrollback, once an upward scroll stopped moving.
  std::optional<std::uint32_t> settled;
  // The viewport fingerprint taken before the last forwarded scroll, while its effect is awaited.
  std::optional<std::vector<std::optional<std::uint64_t>>> pending;
  std::uint64_t deadline_ms = 0;
  bool up = false;
  std::uint32_t offset = 0;
  std::uint32_t max_offset = 0;
};

}  // namespace scroll_track
