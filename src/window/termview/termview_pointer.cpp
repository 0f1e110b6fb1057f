// The pointer over a terminal: the cell under it, links (OSC 8 and found in
// the text, also across wrapped rows), the caret click and the icon rules.
#include <algorithm>
#include <cmath>

#include "termview/termview.hpp"
#include "term/term.hpp"
#include "util/utf8.hpp"

namespace termview {

namespace {

constexpr float TINY = 1.1920929e-7f;

bool white(char32_t c) { return c == 0 || util::utf8::is_space(c); }
bool box_drawing(char32_t c) { return c >= 0x2500 && c <= 0x257F; }

bool vertical_bar(char32_t c) {
  switch (c) {
    case 0x2502: case 0x2503: case 0x2506: case 0x2507: case 0x250A: case 0x250B: case 0x254E: case 0x254F:
    case 0x2551:
      return true;
    default:
      return false;
  }
}

char32_t shown_char(const PaintedCell& cell) {
  switch (cell.glyph.kind) {
    case PaintedGlyph::Kind::Spacer: return U' ';
    case PaintedGlyph::Kind::Char: return cell.glyph.ch;
    case PaintedGlyph::Kind::Cluster: {
      const std::string_view t = cell.glyph.cluster_text();
      std::size_t i = 0;
      return t.empty() ? U' ' : util::utf8::next(t, i);
    }
  }
  return U' ';
}

bool is_role_marker(std::string_view uri) { return uri == "wendrix-role:assistant" || uri == "wendrix-role:user"; }

bool line_exists(const term::Grid& g, int line) {
  return line >= -int(g.history_size()) && line < int(g.screen_lines());
}

std::size_t run_cells(const std::vector<LinkRun>& runs) {
  std::size_t n = 0;
  for (const auto& r : runs) n += r.len;
  return n;
}

std::optional<ResolvedLink> osc8_link(const term::Term& term, const PointerCell& at,
                                      const std::optional<std::filesystem::path>& workdir) {
  const term::Grid& g = term.grid();
  if (!line_exists(g, at.line) || at.column >= g.columns()) return std::nullopt;
  const term::Hyperlink* link = g.cell(at.line, at.column).hyperlink();
  if (!link || is_role_marker(link->uri)) return std::nullopt;
  auto target = links::from_osc8(link->uri, workdir);
  if (!target) return std::nullopt;
  const int offset = int(g.display_offset());
  const int first_visible = -offset, last_visible = int(g.screen_lines()) - 1 - offset;
  auto row_has_uri = [&](int line) {
    const term::Row& row = g.row(line);
    for (std::size_t c = 0; c < g.columns() && c < row.cells.size(); ++c) {
      const term::Hyperlink* h = row.cells[c].hyperlink();
      if (h && h->uri == link->uri) return true;
    }
    return false;
  };
  int top = at.line, bottom = at.line;
  while (top - 1 >= first_visible && row_has_uri(top - 1)) --top;
  while (bottom + 1 <= last_visible && row_has_uri(bottom + 1)) ++bottom;
  std::vector<term::Point> cells;
  for (int line = first_visible; line <= last_visible; ++line) {
    if (!line_exists(g, line)) continue;
    const term::Row& row = g.row(line);
    for (std::size_t c = 0; c < g.columns() && c < row.cells.size(); ++c) {
      const term::Cell& cell = row.cells[c];
      const term::Hyperlink* h = cell.hyperlink();
      if (!h || cell.has(term::flags::SPACERS) || white(cell.c)) continue;
      if (h->id == link->id || (line >= top && line <= bottom && h->uri == link->uri))
        cells.push_back(term::Point{line, c});
    }
  }
  auto runs = link_runs(cells, std::size_t(offset));
  if (runs.empty()) return std::nullopt;
  return ResolvedLink{*target, std::move(runs)};
}

}  // namespace

std::optional<PointerCell> pointer_cell(window_frame::Vec2 body_min, CellMetrics cell, std::uint16_t cols,
                                        std::uint16_t rows, std::size_t display_offset, window_frame::Vec2 p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(cell.width > 0) || !(cell.height > 0)) return std::nullopt;
  const std::size_t C = std::max<std::uint16_t>(cols, 1), R = std::max<std::uint16_t>(rows, 1);
  const float x = std::clamp(p.x - (body_min.x + 8), 0.0f, std::max(cell.width * float(C) - TINY, 0.0f));
  const float y = std::clamp(p.y - (body_min.y + 6), 0.0f, std::max(cell.height * float(R) - TINY, 0.0f));
  PointerCell out;
  const float fx = x / cell.width;
  out.column = std::min(std::size_t(std::floor(fx)), C - 1);
  out.view_row = std::min(std::size_t(std::floor(y / cell.height)), R - 1);
  out.line = int(out.view_row) - int(display_offset);
  out.side = fx - std::floor(fx) >= 0.5f ? term::Side::Right : term::Side::Left;
  return out;
}

