#include "term/term.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "term/width.hpp"
#include "util/utf8.hpp"

namespace term {
namespace {

constexpr std::size_t MAX_ZEROWIDTH = 32;
constexpr std::size_t MAX_TITLE_STACK = 4096;

char32_t special_graphics(char32_t c) {
  static const char32_t MAP[] = {
      U'\u00A0', U'◆', U'▒', U'␉', U'␌', U'␍', U'␊', U'°', U'±', U'␤', U'␋', U'┘', U'┐', U'┌',
      U'└',      U'┼', U'⎺', U'⎻', U'─', U'⎼', U'⎽', U'├', U'┤', U'┴', U'┬', U'│', U'≤', U'≥',
      U'π',      U'≠', U'£', U'·'};
  if (c >= 0x5f && c <= 0x7e) return MAP[c - 0x5f];
  return c;
}

void rtrim(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

bool is_wide_part(const Cell& c) { return c.has(flags::WIDE_CHAR | flags::WIDE_CHAR_SPACER); }

}  // namespace

Term::Term(Config config, std::size_t columns, std::size_t screen_lines,
           std::shared_ptr<EventListener> listener)
    : config_(std::move(config)), listener_(std::move(listener)) {
  columns = std::max<std::size_t>(columns, 1);
  screen_lines = std::max<std::size_t>(screen_lines, 1);
  grid_ = std::make_unique<Grid>(columns, screen_lines, config_.scrolling_history);
  inactive_grid_ = std::make_unique<Grid>(columns, screen_lines, 0);
  mode_ = mode::SHOW_CURSOR | mode::LINE_WRAP | mode::ALTERNATE_SCROLL | mode::URGENCY_HINTS;
  region_bottom_ = screen_lines;
  reset_tabs();
  saved_cursor_[0] = saved_cursor_[1] = cursor_;
}

void Term::reset_tabs() {
  tabs_.assign(columns(), false);
  for (std::size_t i = 8; i < tabs_.size(); i += 8) tabs_[i] = true;
}

Cell Term::blank() const {
  Cell c;
  c.bg = cursor_.tmpl.bg;
  return c;
}

void Term::refresh_pen() {
  if (!cursor_.hyperlink && !cursor_.underline_color) {
    cursor_.tmpl.extra.reset();
    return;
  }
  CellExtra e;
  e.hyperlink = cursor_.hyperlink;
  e.underline_color = cursor_.underline_color;
  cursor_.tmpl.extra = ExtraRef::make(std::move(e));
}

RenderableCursor Term::renderable_cursor() const {
  RenderableCursor r;
  r.point = cursor_.point;
  // A cursor on the spacer half of a wide character is shown on its left half.
  const Grid& g = *grid_;
  if (r.point.column > 0 && r.point.column < g.columns() &&
      g.cell(r.point.line, r.point.column).has(flags::WIDE_CHAR_SPACER))
    r.point.column -= 1;
  r.shape = has_mode(mode::SHOW_CURSOR) ? cursor_style().shape : CursorShape::Hidden;
  return r;
}

void Term::scroll_display(Scroll s) { grid_->scroll_display(s); }

// ---------------------------------------------------------------- text

void Term::clear_wide_at(int line, std::size_t col) {
  Grid& g = *grid_;
  std::size_t cols = g.columns();
  Cell& c = g.cell(line, col);
  if (c.has(flags::WIDE_CHAR)) {
    c.flags &= static_cast<uint16_t>(~flags::WIDE_CHAR);
    c.c = U' ';
    c.extra.reset();
    if (col + 1 < cols) {
      Cell& sp = g.cell(line, col + 1);
      if (sp.has(flags::WIDE_CHAR_SPACER)) {
        sp.flags &= static_cast<uint16_t>(~flags::WIDE_CHAR_SPACER);
        sp.c = U' ';
      }
    }
  } else if (c.has(flags::WIDE_CHAR_SPACER)) {
    c.flags &= static_cast<uint16_t>(~flags::WIDE_CHAR_SPACER);
    c.c = U' ';
    if (col > 0) {
      Cell& w = g.cell(line, col - 1);
      if (w.has(flags::WIDE_CHAR)) {
        w.flags &= static_cast<uint16_t>(~flags::WIDE_CHAR);
        w.c = U' ';
        w.extra.reset();
      }
    }
  }
}

// Breaks wide characters cut by an operation on columns [start, end).
void Term::fix_wide_edges(int line, std::size_t start, std::size_t end) {
  std::size_t cols = grid_->columns();
  if (start < cols && grid_->cell(line, start).has(flags::WIDE_CHAR_SPACER)) clear_wide_at(line, start);
  if (end > 0 && end - 1 < cols && grid_->cell(line, end - 1).has(flags::WIDE_CHAR))
    clear_wide_at(line, end - 1);
}

void Term::wrapline() {
  if (!has_mode(mode::LINE_WRAP)) return;
  grid_->row(cursor_.point.line).wrapped = true;
  if (static_cast<std::size_t>(cursor_.point.line) + 1 == region_bottom_) {
    scroll_region_up(1);
  } else if (static_cast<std::size_t>(cursor_.point.line) + 1 < screen_lines()) {
    cursor_.point.line += 1;
  }
  cursor_.point.column = 0;
  cursor_.input_needs_wrap = false;
}

void Term::input(char32_t c) {
  Grid& g = *grid_;
  std::size_t cols = g.columns();
  if (cursor_.charsets[static_cast<std::size_t>(cursor_.active_charset)] == Charset::SpecialGraphics)
    c = special_graphics(c);
  int width = c < 0x7f ? (c >= 0x20 ? 1 : 0) : char_width(c);

  if (width == 0) {
    // Zero-width characters join the cell written last.
    int line = cursor_.point.line;
    std::size_t col = cursor_.point.column;
    if (!cursor_.input_needs_wrap) {
      if (col == 0) return;
      col -= 1;
    }
    if (g.cell(line, col).has(flags::WIDE_CHAR_SPACER) && col > 0) col -= 1;
    Cell& cell = g.cell(line, col);
    CellExtra e = cell.extra ? *cell.extra : CellExtra{};
    if (e.zerowidth.size() >= MAX_ZEROWIDTH) return;
    e.zerowidth.push_back(c);
    cell.extra = ExtraRef::make(std::move(e));
    return;
  }

  if (cursor_.input_needs_wrap) {
    if (has_mode(mode::LINE_WRAP)) {
      wrapline();
    } else {
      cursor_.input_needs_wrap = false;
    }
  }

  if (width == 2 && cursor_.point.column + 2 > cols) {
    if (cols < 2) return;
    if (has_mode(mode::LINE_WRAP)) {
      Cell& last = g.cell(cursor_.point.line, cols - 1);
      clear_wide_at(cursor_.point.line, cols - 1);
      last = cursor_.tmpl;
      last.c = U' ';
      last.flags = flags::LEADING_WIDE_CHAR_SPACER;
      wrapline();
    } else {
      cursor_.point.column = cols - 2;
    }
  }

  int line = cursor_.point.line;
  std::size_t col = cursor_.point.column;
  Row& row = g.row(line);
  std::size_t w = static_cast<std::size_t>(width);

  if (has_mode(mode::INSERT) && col + w < cols) {
    fix_wide_edges(line, col, col);
    if (col + w < cols && row.cells[cols - 1].has(flags::WIDE_CHAR_SPACER)) clear_wide_at(line, cols - 1);
    std::move_backward(row.cells.begin() + static_cast<long>(col),
                       row.cells.end() - static_cast<long>(w), row.cells.end());
    if (row.cells[cols - 1].has(flags::WIDE_CHAR)) clear_wide_at(line, cols - 1);
  }

  Cell& target = row.cells[col];
  if (is_wide_part(target)) clear_wide_at(line, col);
  if (w == 2 && is_wide_part(row.cells[col + 1])) clear_wide_at(line, col + 1);

  target = cursor_.tmpl;
  target.c = c;
  if (w == 2) {
    target.flags |= flags::WIDE_CHAR;
    Cell& sp = row.cells[col + 1];
    sp = cursor_.tmpl;
    sp.c = U' ';
    sp.flags |= flags::WIDE_CHAR_SPACER;
  }
  last_char_ = c;

  if (col + w < cols) {
    cursor_.point.column = col + w;
  } else {
    cursor_.point.column = cols - 1;
    cursor_.input_needs_wrap = true;
  }
}

// The common case of `input`: narrow characters written a line span at a
// time, with the same result as writing them one by one.
void Term::input_ascii(const char* text, std::size_t len) {
  if (len == 0) return;
  if (has_mode(mode::INSERT) ||
      cursor_.charsets[static_cast<std::size_t>(cursor_.active_charset)] == Charset::SpecialGraphics) {
    Handler::input_ascii(text, len);
    return;
  }
  Grid& g = *grid_;
  const std::size_t cols = g.columns();
  while (len > 0) {
    if (cursor_.input_needs_wrap) {
      if (has_mode(mode::LINE_WRAP)) wrapline();
      else cursor_.input_needs_wrap = false;
    }
    const int line = cursor_.point.line;
    const std::size_t col = cursor_.point.column;
    const std::size_t k = std::min(len, cols - col);
    Cell* cells = g.row(line).cells.data() + col;
    // Only a wide character cut at either end of the span survives in part.
    if (cells[0].has(flags::WIDE_CHAR_SPACER) || cells[k - 1].has(flags::WIDE_CHAR)) fix_wide_edges(line, col, col + k);
    const Cell& pen = cursor_.tmpl;
    if (!pen.extra) {
      for (std::size_t i = 0; i < k; ++i) {
        Cell& c = cells[i];
        if (c.extra) c.extra.reset();
        c.c = static_cast<unsigned char>(text[i]);
        c.fg = pen.fg;
        c.bg = pen.bg;
        c.flags = pen.flags;
      }
    } else {
      for (std::size_t i = 0; i < k; ++i) {
        cells[i] = pen;
        cells[i].c = static_cast<unsigned char>(text[i]);
      }
    }
    last_char_ = static_cast<unsigned char>(text[k - 1]);
    if (col + k < cols) {
      cursor_.point.column = col + k;
    } else {
      cursor_.point.column = cols - 1;
      cursor_.input_needs_wrap = true;
    }
    text += k;
    len -= k;
  }
}

void Term::repeat_last(std::size_t n) {
  if (last_char_ == 0) return;
  char32_t c = last_char_;
  n = std::min<std::size_t>(n, 65535);
  // The character is stored after charset mapping; repeat it as stored.
  int saved = cursor_.active_charset;
  auto saved_set = cursor_.charsets[static_cast<std::size_t>(saved)];
  cursor_.charsets[static_cast<std::size_t>(saved)] = Charset::Ascii;
  for (std::size_t i = 0; i < n; ++i) input(c);
  cursor_.charsets[static_cast<std::size_t>(saved)] = saved_set;
}

// ---------------------------------------------------------------- movement

void Term::goto_(int line, std::size_t col) {
  int top = 0, bottom = static_cast<int>(screen_lines()) - 1;
  if (has_mode(mode::ORIGIN)) {
    top = static_cast<int>(region_top_);
    bottom = static_cast<int>(region_bottom_) - 1;
    line += top;
  }
  cursor_.point.line = std::clamp(line, top, bottom);
  cursor_.point.column = std::min(col, columns() - 1);
  cursor_.input_needs_wrap = false;
}

void Term::goto_line(int line) { goto_(line, cursor_.point.column); }

void Term::goto_col(std::size_t col) {
  cursor_.point.column = std::min(col, columns() - 1);
  cursor_.input_needs_wrap = false;
}

void Term::move_up(std::size_t n) {
  int line = cursor_.point.line;
  int top = line >= static_cast<int>(region_top_) ? static_cast<int>(region_top_) : 0;
  cursor_.point.line = std::max(top, line - static_cast<int>(std::min<std::size_t>(n, 65535)));
  cursor_.input_needs_wrap = false;
}

void Term::move_down(std::size_t n) {
  int line = cursor_.point.line;
  int bottom = line < static_cast<int>(region_bottom_) ? static_cast<int>(region_bottom_) - 1
                                                       : static_cast<int>(screen_lines()) - 1;
  cursor_.point.line = std::min(bottom, line + static_cast<int>(std::min<std::size_t>(n, 65535)));
  cursor_.input_needs_wrap = false;
}

void Term::move_forward(std::size_t n) {
  cursor_.point.column = std::min(cursor_.point.column + std::min<std::size_t>(n, 65535), columns() - 1);
  cursor_.input_needs_wrap = false;
}

void Term::move_backward(std::size_t n) {
  cursor_.point.column -= std::min(n, cursor_.point.column);
  cursor_.input_needs_wrap = false;
}

void Term::move_up_and_cr(std::size_t n) {
  move_up(n);
  cursor_.point.column = 0;
}

void Term::move_down_and_cr(std::size_t n) {
  move_down(n);
  cursor_.point.column = 0;
}

void Term::put_tab(std::size_t n) {
  std::size_t cols = columns();
  while (n-- > 0 && cursor_.point.column + 1 < cols) {
    std::size_t c = cursor_.point.column + 1;
    while (c + 1 < cols && !tabs_[c]) ++c;
    cursor_.point.column = c;
  }
  cursor_.input_needs_wrap = false;
}

void Term::move_backward_tabs(std::size_t n) {
  while (n-- > 0 && cursor_.point.column > 0) {
    std::size_t c = cursor_.point.column - 1;
    while (c > 0 && !tabs_[c]) --c;
    cursor_.point.column = c;
  }
  cursor_.input_needs_wrap = false;
}

void Term::backspace() {
  if (cursor_.input_needs_wrap) {
    cursor_.input_needs_wrap = false;
    return;
  }
  if (cursor_.point.column > 0) cursor_.point.column -= 1;
}

void Term::carriage_return() {
  cursor_.point.column = 0;
  cursor_.input_needs_wrap = false;
}

void Term::linefeed() {
  std::size_t next = static_cast<std::size_t>(cursor_.point.line) + 1;
  if (next == region_bottom_) {
    scroll_region_up(1);
  } else if (next < screen_lines()) {
    cursor_.point.line += 1;
  }
  if (has_mode(mode::LINE_FEED_NEW_LINE)) cursor_.point.column = 0;
  cursor_.input_needs_wrap = false;
}

void Term::newline() {
  linefeed();
  carriage_return();
}

void Term::reverse_index() {
  if (static_cast<std::size_t>(cursor_.point.line) == region_top_) {
    scroll_region_down(1);
  } else if (cursor_.point.line > 0) {
    cursor_.point.line -= 1;
  }
  cursor_.input_needs_wrap = false;
}

void Term::bell() { emit(Event::of(Event::Kind::Bell)); }

void Term::substitute() { input(U'?'); }

void Term::set_horizontal_tabstop() { tabs_[cursor_.point.column] = true; }

void Term::clear_tabs(TabClearMode m) {
  if (m == TabClearMode::Current) tabs_[cursor_.point.column] = false;
  else std::fill(tabs_.begin(), tabs_.end(), false);
}

// ---------------------------------------------------------------- scrolling

void Term::scroll_region_up(std::size_t n) {
  bool to_history = !has_mode(mode::ALT_SCREEN);
  std::size_t hist_before = grid_->history_size();
  grid_->scroll_up(region_top_, region_bottom_, n, blank(), to_history);
  if (!selection) return;
  bool full = region_top_ == 0 && region_bottom_ == screen_lines() && to_history &&
              grid_->max_scrollback() > 0;
  int hist_top = -static_cast<int>(grid_->history_size());
  // A selection follows its text; it is lost when the text leaves the
  // region (or drops off the top of the scrollback).
  bool kept = full ? selection->rotate(INT_MIN / 2, static_cast<int>(region_bottom_), -static_cast<int>(n), hist_top)
                   : selection->rotate(static_cast<int>(region_top_), static_cast<int>(region_bottom_),
                                       -static_cast<int>(n), hist_top);
  (void)hist_before;
  if (!kept) selection.reset();
}

void Term::scroll_region_down(std::size_t n) {
  grid_->scroll_down(region_top_, region_bottom_, n, blank());
  if (selection && !selection->rotate(static_cast<int>(region_top_), static_cast<int>(region_bottom_),
                                      static_cast<int>(n), -static_cast<int>(grid_->history_size())))
    selection.reset();
}

void Term::scroll_up(std::size_t n) { scroll_region_up(std::min(n, region_bottom_ - region_top_)); }

void Term::scroll_down(std::size_t n) { scroll_region_down(std::min(n, region_bottom_ - region_top_)); }

void Term::insert_blank_lines(std::size_t n) {
  std::size_t line = static_cast<std::size_t>(cursor_.point.line);
  if (line < region_top_ || line >= region_bottom_) return;
  grid_->scroll_down(line, region_bottom_, std::min(n, region_bottom_ - line), blank());
  cursor_.point.column = 0;
  cursor_.input_needs_wrap = false;
}

void Term::delete_lines(std::size_t n) {
  std::size_t line = static_cast<std::size_t>(cursor_.point.line);
  if (line < region_top_ || line >= region_bottom_) return;
  grid_->scroll_up(line, region_bottom_, std::min(n, region_bottom_ - line), blank(), false);
  cursor_.point.column = 0;
  cursor_.input_needs_wrap = false;
}

void Term::set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) {
  std::size_t lines = screen_lines();
  std::size_t b = std::min(bottom.value_or(lines), lines);
  std::size_t t = top - 1;
  if (t + 1 >= b) return;  // needs at least two lines
  region_top_ = t;
  region_bottom_ = b;
  goto_(0, 0);
}

// ---------------------------------------------------------------- editing

void Term::insert_blank(std::size_t n) {
  std::size_t cols = columns();
  std::size_t col = cursor_.point.column;
  int line = cursor_.point.line;
  n = std::min(n, cols - col);
  fix_wide_edges(line, col, col);
  Row& row = grid_->row(line);
  if (cols - n > 0 && row.cells[cols - n - 1].has(flags::WIDE_CHAR) && n > 0) clear_wide_at(line, cols - n - 1);
  std::move_backward(row.cells.begin() + static_cast<long>(col),
                     row.cells.end() - static_cast<long>(n), row.cells.end());
  Cell b = blank();
  fill_cells(row.cells.data() + col, row.cells.data() + col + n, b);
  cursor_.input_needs_wrap = false;
}

void Term::delete_chars(std::size_t n) {
  std::size_t cols = columns();
  std::size_t col = cursor_.point.column;
  int line = cursor_.point.line;
  n = std::min(n, cols - col);
  fix_wide_edges(line, col, col + n);
  Row& row = grid_->row(line);
  std::move(row.cells.begin() + static_cast<long>(col + n), row.cells.end(),
            row.cells.begin() + static_cast<long>(col));
  Cell b = blank();
  fill_cells(row.cells.data() + (cols - n), row.cells.data() + cols, b);
  cursor_.input_needs_wrap = false;
}

void Term::erase_chars(std::size_t n) {
  std::size_t cols = columns();
  std::size_t col = cursor_.point.column;
  int line = cursor_.point.line;
  std::size_t end = std::min(cols, col + n);
  fix_wide_edges(line, col, end);
  Cell b = blank();
  Row& row = grid_->row(line);
  fill_cells(row.cells.data() + col, row.cells.data() + end, b);
  cursor_.input_needs_wrap = false;
}

void Term::clear_line(LineClearMode m) {
  std::size_t cols = columns();
  std::size_t col = cursor_.point.column;
  int line = cursor_.point.line;
  // A pending wrap puts the cursor past the last column: erasing to the
  // right clears nothing then, and no erase cancels the wrap.
  if (m == LineClearMode::Right && cursor_.input_needs_wrap) return;
  std::size_t start = 0, end = cols;
  if (m == LineClearMode::Right) start = col;
  else if (m == LineClearMode::Left) end = col + 1;
  fix_wide_edges(line, start, end);
  Cell b = blank();
  Row& row = grid_->row(line);
  fill_cells(row.cells.data() + start, row.cells.data() + end, b);
  if (m != LineClearMode::Left) row.wrapped = false;
}

void Term::clear_screen(ClearMode m) {
  Grid& g = *grid_;
  Cell b = blank();
  int cur = cursor_.point.line;
  int lines = static_cast<int>(screen_lines());
  switch (m) {
    case ClearMode::Below: {
      clear_line(LineClearMode::Right);
      for (int l = cur + 1; l < lines; ++l) g.reset_row(g.row(l), b);
      break;
    }
    case ClearMode::Above: {
      for (int l = 0; l < cur; ++l) g.reset_row(g.row(l), b);
      clear_line(LineClearMode::Left);
      break;
    }
    case ClearMode::All:
      for (int l = 0; l < lines; ++l) g.reset_row(g.row(l), b);
      break;
    case ClearMode::Saved:
      if (!has_mode(mode::ALT_SCREEN)) {
        g.clear_history();
        resize_history_ = 0;
        if (selection && selection->start().point.line < 0) selection.reset();
      }
      break;
  }
  if (m != ClearMode::Saved && selection) {
    auto r = selection->to_range(*this);
    if (r && r->end.line >= 0) selection.reset();
  }
}

void Term::decaln() {
  Grid& g = *grid_;
  for (int l = 0; l < static_cast<int>(screen_lines()); ++l) {
    Row& row = g.row(l);
    row.wrapped = false;
    for (auto& c : row.cells) {
      c = Cell{};
      c.c = U'E';
    }
  }
  region_top_ = 0;
  region_bottom_ = screen_lines();
  cursor_.point = Point{};
  cursor_.input_needs_wrap = false;
}

// ---------------------------------------------------------------- cursor

void Term::save_cursor_position() { saved_cursor_[has_mode(mode::ALT_SCREEN) ? 1 : 0] = cursor_; }

void Term::restore_cursor_position() {
  CursorState s = saved_cursor_[has_mode(mode::ALT_SCREEN) ? 1 : 0];
  s.point.line = std::min(s.point.line, static_cast<int>(screen_lines()) - 1);
  s.point.column = std::min(s.point.column, columns() - 1);
  cursor_ = s;
}

void Term::set_cursor_style(std::optional<CursorStyle> style) {
  cursor_style_ = style;
  emit(Event::of(Event::Kind::CursorBlinkingChange));
}

// ---------------------------------------------------------------- attributes

void Term::terminal_attribute(Attr a) {
  Cell& t = cursor_.tmpl;
  using K = Attr::Kind;
  auto clear_ul = [&] { t.flags &= static_cast<uint16_t>(~flags::ALL_UNDERLINES); };
  switch (a.kind) {
    case K::Reset:
      t.fg = Color::named(named::FOREGROUND);
      t.bg = Color::named(named::BACKGROUND);
      t.flags = 0;
      cursor_.underline_color.reset();
      refresh_pen();
      break;
    case K::Bold: t.flags |= flags::BOLD; break;
    case K::Dim: t.flags |= flags::DIM; break;
    case K::Italic: t.flags |= flags::ITALIC; break;
    case K::Underline: clear_ul(); t.flags |= flags::UNDERLINE; break;
    case K::DoubleUnderline: clear_ul(); t.flags |= flags::DOUBLE_UNDERLINE; break;
    case K::Undercurl: clear_ul(); t.flags |= flags::UNDERCURL; break;
    case K::DottedUnderline: clear_ul(); t.flags |= flags::DOTTED_UNDERLINE; break;
    case K::DashedUnderline: clear_ul(); t.flags |= flags::DASHED_UNDERLINE; break;
    case K::Blink: t.flags |= flags::BLINK; break;
    case K::Reverse: t.flags |= flags::INVERSE; break;
    case K::Hidden: t.flags |= flags::HIDDEN; break;
    case K::Strike: t.flags |= flags::STRIKEOUT; break;
    case K::CancelBold: t.flags &= static_cast<uint16_t>(~flags::BOLD); break;
    case K::CancelBoldDim: t.flags &= static_cast<uint16_t>(~(flags::BOLD | flags::DIM)); break;
    case K::CancelItalic: t.flags &= static_cast<uint16_t>(~flags::ITALIC); break;
    case K::CancelUnderline: clear_ul(); break;
    case K::CancelBlink: t.flags &= static_cast<uint16_t>(~flags::BLINK); break;
    case K::CancelReverse: t.flags &= static_cast<uint16_t>(~flags::INVERSE); break;
    case K::CancelHidden: t.flags &= static_cast<uint16_t>(~flags::HIDDEN); break;
    case K::CancelStrike: t.flags &= static_cast<uint16_t>(~flags::STRIKEOUT); break;
    case K::Foreground: t.fg = a.color; break;
    case K::Background: t.bg = a.color; break;
    case K::UnderlineColor:
      cursor_.underline_color = a.color;
      refresh_pen();
      break;
    case K::ResetUnderlineColor:
      cursor_.underline_color.reset();
      refresh_pen();
      break;
  }
}

void Term::set_hyperlink(std::optional<Hyperlink> link) {
  if (!link) {
    cursor_.hyperlink.reset();
  } else {
    if (link->id.empty()) link->id = std::to_string(next_link_id_++) + "_auto";
    cursor_.hyperlink = std::make_shared<const Hyperlink>(std::move(*link));
  }
  refresh_pen();
}

// ---------------------------------------------------------------- modes

void Term::set_mode(int m) {
  if (m == 4) mode_ |= mode::INSERT;
  else if (m == 20) mode_ |= mode::LINE_FEED_NEW_LINE;
}

void Term::unset_mode(int m) {
  if (m == 4) mode_ &= ~mode::INSERT;
  else if (m == 20) mode_ &= ~mode::LINE_FEED_NEW_LINE;
}

void Term::swap_alt() {
  std::swap(grid_, inactive_grid_);
  mode_ ^= mode::ALT_SCREEN;
  selection.reset();
}

void Term::set_private(int m, bool on) {
  auto flag = [&](uint32_t f) {
    if (on) mode_ |= f;
    else mode_ &= ~f;
  };
  switch (m) {
    case 1: flag(mode::APP_CURSOR); break;
    case 6:
      flag(mode::ORIGIN);
      goto_(0, 0);
      break;
    case 7: flag(mode::LINE_WRAP); break;
    case 12:
      if (!cursor_style_) cursor_style_ = default_cursor_style_;
      cursor_style_->blinking = on;
      emit(Event::of(Event::Kind::CursorBlinkingChange));
      break;
    case 25: flag(mode::SHOW_CURSOR); break;
    case 1000:
      if (on) mode_ = (mode_ & ~mode::MOUSE_MODE) | mode::MOUSE_REPORT_CLICK;
      else mode_ &= ~mode::MOUSE_MODE;
      break;
    case 1002:
      if (on) mode_ = (mode_ & ~mode::MOUSE_MODE) | mode::MOUSE_DRAG;
      else mode_ &= ~mode::MOUSE_MODE;
      break;
    case 1003:
      if (on) mode_ = (mode_ & ~mode::MOUSE_MODE) | mode::MOUSE_MOTION;
      else mode_ &= ~mode::MOUSE_MODE;
      break;
    case 1004: flag(mode::FOCUS_IN_OUT); break;
    case 1005: flag(mode::UTF8_MOUSE); break;
    case 1006: flag(mode::SGR_MOUSE); break;
    case 1007: flag(mode::ALTERNATE_SCROLL); break;
    case 1042: flag(mode::URGENCY_HINTS); break;
    case 2004: flag(mode::BRACKETED_PASTE); break;
    case 47:
    case 1047:
    case 1049: {
      bool alt = has_mode(mode::ALT_SCREEN);
      if (on && !alt) {
        if (m == 1049) save_cursor_position();
        swap_alt();
        Cell b = blank();
        for (int l = 0; l < static_cast<int>(screen_lines()); ++l) grid_->reset_row(grid_->row(l), b);
        grid_->scroll_display(Scroll::bottom());
        inactive_grid_->scroll_display(Scroll::bottom());
      } else if (!on && alt) {
        swap_alt();
        if (m == 1049) restore_cursor_position();
      }
      break;
    }
    case 1048:
      if (on) save_cursor_position();
      else restore_cursor_position();
      break;
    default: break;
  }
}

void Term::set_private_mode(int m) { set_private(m, true); }
void Term::unset_private_mode(int m) { set_private(m, false); }

void Term::report_mode(int m, bool priv) {
  // 1 set, 2 reset, 0 not recognised.
  int state = 0;
  if (!priv) {
    if (m == 4) state = has_mode(mode::INSERT) ? 1 : 2;
    else if (m == 20) state = has_mode(mode::LINE_FEED_NEW_LINE) ? 1 : 2;
    write_back("\x1b[" + std::to_string(m) + ";" + std::to_string(state) + "$y");
    return;
  }
  auto st = [&](uint32_t f) { return has_mode(f) ? 1 : 2; };
  switch (m) {
    case 1: state = st(mode::APP_CURSOR); break;
    case 6: state = st(mode::ORIGIN); break;
    case 7: state = st(mode::LINE_WRAP); break;
    case 12: state = cursor_style().blinking ? 1 : 2; break;
    case 25: state = st(mode::SHOW_CURSOR); break;
    case 1000: state = st(mode::MOUSE_REPORT_CLICK); break;
    case 1002: state = st(mode::MOUSE_DRAG); break;
    case 1003: state = st(mode::MOUSE_MOTION); break;
    case 1004: state = st(mode::FOCUS_IN_OUT); break;
    case 1005: state = st(mode::UTF8_MOUSE); break;
    case 1006: state = st(mode::SGR_MOUSE); break;
    case 1007: state = st(mode::ALTERNATE_SCROLL); break;
    case 1042: state = st(mode::URGENCY_HINTS); break;
    case 47:
    case 1047:
    case 1049: state = st(mode::ALT_SCREEN); break;
    case 2004: state = st(mode::BRACKETED_PASTE); break;
    case 2026: state = 2; break;  // held updates end before a query is seen
    default: state = 0; break;
  }
  write_back("\x1b[?" + std::to_string(m) + ";" + std::to_string(state) + "$y");
}

void Term::set_keypad_application_mode() { mode_ |= mode::APP_KEYPAD; }
void Term::unset_keypad_application_mode() { mode_ &= ~mode::APP_KEYPAD; }

void Term::set_active_charset(int index) { cursor_.active_charset = std::clamp(index, 0, 3); }

void Term::configure_charset(int index, Charset charset) {
  cursor_.charsets[static_cast<std::size_t>(std::clamp(index, 0, 3))] = charset;
}

// ---------------------------------------------------------------- reports

void Term::identify_terminal(std::optional<char> intermediate) {
  if (!intermediate) write_back("\x1b[?62;22c");
  else if (*intermediate == '>') write_back("\x1b[>0;100;0c");
}

void Term::report_version() { write_back("\x1bP>|wendrix\x1b\\"); }

void Term::device_status(int arg, bool priv) {
  if (arg == 5 && !priv) {
    write_back("\x1b[0n");
  } else if (arg == 6) {
    int line = cursor_.point.line;
    if (has_mode(mode::ORIGIN)) line -= static_cast<int>(region_top_);
    write_back("\x1b[" + std::string(priv ? "?" : "") + std::to_string(line + 1) + ";" +
               std::to_string(cursor_.point.column + 1) + "R");
  }
}

void Term::text_area_size_pixels() {
  Event e;
  e.kind = Event::Kind::TextAreaSizeRequest;
  e.format = [](Rgb) { return std::string(); };
  emit(std::move(e));
}

void Term::text_area_size_chars() {
  write_back("\x1b[8;" + std::to_string(screen_lines()) + ";" + std::to_string(columns()) + "t");
}

void Term::set_title(std::optional<std::string> title) {
  title_ = title;
  if (title) {
    Event e;
    e.kind = Event::Kind::Title;
    e.text = *title;
    emit(std::move(e));
  } else {
    emit(Event::of(Event::Kind::ResetTitle));
  }
}

void Term::push_title() {
  if (title_stack_.size() >= MAX_TITLE_STACK) title_stack_.erase(title_stack_.begin());
  title_stack_.push_back(title_);
}

void Term::pop_title() {
  if (title_stack_.empty()) return;
  auto t = std::move(title_stack_.back());
  title_stack_.pop_back();
  set_title(std::move(t));
}

void Term::set_working_directory(std::string uri) {
  working_directory_ = uri;
  Event e;
  e.kind = Event::Kind::WorkingDirectory;
  e.text = std::move(uri);
  emit(std::move(e));
}

void Term::set_color(std::size_t index, Rgb rgb) {
  if (index < colors_.size()) colors_[index] = rgb;
}

void Term::reset_color(std::size_t index) {
  if (index < colors_.size()) colors_[index].reset();
}

void Term::dynamic_color_sequence(std::string prefix, std::size_t index, std::string terminator) {
  Event e;
  e.kind = Event::Kind::ColorRequest;
  e.index = index;
  e.format = [prefix, terminator](Rgb c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b]%s;rgb:%02x%02x/%02x%02x/%02x%02x", prefix.c_str(), c.r, c.r,
                  c.g, c.g, c.b, c.b);
    return std::string(buf) + terminator;
  };
  emit(std::move(e));
}

