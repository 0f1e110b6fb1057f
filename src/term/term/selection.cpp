#include "term/selection.hpp"

#include <algorithm>

#include "term/term.hpp"

namespace term {

bool Selection::is_empty() const {
  if (ty != SelectionType::Simple) return false;
  const Anchor* a = &start_;
  const Anchor* b = &end_;
  if (b->point < a->point) std::swap(a, b);
  if (a->point == b->point) return a->side == b->side;
  // Adjacent cells with the pointer on their facing halves select nothing.
  if (a->point.line == b->point.line && a->point.column + 1 == b->point.column)
    return a->side == Side::Right && b->side == Side::Left;
  return false;
}

bool Selection::rotate(int top, int bottom, int delta, int history_top) {
  int low = std::max(top, history_top);
  for (Anchor* a : {&start_, &end_}) {
    if (a->point.line < top || a->point.line >= bottom) continue;
    a->point.line += delta;
    if (a->point.line < low || a->point.line >= bottom) return false;
  }
  return true;
}

std::optional<SelectionRange> Selection::to_range(const Term& term) const {
  const Grid& g = term.grid();
  int top = -static_cast<int>(g.history_size());
  int bottom = static_cast<int>(g.screen_lines()) - 1;
  std::size_t last_col = g.columns() - 1;
  Anchor a = start_, b = end_;
  if (b.point < a.point || (a.point == b.point && a.side == Side::Right && b.side == Side::Left))
    std::swap(a, b);
  auto clamp = [&](Point p) {
    p.line = std::clamp(p.line, top, bottom);
    p.column = std::min(p.column, last_col);
    return p;
  };
  a.point = clamp(a.point);
  b.point = clamp(b.point);

  switch (ty) {
    case SelectionType::Simple: {
      if (is_empty()) return std::nullopt;
      Point s = a.point, e = b.point;
      // The start begins after a cell whose right half was hit; the end
      // stops before a cell whose left half was hit.
      if (a.side == Side::Right && !(s == e)) {
        if (s.column < last_col) s.column += 1;
        else if (s.line < bottom) s = Point{s.line + 1, 0};
      }
      if (b.side == Side::Left && !(a.point == b.point)) {
        if (e.column > 0) e.column -= 1;
        else if (e.line > top) e = Point{e.line - 1, last_col};
      }
      if (e < s) return std::nullopt;
      // Whole wide characters.
      if (g.cell(s.line, s.column).has(flags::WIDE_CHAR_SPACER) && s.column > 0) s.column -= 1;
      if (g.cell(e.line, e.column).has(flags::WIDE_CHAR) && e.column < last_col) e.column += 1;
      return SelectionRange{s, e};
    }
    case SelectionType::Semantic:
      return SelectionRange{term.semantic_search_left(a.point), term.semantic_search_right(b.point)};
    case SelectionType::Lines:
      return SelectionRange{term.line_search_left(a.point), term.line_search_right(b.point)};
  }
  return std::nullopt;
}

}  // namespace term