std::vector<LinkRun> link_runs(const std::vector<term::Point>& cells, std::size_t display_offset) {
  std::vector<LinkRun> runs;
  for (const auto& p : cells) {
    const long row = long(p.line) + long(display_offset);
    if (row < 0) continue;
    if (!runs.empty() && runs.back().row == std::size_t(row) && p.column == runs.back().col + runs.back().len) {
      ++runs.back().len;
    } else {
      runs.push_back(LinkRun{std::size_t(row), p.column, 1});
    }
  }
  return runs;
}

std::optional<ResolvedLink> resolve_scan(const Scan& scan, std::size_t line_offset,
                                         const std::optional<std::filesystem::path>& workdir) {
  if (!scan.hover) return std::nullopt;
  auto found = links::link_at(scan.text, *scan.hover, workdir);
  if (!found) return std::nullopt;
  const std::size_t end = std::min(found->end, scan.cells.size());
  const std::size_t start = std::min(found->start, end);
  auto runs = link_runs(std::vector<term::Point>(scan.cells.begin() + long(start), scan.cells.begin() + long(end)),
                        line_offset);
  if (runs.empty()) return std::nullopt;
  return ResolvedLink{std::move(found->target), std::move(runs)};
}

std::optional<ResolvedLink> hovered_link(const term::Term& term, const PointerCell& at,
                                         const std::optional<std::filesystem::path>& workdir) {
  if (auto osc = osc8_link(term, at, workdir)) return osc;
  const term::Grid& g = term.grid();
  if (!line_exists(g, at.line)) return std::nullopt;
  const std::size_t offset = g.display_offset();
  constexpr std::size_t MAX_ROWS = 8;

  // The pointer's row and the rows of the same paragraph around it.
  std::vector<Scan> rows{scan_row(term, at.line, at.column, at.line)};
  std::size_t pointer_index = 0;
  auto blank = [](const std::u32string& t) { return std::all_of(t.begin(), t.end(), white); };
  for (int line = at.line - 1; rows.size() < MAX_ROWS && line_exists(g, line); --line) {
    Scan s = scan_row(term, line, 0, INT32_MIN);
    if (blank(s.text) || hanging_indent_len(s.text) > hanging_indent_len(rows.front().text)) break;
    rows.insert(rows.begin(), std::move(s));
    ++pointer_index;
  }
  for (int line = at.line + 1; rows.size() < MAX_ROWS && line < int(g.screen_lines()); ++line) {
    Scan s = scan_row(term, line, 0, INT32_MIN);
    if (blank(s.text) || hanging_indent_len(s.text) < hanging_indent_len(rows.back().text)) break;
    rows.push_back(std::move(s));
  }

  auto single = resolve_scan(rows[pointer_index], offset, workdir);
  const bool has_separator = std::any_of(rows.begin(), rows.end(), [](const Scan& s) {
    return s.text.find_first_of(U"/:\\") != std::u32string::npos;
  });
  if (rows.size() < 2 || !has_separator) return single;

  for (int attempt = 1; attempt <= 2; ++attempt) {
    Scan joined;
    // The kept part of each row: [start, end) of its characters.
    std::vector<std::array<std::size_t, 2>> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::u32string& t = rows[i].text;
      const std::size_t start = i == 0 ? 0 : hanging_indent_len(t);
      std::size_t end = content_end(t);
      if (attempt == 2 && end > start) {
        // Right-aligned text after a wide gap is left out.
        for (std::size_t j = end; j > start + 1; --j) {
          if (white(t[j - 1]) && white(t[j - 2])) {
            std::size_t run = j - 2;
            while (run > start && white(t[run - 1])) --run;
            end = run;
            break;
          }
        }
      }
      end = std::max(end, start);
      kept.push_back({start, end});
      if (i == pointer_index && rows[i].hover && *rows[i].hover >= start && *rows[i].hover < end)
        joined.hover = joined.text.size() + (*rows[i].hover - start);
      joined.text.append(t, start, end - start);
      joined.cells.insert(joined.cells.end(), rows[i].cells.begin() + long(start), rows[i].cells.begin() + long(end));
    }
    auto result = resolve_scan(joined, offset, workdir);
    if (!result) continue;
    if (result->target.kind == links::LinkTarget::Kind::Url) {
      // The row where the URL begins must end in its start, cut by the wrap.
      const int first_line = result->runs.front().row - int(offset);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].cells.empty() || rows[i].cells.front().line != first_line) continue;
        const std::u32string_view t(rows[i].text);
        const std::u32string_view row_part = t.substr(0, kept[i][1]);
        auto prefix = links::last_http_prefix(row_part);
        if (prefix) {
          const std::u32string_view start_text = row_part.substr(*prefix);
          const auto at_joined = joined.text.find(start_text);
          if (at_joined != std::u32string::npos &&
              links::url_join_allowed(start_text, std::u32string_view(joined.text).substr(at_joined)) &&
              result->runs.size() > 1)
            return result;
        }
        break;
      }
      continue;
    }
    if (!single || run_cells(result->runs) > run_cells(single->runs)) return result;
  }
  return single;
}

