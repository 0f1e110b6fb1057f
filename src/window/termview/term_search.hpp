#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace term {
class Term;
}

// Scrollback search of the terminal view: the find bar's model, scanning the
// whole grid upward a little each frame.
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

// One occurrence; rows count from the oldest scrollback line (0).
struct Hit {
  std::uint64_t start_row = 0;
  std::uint64_t start_col = 0;
  std::uint64_t end_row = 0;
  std::uint64_t end_col = 0;  // inclusive
  bool operator==(const Hit&) const = default;
};

struct Fresh {
  std::int32_t cursor = 0;
};
struct Rescan {
  std::deque<Hit> hits;
  std::int32_t cursor = 0;
  bool truncated = false;
};
using Sweep = std::variant<Fresh, Rescan>;

struct SearchBudget {
  std::size_t max_rows = 2048;
  std::optional<std::chrono::steady_clock::duration> max_time = std::chrono::milliseconds(2);
};

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t MAX_HITS = 5000;
inline constexpr auto RESCAN_INTERVAL = std::chrono::milliseconds(400);

struct SearchModel {
  bool open = false;
  std::string query;
  std::string last_query;
  std::deque<Hit> hits;
  bool truncated = false;
  std::optional<Hit> current;
  std::optional<Hit> reveal;
  std::optional<Sweep> sweep;
  std::optional<Instant> last_sweep_at;
  std::size_t seen_history = 0;
  std::size_t seen_screen_lines = 0;
  std::size_t seen_columns = 0;
  std::uint64_t seen_output_stamp = 0;
  bool focus_request = false;
  bool bar_focused = false;

  // Advances the search; true while a scan is unfinished.
  bool poll(const term::Term& term, std::uint64_t output_stamp, Instant now, const SearchBudget& budget);
  // Moves to the older (up) or newer hit, wrapping around, and reveals it.
  void step(bool older);
  // 1-based position of the current hit among the hits.
  std::optional<std::size_t> current_ordinal() const;
  std::vector<HitRun> viewport_runs(std::size_t history, std::size_t display_offset, std::size_t rows,
                                    std::size_t cols) const;
  // Closes the bar; the query text stays.
  void close();
};

struct RulerTick {
  float y = 0;
  bool current = false;
  bool operator==(const RulerTick&) const = default;
};

// One mark per point of track height that holds hits, top to bottom.
// `track` is min x, min y, max x, max y.
std::vector<RulerTick> search_ruler_ticks(const std::vector<std::pair<Hit, bool>>& hits, std::size_t grid_lines,
                                          std::array<float, 4> track);

// The first character of a character's lower-case form.
char32_t fold(char32_t c);

// Whether the plain chord (Ctrl+F without Shift) opens the find bar: from
// "WENDRIX_SEARCH_CTRL_F" on first use ("0", "off", "false" turn it off),
// changeable at run time.
std::atomic<bool>& ctrl_f_flag();
// The rule for a value of the variable (null: unset).
bool ctrl_f_value(const char* value);

}  // namespace term_search