void Term::clipboard_store(char clipboard, std::string base64) {
  Event e;
  e.kind = Event::Kind::ClipboardStore;
  e.clipboard = clipboard;
  e.text = std::move(base64);
  emit(std::move(e));
}

void Term::clipboard_load(char clipboard, std::string terminator) {
  Event e;
  e.kind = Event::Kind::ClipboardLoad;
  e.clipboard = clipboard;
  e.format = [clipboard, terminator](Rgb) {
    return std::string("\x1b]52;") + clipboard + ";" + terminator;
  };
  emit(std::move(e));
}

// ---------------------------------------------------------------- resets

void Term::soft_reset() {
  mode_ &= ~(mode::INSERT | mode::ORIGIN | mode::APP_CURSOR | mode::APP_KEYPAD);
  mode_ |= mode::SHOW_CURSOR | mode::LINE_WRAP;
  region_top_ = 0;
  region_bottom_ = screen_lines();
  cursor_.tmpl = Cell{};
  cursor_.hyperlink.reset();
  cursor_.underline_color.reset();
  cursor_.charsets = {};
  cursor_.active_charset = 0;
  cursor_.input_needs_wrap = false;
  saved_cursor_[0] = saved_cursor_[1] = CursorState{};
}

void Term::reset_state() {
  if (has_mode(mode::ALT_SCREEN)) swap_alt();
  std::size_t cols = columns(), lines = screen_lines();
  grid_ = std::make_unique<Grid>(cols, lines, config_.scrolling_history);
  inactive_grid_ = std::make_unique<Grid>(cols, lines, 0);
  cursor_ = CursorState{};
  saved_cursor_[0] = saved_cursor_[1] = cursor_;
  mode_ = mode::SHOW_CURSOR | mode::LINE_WRAP | mode::ALTERNATE_SCROLL | mode::URGENCY_HINTS;
  region_top_ = 0;
  region_bottom_ = lines;
  reset_tabs();
  colors_ = {};
  cursor_style_.reset();
  title_stack_.clear();
  selection.reset();
  resize_history_ = 0;
  last_char_ = 0;
}

