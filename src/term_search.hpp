#pragma once

#include <cstddef>

// Scrollback search of the terminal view.
namespace term_search {

// A run of hits in the visible rows, as the find bar hands them to the
// snapshot to tint.
struct HitRun {
  std::size_t row = 0;  // visible row
  std::size_t col = 0;  // first cell
  std::size_t len = 0;  // cells
  bool current = false;
  bool operator==(const HitRun&) const = default;
};

}  // namespace term_search
