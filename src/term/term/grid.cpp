#include "term/grid.hpp"

#include <algorithm>

namespace term {

Grid::Grid(std::size_t columns, std::size_t screen_lines, std::size_t max_scrollback)
    : columns_(std::max<std::size_t>(columns, 1)),
      lines_(std::max<std::size_t>(screen_lines, 1)),
      max_scrollback_(max_scrollback) {
  Cell blank;
  rows_.resize(lines_);
  for (auto& r : rows_) reset_row(r, blank);
  len_ = lines_;
}

void Grid::reset_row(Row& r, const Cell& blank) const {
  r.wrapped = false;
  if (r.cells.size() != columns_) {
    r.cells.assign(columns_, blank);
    return;
  }
  fill_cells(r.cells.data(), r.cells.data() + r.cells.size(), blank);
}

int Grid::scroll_display(Scroll s) {
  long old = static_cast<long>(display_offset_);
  long hist = static_cast<long>(history_size());
  long next = old;
  switch (s.kind) {
    case Scroll::Kind::Delta: next = old + s.delta; break;
    case Scroll::Kind::PageUp: next = old + static_cast<long>(lines_); break;
    case Scroll::Kind::PageDown: next = old - static_cast<long>(lines_); break;
    case Scroll::Kind::Top: next = hist; break;
    case Scroll::Kind::Bottom: next = 0; break;
  }
  next = std::clamp(next, 0L, hist);
  display_offset_ = static_cast<std::size_t>(next);
  return static_cast<int>(next - old);
}

void Grid::push_bottom_line(const Cell& blank) {
  std::size_t cap = max_scrollback_ + lines_;
  if (len_ < rows_.size()) {
    std::size_t p = (zero_ + len_) % rows_.size();
    reset_row(rows_[p], blank);
    ++len_;
  } else if (rows_.size() < cap) {
    if (zero_ != 0) {
      std::rotate(rows_.begin(), rows_.begin() + static_cast<long>(zero_), rows_.end());
      zero_ = 0;
    }
    Row r;
    reset_row(r, blank);
    rows_.push_back(std::move(r));
    ++len_;
  } else {
    // Full: the oldest scrollback line is recycled as the new bottom line.
    zero_ = (zero_ + 1) % rows_.size();
    reset_row(rows_[(zero_ + len_ - 1) % rows_.size()], blank);
    // The next line to recycle is long out of the cache: fetch it ahead.
    const Row& next = rows_[zero_];
    const char* p = reinterpret_cast<const char*>(next.cells.data());
    const std::size_t size = next.cells.size() * sizeof(Cell);
    for (std::size_t off = 0; off < size; off += 64) __builtin_prefetch(p + off, 1);
  }
  if (display_offset_ > 0) display_offset_ = std::min(display_offset_ + 1, history_size());
}

void Grid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank,
                     bool to_history) {
  bottom = std::min(bottom, lines_);
  if (top >= bottom || n == 0) return;
  n = std::min(n, bottom - top);
  if (to_history && top == 0 && bottom == lines_ && max_scrollback_ > 0) {
    for (std::size_t i = 0; i < n; ++i) push_bottom_line(blank);
    return;
  }
  for (std::size_t i = top; i + n < bottom; ++i)
    std::swap(row(static_cast<int>(i)), row(static_cast<int>(i + n)));
  for (std::size_t i = bottom - n; i < bottom; ++i) reset_row(row(static_cast<int>(i)), blank);
}

void Grid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank) {
  bottom = std::min(bottom, lines_);
  if (top >= bottom || n == 0) return;
  n = std::min(n, bottom - top);
  for (std::size_t i = bottom; i-- > top + n;)
    std::swap(row(static_cast<int>(i)), row(static_cast<int>(i - n)));
  for (std::size_t i = top; i < top + n; ++i) reset_row(row(static_cast<int>(i)), blank);
}

void Grid::clear_history() {
  std::size_t hist = history_size();
  zero_ = (zero_ + hist) % rows_.size();
  len_ = lines_;
  display_offset_ = 0;
}

std::vector<Row> Grid::take_lines() {
  std::vector<Row> out;
  out.reserve(len_);
  for (std::size_t a = 0; a < len_; ++a) out.push_back(std::move(rows_[(zero_ + a) % rows_.size()]));
  rows_.clear();
  zero_ = 0;
  len_ = 0;
  return out;
}

void Grid::put_lines(std::vector<Row> lines, std::size_t columns, std::size_t screen_lines) {
  columns_ = std::max<std::size_t>(columns, 1);
  lines_ = std::max<std::size_t>(screen_lines, 1);
  Cell blank;
  while (lines.size() < lines_) {
    Row r;
    reset_row(r, blank);
    lines.push_back(std::move(r));
  }
  std::size_t drop = 0;
  if (lines.size() > lines_ + max_scrollback_) drop = lines.size() - lines_ - max_scrollback_;
  rows_.clear();
  rows_.reserve(lines.size() - drop);
  for (std::size_t i = drop; i < lines.size(); ++i) {
    Row& r = lines[i];
    if (r.cells.size() != columns_) r.cells.resize(columns_, blank);
    rows_.push_back(std::move(r));
  }
  zero_ = 0;
  len_ = rows_.size();
  display_offset_ = std::min(display_offset_, history_size());
}

}  // namespace term