// ---------------------------------------------------------------- resize

void Term::reflow(std::vector<Row>& lines, std::size_t old_cols, std::size_t cols,
                  std::size_t& cursor_abs, std::size_t& cursor_col) {
  std::vector<Row> out;
  out.reserve(lines.size());
  std::size_t new_cursor_abs = 0, new_cursor_col = 0;
  Cell empty;
  std::size_t i = 0;
  while (i < lines.size()) {
    // One logical line: rows joined while they wrapped.
    std::size_t first = i;
    std::vector<Cell> cells;
    std::size_t cursor_off = SIZE_MAX;
    while (true) {
      Row& r = lines[i];
      std::size_t n = r.cells.size();
      if (r.wrapped && n > 0 && r.cells[n - 1].has(flags::LEADING_WIDE_CHAR_SPACER)) --n;
      if (i == cursor_abs) cursor_off = cells.size() + cursor_col;
      cells.insert(cells.end(), std::make_move_iterator(r.cells.begin()),
                   std::make_move_iterator(r.cells.begin() + static_cast<long>(n)));
      bool more = r.wrapped && i + 1 < lines.size();
      ++i;
      if (!more) break;
    }
    (void)first;
    std::size_t len = cells.size();
    while (len > 0 && cells[len - 1].is_empty()) --len;
    std::size_t need = len;
    if (cursor_off != SIZE_MAX) need = std::max(need, cursor_off + 1);
    // Split into rows of the new width.
    std::size_t start_row = out.size();
    std::size_t pos = 0;
    std::vector<std::size_t> offsets;  // logical offset at the start of each new row
    do {
      Row row;
      row.cells.reserve(cols);
      offsets.push_back(pos);
      while (row.cells.size() < cols && pos < need) {
        Cell c = pos < len ? cells[pos] : empty;
        bool wide = c.has(flags::WIDE_CHAR);
        if (wide && cols < 2) {
          // No room for a wide character at all: it is dropped.
          row.cells.push_back(empty);
          pos += pos + 1 < len && cells[pos + 1].has(flags::WIDE_CHAR_SPACER) ? 2 : 1;
          continue;
        }
        if (wide && row.cells.size() + 2 > cols) {
          if (cols >= 2) {
            Cell lead = empty;
            lead.flags = flags::LEADING_WIDE_CHAR_SPACER;
            row.cells.push_back(lead);
          }
          break;
        }
        row.cells.push_back(std::move(c));
        ++pos;
        if (wide && pos < len) {
          row.cells.push_back(std::move(cells[pos]));
          ++pos;
        }
      }
      bool more = pos < need;
      row.wrapped = more;
      row.cells.resize(cols, empty);
      out.push_back(std::move(row));
      if (cols < 2 && !more) break;
    } while (pos < need);
    if (cursor_off != SIZE_MAX) {
      std::size_t k = 0;
      while (k + 1 < offsets.size() && offsets[k + 1] <= cursor_off) ++k;
      new_cursor_abs = start_row + k;
      new_cursor_col = std::min(cursor_off - offsets[k], cols - 1);
    }
  }
  (void)old_cols;
  lines = std::move(out);
  cursor_abs = new_cursor_abs;
  cursor_col = new_cursor_col;
}

