#include "browser/attention/keep_awake_status.hpp"

#include <fmt/format.h>

namespace browser {

StatusLine keep_awake_status_line(bool enabled, bool holding, std::size_t working) {
  const auto p = theme::palette();
  if (!enabled) return {p.text_dim, "Off — Linux decides when this PC sleeps"};
  if (holding) {
    if (working == 0) return {p.warning, "Holding this PC awake · releasing shortly"};
    if (working == 1) return {p.warning, "Holding this PC awake · 1 agent working"};
    return {p.warning, fmt::format("Holding this PC awake · {} agents working", working)};
  }
  if (working > 0) return {p.error, "Linux declined the sleep request"};
  return {p.text_dim, "Armed — nothing held while every agent is idle"};
}

}  // namespace browser
