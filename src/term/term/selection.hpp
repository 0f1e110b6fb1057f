#pragma once

#include <compare>
#include <cstddef>
#include <optional>

namespace term {

class Term;

// A grid position: signed line (negative in the scrollback) and column.
struct Point {
  int line = 0;
  std::size_t column = 0;
  auto operator<=>(const Point&) const = default;
};

// Which half of a cell a pointer is over.
enum class Side { Left, Right };

enum class SelectionType { Simple, Semantic, Lines };

// Inclusive range of selected cells.
struct SelectionRange {
  Point start;
  Point end;
  bool contains(Point p) const { return start <= p && p <= end; }
};

// A selection of one of three kinds, anchored at two points with sides.
class Selection {
 public:
  struct Anchor {
    Point point;
    Side side = Side::Left;
  };

  Selection(SelectionType ty, Point point, Side side)
      : ty(ty), start_{point, side}, end_{point, side} {}

  void update(Point point, Side side) { end_ = Anchor{point, side}; }
  // True when a simple selection covers no cell at all.
  bool is_empty() const;
  // Moves the selection with the text when lines scroll inside
  // [top, bottom) by `delta` (negative = up). False when it left the grid.
  bool rotate(int top, int bottom, int delta, int history_top);
  std::optional<SelectionRange> to_range(const Term& term) const;

  SelectionType ty;
  const Anchor& start() const { return start_; }
  const Anchor& end() const { return end_; }

 private:
  Anchor start_;
  Anchor end_;
};

}  // namespace term