void Term::resize(std::size_t cols, std::size_t lines) {
  cols = std::max<std::size_t>(cols, 1);
  lines = std::max<std::size_t>(lines, 1);
  std::size_t old_cols = columns(), old_lines = screen_lines();
  if (cols == old_cols && lines == old_lines) return;
  selection.reset();
  bool alt = has_mode(mode::ALT_SCREEN);

  auto resize_grid = [&](Grid& g, CursorState& cur, bool primary, bool do_reflow) {
    std::size_t g_lines = g.screen_lines();
    std::size_t g_cols = g.columns();
    std::size_t hist = g.history_size();
    std::vector<Row> all = g.take_lines();
    std::size_t cursor_abs = hist + static_cast<std::size_t>(std::max(cur.point.line, 0));
    std::size_t cursor_col = cur.point.column;
    std::size_t screen = g_lines;

    // Height first: drop lines below the cursor, then push into the
    // scrollback; growing takes back what a shrink pushed.
    if (lines < screen) {
      std::size_t need = screen - lines;
      std::size_t below = all.size() - 1 - cursor_abs;
      std::size_t del = std::min(below, need);
      all.resize(all.size() - del);
      need -= del;
      if (need > 0) {
        if (primary) {
          resize_history_ += need;
        } else {
          // Without a scrollback the top lines are lost.
          std::size_t drop = std::min(need, cursor_abs);
          all.erase(all.begin(), all.begin() + static_cast<long>(drop));
          cursor_abs -= drop;
        }
      }
      screen = lines;
    } else if (lines > screen) {
      std::size_t need = lines - screen;
      std::size_t hist_now = all.size() > screen ? all.size() - screen : 0;
      std::size_t take = primary ? std::min({need, resize_history_, hist_now}) : 0;
      if (primary) resize_history_ -= take;
      need -= take;
      Cell b;
      for (std::size_t k = 0; k < need; ++k) {
        Row r;
        r.cells.assign(g_cols, b);
        all.push_back(std::move(r));
      }
      screen = lines;
    }

    std::size_t hist_before_reflow = all.size() > screen ? all.size() - screen : 0;
    if (cols != g_cols) {
      if (do_reflow) {
        std::size_t before = all.size();
        reflow(all, g_cols, cols, cursor_abs, cursor_col);
        // Blank lines at the bottom absorb growth before the scrollback does.
        while (all.size() > before && all.size() > cursor_abs + 1) {
          bool blank_row = std::all_of(all.back().cells.begin(), all.back().cells.end(),
                                       [](const Cell& c) { return c.is_empty(); });
          if (!blank_row) break;
          all.pop_back();
        }
        Cell b;
        while (all.size() < before && all.size() < screen) {
          Row r;
          r.cells.assign(cols, b);
          all.push_back(std::move(r));
        }
      } else {
        Cell b;
        for (auto& r : all) {
          r.cells.resize(cols, b);
          if (r.cells.back().has(flags::WIDE_CHAR)) {
            r.cells.back().flags &= static_cast<uint16_t>(~flags::WIDE_CHAR);
            r.cells.back().c = U' ';
          }
          if (r.cells.front().has(flags::WIDE_CHAR_SPACER)) r.cells.front().c = U' ';
        }
        cursor_col = std::min(cursor_col, cols - 1);
      }
    }
    while (all.size() < screen) {
      Row r;
      r.cells.assign(cols, Cell{});
      all.push_back(std::move(r));
    }
    std::size_t total = all.size();
    g.put_lines(std::move(all), cols, screen);
    std::size_t new_hist = g.history_size();
    if (primary) {
      // Rows that a reflow moved into or out of the scrollback count as
      // moved by the resize, so growing later brings them back.
      long moved = static_cast<long>(resize_history_) + static_cast<long>(new_hist) -
                   static_cast<long>(hist_before_reflow);
      resize_history_ = static_cast<std::size_t>(std::clamp<long>(moved, 0, static_cast<long>(new_hist)));
    }
    std::size_t dropped = total - g.total_lines();
    long line = static_cast<long>(cursor_abs) - static_cast<long>(dropped) - static_cast<long>(new_hist);
    cur.point.line = static_cast<int>(std::clamp<long>(line, 0, static_cast<long>(screen) - 1));
    cur.point.column = std::min(cursor_col, cols - 1);
    if (cur.point.column < cursor_col) cur.input_needs_wrap = false;
  };

  Grid& primary = alt ? *inactive_grid_ : *grid_;
  Grid& alternate = alt ? *grid_ : *inactive_grid_;
  CursorState& primary_cursor = alt ? saved_cursor_[0] : cursor_;
  CursorState& alt_cursor = alt ? cursor_ : saved_cursor_[1];
  resize_grid(primary, primary_cursor, true, true);
  resize_grid(alternate, alt_cursor, false, false);
  if (alt) {
    // The alternate cursor's own saved copy stays in range.
    saved_cursor_[1].point.line = std::min(saved_cursor_[1].point.line, static_cast<int>(lines) - 1);
    saved_cursor_[1].point.column = std::min(saved_cursor_[1].point.column, cols - 1);
  } else {
    saved_cursor_[0].point.line = std::min(saved_cursor_[0].point.line, static_cast<int>(lines) - 1);
    saved_cursor_[0].point.column = std::min(saved_cursor_[0].point.column, cols - 1);
  }
  region_top_ = 0;
  region_bottom_ = lines;
  std::vector<bool> old = tabs_;
  reset_tabs();
  for (std::size_t c = 0; c < std::min(old.size(), tabs_.size()); ++c) tabs_[c] = old[c];
}

