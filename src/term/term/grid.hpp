#pragma once

#include <cstddef>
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

// Screen lines plus scrollback in one ring. Lines are addressed as signed
// numbers: 0 is the top screen line, negative lines lie in the scrollback.
class Grid {
 public:
  Grid(std::size_t columns, std::size_t screen_lines, std::size_t max_scrollback);

  std::size_t columns() const { return columns_; }
  std::size_t screen_lines() const { return lines_; }
  std::size_t history_size() const { return len_ - lines_; }
  std::size_t total_lines() const { return len_; }
  std::size_t max_scrollback() const { return max_scrollback_; }
  std::size_t display_offset() const { return display_offset_; }

  // line in [-history_size, screen_lines).
  Row& row(int line) { return rows_[physical(line)]; }
  const Row& row(int line) const { return rows_[physical(line)]; }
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

 private:
  std::size_t physical(int line) const {
    std::size_t abs = static_cast<std::size_t>(static_cast<long>(len_ - lines_) + line);
    std::size_t p = zero_ + abs;
    return p >= rows_.size() ? p - rows_.size() : p;
  }
  void push_bottom_line(const Cell& blank);

  std::vector<Row> rows_;
  std::size_t zero_ = 0;  // physical index of the oldest line
  std::size_t len_ = 0;   // lines stored (scrollback + screen)
  std::size_t columns_;
  std::size_t lines_;
  std::size_t max_scrollback_;
  std::size_t display_offset_ = 0;
};

}  // namespace term
