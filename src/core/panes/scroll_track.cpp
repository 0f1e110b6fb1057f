#include "panes/scroll_track.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace scroll_track {

std::int64_t best_row_shift(const Fingerprint& before, const Fingerprint& now) {
  const auto n = std::int64_t(now.size());
  if (n == 0 || before.size() != now.size()) return 0;
  std::int64_t best = 0;
  std::int64_t best_matches = 0;
  bool found = false;
  for (std::int64_t s = -(n - 1); s <= n - 1; ++s) {
    std::int64_t compared = 0, matches = 0;
    for (std::int64_t l = std::max<std::int64_t>(0, s); l < n && l - s < n; ++l) {
      const auto& cur = now[std::size_t(l)];
      const auto& old = before[std::size_t(l - s)];
      if (!cur || !old) continue;
      ++compared;
      if (*cur == *old) ++matches;
    }
    if (matches <= 2 || compared >= 2 * matches) continue;
    // More matches win, then the smaller shift, then the first found.
    if (!found || matches > best_matches || (matches == best_matches && std::llabs(s) < std::llabs(best))) {
      best = s;
      best_matches = matches;
      found = true;
    }
  }
  return best;
}

void ForwardedScroll::observe(const Fingerprint& current, std::uint64_t now_ms) {
  if (!pending) return;
  const std::int64_t s = best_row_shift(*pending, current);
  if (s != 0) {
    const std::int64_t moved = std::int64_t(offset) + s;
    offset = std::uint32_t(std::clamp<std::int64_t>(moved, 0, std::numeric_limits<std::uint32_t>::max()));
    max_offset = std::max(max_offset, offset);
    pending.reset();
    return;
  }
  if (now_ms < deadline_ms) return;
  if (up) settled = offset;
  else offset = 0;
  pending.reset();
}

}  // namespace scroll_track