// ---------------------------------------------------------------- text out

std::string Term::bounds_to_string(Point start, Point end) const {
  const Grid& g = *grid_;
  std::string out;
  int top = -static_cast<int>(g.history_size());
  int bottom = static_cast<int>(g.screen_lines()) - 1;
  start.line = std::max(start.line, top);
  end.line = std::min(end.line, bottom);
  for (int line = start.line; line <= end.line; ++line) {
    const Row& row = g.row(line);
    std::size_t from = line == start.line ? start.column : 0;
    std::size_t to = line == end.line ? std::min(end.column, g.columns() - 1) : g.columns() - 1;
    std::string text;
    for (std::size_t c = from; c <= to && c < row.cells.size(); ++c) {
      const Cell& cell = row.cells[c];
      if (cell.has(flags::SPACERS)) continue;
      util::utf8::append(text, cell.c == 0 ? U' ' : cell.c);
      if (auto* zw = cell.zerowidth())
        for (char32_t z : *zw) util::utf8::append(text, z);
    }
    bool continues = row.wrapped && line != end.line;
    if (!continues) rtrim(text);
    out += text;
    if (!continues && line != end.line) out.push_back('\n');
  }
  return out;
}

std::optional<std::string> Term::selection_to_string() const {
  if (!selection) return std::nullopt;
  auto r = selection->to_range(*this);
  if (!r) return std::nullopt;
  return bounds_to_string(r->start, r->end);
}

