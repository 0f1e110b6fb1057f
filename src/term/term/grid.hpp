#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "term/cell.hpp"

namespace term {

// How to move the view over the scrollback.
struct Scroll {
  enum class Kind { Delta, PageUp, PageDown, Top, Bottom };
  Kind kind = Kind::Delta;
  int delta = 0;  // lines, positive towards older lines
  static Scroll by(int n) { return Scroll{Kind::Delta, n}; }
  static Scroll top() { return Scroll{Kind::Top, 0}; }
  static Scroll bottom() { return Scroll{Kind::Bottom, 0}; }
};

// The scrollback in compact form. A line that leaves the screen is encoded
// as runs of cells sharing their attributes (code points as varints,
// trailing default blanks dropped) into large byte chunks taken from a
// pool, so a line of plain text costs about a byte per character and
// filling the scrollback does not allocate per line. Lines go out oldest
// first, so chunks empty in order and go back to the pool.
class History {
 public:
  explicit History(std::size_t max_lines) : max_(max_lines) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  std::size_t size() const { return len_; }
  std::size_t max_lines() const { return max_; }
  // Appends a line (the oldest dropped when full).
  void push(const Row& r);
  // Line i (0 = oldest) decoded into `out`, `columns` cells wide.
  void decode(std::size_t i, std::size_t columns, Row& out) const;
  bool wrapped(std::size_t i) const { return line(i).wrapped; }
  void clear();
  // Bytes held (chunks, pooled ones included, and the line index).
  std::size_t footprint() const;

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t cap = 0;
    std::size_t used = 0;
    std::size_t live = 0;  // lines still stored here
    std::vector<ExtraRef> extras;
  };
  struct Line {
    Chunk* chunk = nullptr;
    uint32_t offset = 0;
    uint32_t size : 31 = 0;
    uint32_t wrapped : 1 = 0;
  };
  const Line& line(std::size_t i) const {
    std::size_t p = zero_ + i;
    return lines_[p >= lines_.size() ? p - lines_.size() : p];
  }
  void drop_oldest();
  Chunk* chunk_for(std::size_t need);
  void release_empty_chunks();

  std::size_t max_;
  std::vector<Line> lines_;  // ring, grown up to max_
  std::size_t zero_ = 0;
  std::size_t len_ = 0;
  std::deque<Chunk*> chunks_;  // oldest first; the last one is written
  std::vector<Chunk*> pool_;
};

// Screen lines plus scrollback. Lines are addressed as signed numbers: 0 is
// the top screen line, negative lines lie in the scrollback. Screen lines
// are full rows in a ring; scrollback lines are compact and decoded on
// access into a few cached rows, so a reference to a scrollback row stays
// good only until several other scrollback rows have been asked for, and
// scrollback rows are read-only (writes through the reference are lost).
class Grid {
 public:
  Grid(std::size_t columns, std::size_t screen_lines, std::size_t max_scrollback);

  std::size_t columns() const { return columns_; }
  std::size_t screen_lines() const { return lines_; }
  std::size_t history_size() const { return history_.size(); }
  std::size_t total_lines() const { return history_.size() + lines_; }
  std::size_t max_scrollback() const { return max_scrollback_; }
  std::size_t display_offset() const { return display_offset_; }

  // line in [-history_size, screen_lines).
  Row& row(int line) {
    if (line < 0) return history_row(line);
    return screen_[screen_index(line)];
  }
  const Row& row(int line) const {
    if (line < 0) return history_row(line);
    return screen_[screen_index(line)];
  }
  Cell& cell(int line, std::size_t col) { return row(line).cells[col]; }
  const Cell& cell(int line, std::size_t col) const { return row(line).cells[col]; }

  // Moves the view, clamped to 0..history; returns the change of the offset.
  int scroll_display(Scroll s);

  // Scrolls the lines [top, bottom) up by n. With a full-screen region and
  // `to_history`, the lines leaving the top join the scrollback.
  void scroll_up(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank,
                 bool to_history);
  void scroll_down(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank);
  void clear_history();
  void reset_row(Row& r, const Cell& blank) const;

  // All lines oldest first (moved out); the grid is left empty.
  std::vector<Row> take_lines();
  // Replaces every line; the last `screen_lines` are the screen, the rest
  // the scrollback (the oldest dropped past the limit).
  void put_lines(std::vector<Row> lines, std::size_t columns, std::size_t screen_lines);

  // Bytes the scrollback holds.
  std::size_t history_footprint() const { return history_.footprint(); }

 private:
  std::size_t screen_index(int line) const {
    std::size_t p = top_ + static_cast<std::size_t>(line);
    return p >= screen_.size() ? p - screen_.size() : p;
  }
  Row& history_row(int line) const;
  void push_bottom_line(const Cell& blank);
  void forget_cache() const;

  std::vector<Row> screen_;  // ring of `lines_` rows
  std::size_t top_ = 0;      // index of screen line 0
  History history_;
  uint64_t first_serial_ = 0;  // serial number of the oldest scrollback line
  std::size_t columns_;
  std::size_t lines_;
  std::size_t max_scrollback_;
  std::size_t display_offset_ = 0;

  struct CachedRow {
    uint64_t serial = UINT64_MAX;
    Row row;
  };
  mutable std::vector<CachedRow> cache_;
  mutable std::size_t cache_next_ = 0;
};

}  // namespace term
