#include "termview/term_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

#include "term/term.hpp"
#include "util/utf8.hpp"

namespace term_search {

namespace {

bool before(const Hit& a_end_holder, const Hit& b) {
  // a's end compared with b's start.
  return a_end_holder.end_row < b.start_row ||
         (a_end_holder.end_row == b.start_row && a_end_holder.end_col < b.start_col);
}

std::u32string needle_of(std::string_view query) {
  const std::string valid = util::utf8::lossy(query);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) out += fold(util::utf8::next(valid, i));
  return out;
}

struct Pos {
  std::size_t column;
  int line;
};

}  // namespace

char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  const auto lower = utf8proc_tolower(utf8proc_int32_t(c));
  return lower < 0 ? c : char32_t(lower);
}

bool ctrl_f_value(const char* value) {
  if (!value) return true;
  const std::string_view v(value);
  if (!util::utf8::valid(v)) return true;
  return !(v == "0" || v == "off" || v == "false");
}

std::atomic<bool>& ctrl_f_flag() {
  static std::atomic<bool> flag{ctrl_f_value(std::getenv("WENDRIX_SEARCH_CTRL_F"))};
  return flag;
}

void SearchModel::close() {
  open = false;
  focus_request = false;
  bar_focused = false;
  hits.clear();
  last_query.clear();
  current.reset();
  reveal.reset();
  sweep.reset();
  truncated = false;
}

bool SearchModel::poll(const term::Term& term, std::uint64_t output_stamp, Instant now, const SearchBudget& budget) {
  if (!open) return false;
  const term::Grid& grid = term.grid();
  const std::size_t history = grid.history_size();
  const std::size_t screen = grid.screen_lines();
  const std::size_t cols = grid.columns();
  auto remember_shape = [&] {
    seen_history = history;
    seen_screen_lines = screen;
    seen_columns = cols;
    seen_output_stamp = output_stamp;
  };
  const std::int32_t bottom = std::int32_t(std::min<std::size_t>(history + screen, INT32_MAX)) - 1;

  if (query.empty()) {
    hits.clear();
    last_query.clear();
    current.reset();
    truncated = false;
    sweep.reset();
    remember_shape();
    return false;
  }
  if (query != last_query) {
    last_query = query;
    hits.clear();
    current.reset();
    truncated = false;
    remember_shape();
    last_sweep_at = now;
    sweep = Fresh{bottom};
  } else if (!sweep && (output_stamp != seen_output_stamp || history != seen_history || screen != seen_screen_lines ||
                        cols != seen_columns)) {
    if (!last_sweep_at || now - *last_sweep_at >= RESCAN_INTERVAL) {
      remember_shape();
      last_sweep_at = now;
      sweep = Rescan{{}, bottom, false};
    }
  }
  if (!sweep) return false;

  const std::u32string needle = needle_of(query);
  const std::size_t n = needle.size();
  const std::size_t span = (2 * n + std::max<std::size_t>(cols, 1) - 1) / std::max<std::size_t>(cols, 1);
  const bool fresh = std::holds_alternative<Fresh>(*sweep);
  std::int32_t& cursor = fresh ? std::get<Fresh>(*sweep).cursor : std::get<Rescan>(*sweep).cursor;
  std::deque<Hit>& dest = fresh ? hits : std::get<Rescan>(*sweep).hits;
  bool& dest_truncated = fresh ? truncated : std::get<Rescan>(*sweep).truncated;

  const auto started = std::chrono::steady_clock::now();
  std::size_t scanned = 0;
  bool complete = false;
  std::u32string text;
  std::vector<Pos> where;
  const int top_line = -int(history);
  const int bottom_line = int(screen) - 1;
  while (true) {
    if (cursor < 0 || n == 0 || cols == 0 || screen == 0) {
      complete = true;
      break;
    }
    if (scanned >= budget.max_rows) break;
    if (budget.max_time && std::chrono::steady_clock::now() - started >= *budget.max_time) break;
    const int line = int(cursor) - int(history);
    int first = line;
    for (int up = 0; up < 127 && first > top_line && grid.row(first - 1).wrapped; ++up) --first;
    int last = line;
    if (span > 0 && line < bottom_line) {
      for (std::size_t down = 0; down < span && last < bottom_line && grid.row(last).wrapped; ++down) ++last;
    }
    text.clear();
    where.clear();
    for (int l = first; l <= last; ++l) {
      const term::Row& row = grid.row(l);
      for (std::size_t c = 0; c < cols && c < row.cells.size(); ++c) {
        const term::Cell& cell = row.cells[c];
        if (cell.has(term::flags::SPACERS)) continue;
        text += fold(cell.c == 0 ? U' ' : cell.c);
        where.push_back(Pos{c, l});
      }
    }
    std::vector<Hit> found;
    for (std::size_t i = 0; i + n <= text.size();) {
      if (text.compare(i, n, needle) == 0) {
        const Pos a = where[i], b = where[i + n - 1];
        found.push_back(Hit{std::uint64_t(a.line + std::int64_t(history)), a.column,
                            std::uint64_t(b.line + std::int64_t(history)), b.column});
        i += n;
      } else {
        ++i;
      }
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (dest.size() >= MAX_HITS) {
        dest_truncated = true;
        break;
      }
      if (!dest.empty() && !before(*it, dest.front())) continue;
      dest.push_front(*it);
    }
    cursor = std::int32_t(first + std::int64_t(history)) - 1;
    scanned += std::size_t(last - first + 1);
    if (dest_truncated) {
      complete = true;
      break;
    }
  }

  if (!current && fresh && !hits.empty()) {
    current = hits.back();
    reveal = hits.back();
  }
  if (!complete) return true;
  if (!fresh) {
    Rescan& r = std::get<Rescan>(*sweep);
    const std::optional<Hit> old = current;
    hits = std::move(r.hits);
    truncated = r.truncated;
    if (old && std::find(hits.begin(), hits.end(), *old) == hits.end()) {
      current.reset();
      std::uint64_t best = UINT64_MAX;
      for (const Hit& h : hits) {
        const std::uint64_t d = h.start_row > old->start_row ? h.start_row - old->start_row : old->start_row - h.start_row;
        if (d < best) {
          best = d;
          current = h;
        }
      }
    }
  }
  sweep.reset();
  return false;
}