Point Term::semantic_search_left(Point p) const {
  const Grid& g = *grid_;
  int top = -static_cast<int>(g.history_size());
  auto is_sep = [&](const Cell& c) {
    return config_.semantic_escape_chars.find(c.c) != std::u32string::npos;
  };
  if (is_sep(g.cell(p.line, p.column))) return p;
  while (true) {
    Point prev = p;
    if (prev.column > 0) {
      prev.column -= 1;
    } else {
      if (prev.line <= top || !g.row(prev.line - 1).wrapped) break;
      prev.line -= 1;
      prev.column = g.columns() - 1;
    }
    const Cell& c = g.cell(prev.line, prev.column);
    if (!c.has(flags::SPACERS) && is_sep(c)) break;
    p = prev;
  }
  return p;
}

Point Term::semantic_search_right(Point p) const {
  const Grid& g = *grid_;
  int bottom = static_cast<int>(g.screen_lines()) - 1;
  auto is_sep = [&](const Cell& c) {
    return config_.semantic_escape_chars.find(c.c) != std::u32string::npos;
  };
  if (is_sep(g.cell(p.line, p.column))) return p;
  while (true) {
    Point next = p;
    if (next.column + 1 < g.columns()) {
      next.column += 1;
    } else {
      if (next.line >= bottom || !g.row(next.line).wrapped) break;
      next.line += 1;
      next.column = 0;
    }
    const Cell& c = g.cell(next.line, next.column);
    if (!c.has(flags::SPACERS) && is_sep(c)) break;
    p = next;
  }
  return p;
}