float link_underline_thickness(float cell_height) { return std::clamp(cell_height * 0.09f, 1.0f, 2.0f); }

std::vector<window_frame::RectF> link_underline_rects(window_frame::RectF body, std::size_t lead_rows,
                                                      const std::vector<LinkRun>& runs, CellMetrics cell,
                                                      float scroll_offset) {
  const float t = link_underline_thickness(cell.height);
  std::vector<window_frame::RectF> out;
  for (const auto& r : runs) {
    const float x = body.min.x + 8 + cell.width * float(r.col);
    const float y = body.min.y + 6 + cell.height * float(r.row + lead_rows) + scroll_offset + cell.height - t;
    out.push_back({{x, y}, {x + cell.width * float(r.len), y + t}});
  }
  return out;
}

std::string caret_click_bytes(const std::vector<CaretCell>& row, std::size_t cols, std::size_t clicked_col,
                              std::size_t cursor_col, TermModes modes) {
  const std::size_t n = std::min(row.size(), cols);
  std::size_t end = 0;
  for (std::size_t c = 0; c < n; ++c)
    if (!row[c].spacer && !white(row[c].ch)) end = c + 1;
  std::size_t prompt = 0;
  if (n > 0 && !row[0].spacer && !white(row[0].ch)) {
    const std::size_t next = (n > 1 && row[1].spacer) ? 2 : 1;
    if (next < n && white(row[next].ch) && !row[next].spacer) prompt = next + 1;
  }
  std::size_t target = std::min(end, clicked_col);
  if (target < prompt && cursor_col >= prompt) target = prompt;
  std::string bytes;
  if (target == cursor_col) return bytes;
  const std::size_t lo = std::min(target, cursor_col), hi = std::max(target, cursor_col);
  std::size_t k = 0;
  for (std::size_t c = lo; c < hi; ++c) k += (c >= n || !row[c].spacer) ? 1 : 0;
  k = std::min(k, CARET_PRESS_CAP);
  const std::string_view key = target < cursor_col ? "Left" : "Right";
  for (std::size_t i = 0; i < k; ++i) push_key(bytes, key, window_frame::Modifiers{}, modes);
  return bytes;
}

bool text_character(char32_t c) { return !white(c) && !box_drawing(c) && !(c >= 0x2580 && c <= 0x259F); }

bool over_text(const PaintedRow& row, std::size_t col) {
  if (col >= row.size()) return false;
  if (text_character(shown_char(row[col]))) return true;
  std::optional<std::size_t> left, right;
  for (std::size_t c = col; c-- > 0;)
    if (text_character(shown_char(row[c]))) {
      left = c;
      break;
    }
  for (std::size_t c = col + 1; c < row.size(); ++c)
    if (text_character(shown_char(row[c]))) {
      right = c;
      break;
    }
  return left && right && *right - *left <= 3;
}

std::optional<InputArea> input_area(const std::vector<PaintedRow>& rows, std::size_t cursor_row,
                                    std::size_t cursor_col) {
  if (cursor_row >= rows.size()) return std::nullopt;
  const PaintedRow& row = rows[cursor_row];
  auto meaningful = [](const PaintedRow& r) {
    return std::any_of(r.begin(), r.end(), [](const PaintedCell& c) {
      const char32_t ch = shown_char(c);
      return !white(ch) && !box_drawing(ch);
    });
  };
  if (!meaningful(row)) return std::nullopt;
  std::optional<std::size_t> left, right;
  for (std::size_t c = 0; c < cursor_col && c < row.size(); ++c)
    if (vertical_bar(shown_char(row[c]))) {
      left = c;
      break;
    }
  for (std::size_t c = row.size(); c-- > cursor_col + 2;)
    if (vertical_bar(shown_char(row[c]))) {
      right = c;
      break;
    }
  InputArea a;
  a.first_row = a.last_row = cursor_row;
  if (left && right && *left + 1 < *right) {
    a.first_col = *left + 1;
    a.last_col = *right - 1;
    auto framed = [&](std::size_t r) {
      return rows[r].size() > *right && vertical_bar(shown_char(rows[r][*left])) &&
             vertical_bar(shown_char(rows[r][*right]));
    };
    while (a.first_row > 0 && framed(a.first_row - 1)) --a.first_row;
    while (a.last_row + 1 < rows.size() && framed(a.last_row + 1)) ++a.last_row;
    return a;
  }
  a.first_col = 0;
  a.last_col = row.empty() ? 0 : row.size() - 1;
  while (a.first_row > 0 && meaningful(rows[a.first_row - 1])) --a.first_row;
  while (a.last_row + 1 < rows.size() && meaningful(rows[a.last_row + 1])) ++a.last_row;
  return a;
}

}  // namespace termview