void SearchModel::step(bool older) {
  if (hits.empty()) return;
  std::optional<std::size_t> i;
  if (current) {
    auto it = std::find(hits.begin(), hits.end(), *current);
    if (it != hits.end()) i = std::size_t(it - hits.begin());
  }
  std::size_t to = hits.size() - 1;
  if (i) {
    if (older) to = *i == 0 ? hits.size() - 1 : *i - 1;
    else to = *i + 1 == hits.size() ? 0 : *i + 1;
  }
  current = hits[to];
  reveal = hits[to];
}

std::optional<std::size_t> SearchModel::current_ordinal() const {
  if (!current) return std::nullopt;
  auto it = std::find(hits.begin(), hits.end(), *current);
  if (it == hits.end()) return std::nullopt;
  return std::size_t(it - hits.begin()) + 1;
}

std::vector<HitRun> SearchModel::viewport_runs(std::size_t history, std::size_t display_offset, std::size_t rows,
                                               std::size_t cols) const {
  std::vector<HitRun> runs;
  if (rows == 0 || cols == 0) return runs;
  const std::int64_t R = std::int64_t(rows), off = std::int64_t(display_offset), H = std::int64_t(history);
  for (const Hit& h : hits) {
    const std::int64_t first = std::int64_t(h.start_row) - H, last = std::int64_t(h.end_row) - H;
    if (!(first + off < R && last + off >= 0)) continue;
    const bool is_current = current && *current == h;
    for (std::int64_t line = first; line <= last; ++line) {
      const std::int64_t view_row = line + off;
      if (view_row < 0 || view_row >= R) continue;
      const std::uint64_t start = line == first ? h.start_col : 0;
      const std::uint64_t end = line == last ? h.end_col : cols - 1;
      if (start >= cols || end < start) continue;
      runs.push_back(HitRun{std::size_t(view_row), std::size_t(start),
                            std::size_t(std::min<std::uint64_t>(end, cols - 1) - start + 1), is_current});
    }
  }
  return runs;
}

std::vector<RulerTick> search_ruler_ticks(const std::vector<std::pair<Hit, bool>>& hits, std::size_t grid_lines,
                                          std::array<float, 4> track) {
  std::vector<RulerTick> ticks;
  for (float v : track)
    if (!std::isfinite(v)) return ticks;
  const float height = track[3] - track[1];
  if (grid_lines == 0 || !(height > 0)) return ticks;
  const std::size_t slots = std::max<std::size_t>(std::size_t(std::floor(height)), 1);
  std::vector<std::uint8_t> mark(slots, 0);  // 1 marked, 2 current
  for (const auto& [hit, is_current] : hits) {
    const float fraction = std::min(float(hit.start_row) / float(grid_lines), 1.0f);
    const auto slot = std::min<std::size_t>(std::size_t(std::max(std::floor(height * fraction), 0.0f)), slots - 1);
    mark[slot] = std::max<std::uint8_t>(mark[slot], is_current ? 2 : 1);
  }
  for (std::size_t s = 0; s < slots; ++s)
    if (mark[s]) ticks.push_back(RulerTick{track[1] + float(s) + 0.5f, mark[s] == 2});
  return ticks;
}

}  // namespace term_search
