#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Following a terminal program's own scrolling when wheel turns are sent to
// it as keys.
namespace scroll_track {

// A viewport fingerprint: one hash per visible row, nothing for a blank row.
using Fingerprint = std::vector<std::optional<std::uint64_t>>;

struct ForwardedScroll {
  // Estimated depth of the program's own scrollback, once an upward scroll stopped moving.
  std::optional<std::uint32_t> settled;
  // The viewport fingerprint taken before the last forwarded scroll, while its effect is awaited.
  std::optional<Fingerprint> pending;
  std::uint64_t deadline_ms = 0;
  bool up = false;
  std::uint32_t offset = 0;
  std::uint32_t max_offset = 0;

  // Compares the viewport with the one taken before the pending scroll: a
  // shift of the rows means the program scrolled by that many lines; no
  // shift by the deadline means it was already at an end.
  void observe(const Fingerprint& current, std::uint64_t now_ms);
};

// The row shift s (positive: rows moved down, the program scrolled back)
// that best explains the change from `before` to `now`, or 0.
std::int64_t best_row_shift(const Fingerprint& before, const Fingerprint& now);

}  // namespace scroll_track
