#pragma once

#include <cstdint>
#include <limits>

// Frosted backdrops of themed pane frames, and the switch that suppresses
// them while a dialog draws.
namespace theme {

// While above zero no themed pane frame draws a frosted backdrop.
inline thread_local std::uint32_t NO_PANE_BACKDROP = 0;

// Raises the counter (saturating) for its lifetime; lowers it (never below
// zero) on every way out, an exception included.
class NoPaneBackdrop {
 public:
  NoPaneBackdrop() {
    if (NO_PANE_BACKDROP < std::numeric_limits<std::uint32_t>::max()) ++NO_PANE_BACKDROP;
  }
  ~NoPaneBackdrop() {
    if (NO_PANE_BACKDROP > 0) --NO_PANE_BACKDROP;
  }
  NoPaneBackdrop(const NoPaneBackdrop&) = delete;
  NoPaneBackdrop& operator=(const NoPaneBackdrop&) = delete;
};

}  // namespace theme