Point Term::line_search_left(Point p) const {
  const Grid& g = *grid_;
  int top = -static_cast<int>(g.history_size());
  while (p.line > top && g.row(p.line - 1).wrapped) p.line -= 1;
  p.column = 0;
  return p;
}

Point Term::line_search_right(Point p) const {
  const Grid& g = *grid_;
  int bottom = static_cast<int>(g.screen_lines()) - 1;
  while (p.line < bottom && g.row(p.line).wrapped) p.line += 1;
  p.column = g.columns() - 1;
  return p;
}

std::string grid_to_text(const Term& term, uint16_t cols, uint16_t rows) {
  const Grid& g = term.grid();
  std::size_t offset = g.display_offset();
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) {
    std::string line;
    // View row r shows grid line r - offset.
    int gl = static_cast<int>(r) - static_cast<int>(offset);
    if (r < g.screen_lines()) {
      const Row& row = g.row(gl);
      std::size_t n = std::min<std::size_t>(cols, row.cells.size());
      for (std::size_t c = 0; c < n; ++c) {
        const Cell& cell = row.cells[c];
        util::utf8::append(line, cell.c == 0 ? U' ' : cell.c);
        if (auto* zw = cell.zerowidth())
          for (char32_t z : *zw) util::utf8::append(line, z);
      }
      for (std::size_t c = n; c < cols; ++c) line.push_back(' ');
    }
    rtrim(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (r > 0) out.push_back('\n');
    out += line;
  }
  return out;
}

}  // namespace term
