#include "termview/termview.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/redact.hpp"
#include "termview/glyph_renderer.hpp"
#include "panes/pane.hpp"
#include "frame/stall.hpp"
#include "storage.hpp"
#include "term/term.hpp"
#include "term/width.hpp"
#include "theme/fonts.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace termview {

// ---- settings ------------------------------------------------------------

std::uint8_t cursor_style_value(std::string_view word) {
  if (word == "bar") return 1;
  if (word == "underline") return 2;
  return 0;
}

void load_view_prefs(const std::filesystem::path& pref_file) {
  auto flag = [&](std::string_view key, std::atomic<bool>& into) {
    auto v = storage::load_ui_pref(pref_file, key);
    if (v && v->is_boolean()) into.store(v->get<bool>());
  };
  flag("wendrix.scroll-selected-terminal-only", SCROLL_SELECTED_ONLY);
  flag("wendrix.scroll-chain-terminal-to-grid", SCROLL_CHAIN_TO_GRID);
  if (auto v = storage::load_ui_pref(pref_file, "wendrix.terminal-cursor-style"))
    TERMINAL_CURSOR_STYLE.store(cursor_style_value(v->is_string() ? v->get<std::string>() : std::string()));
  flag("wendrix.terminal-cursor-blink", TERMINAL_CURSOR_BLINK);
  auto tidy = storage::load_ui_pref(pref_file, "wendrix.terminal-copy-tidy");
  TERMINAL_COPY_TIDY.store(tidy && tidy->is_boolean() ? tidy->get<bool>() : true);
  flag("wendrix.terminal-click-caret", TERMINAL_CLICK_CARET);
}

bool plain_painter_value(const char* value) {
  return value && util::utf8::valid(value) && std::strcmp(value, "flat") == 0;
}

bool plain_painter_flag() {
  static const bool flag = plain_painter_value(std::getenv("WENDRIX_RENDERER"));
  return flag;
}

// ---- colours -------------------------------------------------------------

Color premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return Color{};
  if (a == 255) return Color{r, g, b, 255};
  const float f = float(a) / 255.0f;
  auto m = [f](std::uint8_t v) { return std::uint8_t(std::min(std::floor(f * float(v) + 0.5f), 255.0f)); };
  return Color{m(r), m(g), m(b), a};
}

Color unmultiply(Color c) {
  if (c.a == 0 || c.a == 255) return c;
  const float f = 255.0f / float(c.a);
  auto u = [f](std::uint8_t v) { return std::uint8_t(std::min(std::floor(float(v) * f + 0.5f), 255.0f)); };
  return Color{u(c.r), u(c.g), u(c.b), c.a};
}

namespace {

Color opaque(term::Rgb c) { return Color{c.r, c.g, c.b, 255}; }
std::uint32_t rgb_value(Color c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }
core::companion::frames::Rgb rgb_of(Color c) {
  Color u = unmultiply(c);
  return {u.r, u.g, u.b};
}

constexpr std::size_t MAX_ZEROWIDTH = 16;
constexpr std::size_t MAX_CLUSTER_CELLS = 32;

// Bold shows the bright variant of the eight base colours and of the
// default foreground.
term::Color brighten(term::Color c) {
  using namespace term;
  if (c.kind == ColorKind::Named) {
    uint16_t i = c.named_index();
    if (i <= 7) return term::Color::named(uint16_t(i + 8));
    if (i == named::FOREGROUND) return term::Color::named(named::BRIGHT_FOREGROUND);
    if (i >= named::DIM_BLACK && i <= named::DIM_WHITE) return term::Color::named(uint16_t(i - named::DIM_BLACK));
    if (i == named::DIM_FOREGROUND) return term::Color::named(named::FOREGROUND);
  } else if (c.kind == ColorKind::Indexed && c.index() <= 7) {
    return term::Color::indexed(uint8_t(c.index() + 8));
  }
  return c;
}

// floor((t x ta + c x (255 - ta)) / 255) per channel of `base`, with the
// tint's straight channels; the base's alpha stays.
Color blend_over(Color base, Color tint) {
  const Color t = unmultiply(tint);
  const unsigned ta = tint.a;
  auto mix = [ta](std::uint8_t tv, std::uint8_t bv) { return std::uint8_t((tv * ta + bv * (255u - ta)) / 255u); };
  return Color{mix(t.r, base.r), mix(t.g, base.g), mix(t.b, base.b), base.a};
}

}  // namespace

void PaintedGlyph::append_to(std::string& out) const {
  if (kind == Kind::Char) util::utf8::append(out, ch);
  else if (kind == Kind::Cluster) out += cluster_text();
}

PaintedGlyph painted_glyph(const term::Cell& cell) {
  if (cell.has(term::flags::SPACERS)) return PaintedGlyph::spacer();
  const char32_t base = cell.c == 0 ? U' ' : cell.c;
  if (const auto* zw = cell.zerowidth()) {
    std::string text;
    util::utf8::append(text, base);
    for (std::size_t i = 0; i < zw->size() && i < MAX_ZEROWIDTH; ++i) util::utf8::append(text, (*zw)[i]);
    return PaintedGlyph::cluster_of(std::move(text));
  }
  return PaintedGlyph::character(base);
}

Color dim_color(Color c) {
  if (c.a == 0) return Color{};
  const Color u = unmultiply(c);
  auto d = [](std::uint8_t v) { return std::uint8_t((unsigned(v) * 43692u) >> 16); };
  if (c.a == 255) return Color{d(u.r), d(u.g), d(u.b), 255};
  return premultiply(d(u.r), d(u.g), d(u.b), c.a);
}

Color resolve_color(term::Color color, const theme::RuntimePalette& palette, Color terminal_bg,
                    const DynamicColors& dynamic) {
  using namespace term;
  switch (color.kind) {
    case ColorKind::Spec: return opaque(color.rgb());
    case ColorKind::Indexed: {
      const uint8_t i = color.index();
      if (dynamic[i]) return opaque(*dynamic[i]);
      if (i < 16) return palette.terminal_ansi[i];
      if (i >= 232) {
        auto v = std::uint8_t(8 + 10 * (i - 232));
        return Color{v, v, v, 255};
      }
      static constexpr std::uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
      const int n = i - 16;
      return Color{levels[n / 36], levels[(n / 6) % 6], levels[n % 6], 255};
    }
    case ColorKind::Named: break;
  }
  const uint16_t k = color.named_index();
  if (k < dynamic.size() && dynamic[k]) return opaque(*dynamic[k]);
  if (k < 16) return palette.terminal_ansi[k];
  switch (k) {
    case named::FOREGROUND:
    case named::BRIGHT_FOREGROUND: return palette.text;
    case named::BACKGROUND: return terminal_bg;
    case named::CURSOR: return palette.accent;
    case named::DIM_FOREGROUND:
      return dim_color(resolve_color(term::Color::named(named::FOREGROUND), palette, terminal_bg, dynamic));
    default: break;
  }
  if (k >= named::DIM_BLACK && k <= named::DIM_WHITE)
    return dim_color(resolve_color(term::Color::named(uint16_t(k - named::DIM_BLACK)), palette, terminal_bg, dynamic));
  return palette.text;
}

bool near_colors(Color a, Color b) {
  const Color x = unmultiply(a), y = unmultiply(b);
  const int d[3] = {int(x.r) - int(y.r), int(x.g) - int(y.g), int(x.b) - int(y.b)};
  const int hi = std::max({d[0], d[1], d[2]}), lo = std::min({d[0], d[1], d[2]});
  return hi - lo <= 14 && std::max(std::abs(hi), std::abs(lo)) <= 80;
}

BgKey bg_key(term::Color color, const DynamicColors& dynamic) {
  switch (color.kind) {
    case term::ColorKind::Spec: return {BgKey::Kind::Direct, rgb_value(opaque(color.rgb()))};
    case term::ColorKind::Indexed:
      if (const auto& own = dynamic[color.index()]) return {BgKey::Kind::Direct, rgb_value(opaque(*own))};
      return {BgKey::Kind::Indexed, color.index()};
    case term::ColorKind::Named: break;
  }
  return {BgKey::Kind::Named, color.named_index()};
}

CellPaint resolve_cell_paint(const term::Cell& cell, const theme::RuntimePalette& palette, Color terminal_bg,
                             std::uint8_t content_alpha, const std::optional<Fill>& fill,
                             const DynamicColors& dynamic, bool selected, Color selection_fg, Color selection_bg,
                             bool role_tint) {
  using namespace term;
  term::Color fg = cell.fg, bg = cell.bg;
  if (cell.has(flags::INVERSE)) std::swap(fg, bg);
  if (cell.has(flags::BOLD)) fg = brighten(fg);
  CellPaint p;
  p.fg = resolve_color(fg, palette, terminal_bg, dynamic);
  const Color resolved_bg = resolve_color(bg, palette, terminal_bg, dynamic);
  bool default_alpha = bg.is_named(named::BACKGROUND);
  if (!default_alpha && fill) {
    default_alpha = bg_key(bg, dynamic) == fill->key || near_colors(resolved_bg, fill->rgb);
  }
  const std::uint8_t alpha = default_alpha ? terminal_bg.a : content_alpha;
  if (resolved_bg.a == alpha) {
    p.bg = resolved_bg;  // already at that alpha (the default background)
  } else {
    const Color straight_bg = unmultiply(resolved_bg);
    p.bg = premultiply(straight_bg.r, straight_bg.g, straight_bg.b, alpha);
  }
  if (cell.has(flags::DIM)) p.fg = dim_color(p.fg);
  if (cell.has(flags::HIDDEN)) p.fg = p.bg;
  p.marks.strike = cell.has(flags::STRIKEOUT);
  if (cell.has(flags::ALL_UNDERLINES)) {
    auto own = cell.underline_color();
    p.marks.underline = own ? resolve_color(*own, palette, terminal_bg, dynamic) : p.fg;
  }
  if (selected) {
    if (p.marks.underline && *p.marks.underline == p.fg) p.marks.underline = selection_fg;
    p.fg = selection_fg;
    p.bg = selection_bg;
    return p;
  }
  if (role_tint) {
    if (const Hyperlink* link = cell.hyperlink()) {
      if (link->uri == "wendrix-role:assistant") p.bg = blend_over(p.bg, theme::role_tint_assistant());
      else if (link->uri == "wendrix-role:user") p.bg = blend_over(p.bg, theme::role_tint_user());
    }
  }
  return p;
}

// ---- clusters, widths and row edges --------------------------------------

namespace {

struct CodePoint {
  char32_t c;
  std::size_t at;  // byte offset
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              utf8proc_ssize_t(text.size() - i), &c);
    if (n <= 0) {
      c = 0xFFFD;
      n = 1;
    }
    out.push_back({char32_t(c), i});
    i += std::size_t(n);
  }
  return out;
}

// breaks[i]: an extended grapheme cluster boundary lies before code point i.
std::vector<bool> cluster_breaks(const std::vector<CodePoint>& cps) {
  std::vector<bool> breaks(cps.size(), true);
  utf8proc_int32_t state = 0;
  for (std::size_t i = 1; i < cps.size(); ++i)
    breaks[i] = utf8proc_grapheme_break_stateful(utf8proc_int32_t(cps[i - 1].c), utf8proc_int32_t(cps[i].c), &state);
  return breaks;
}

char32_t first_char(std::string_view text) {
  if (text.empty()) return 0;
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), utf8proc_ssize_t(text.size()), &c);
  return n > 0 ? char32_t(c) : char32_t(0xFFFD);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_border_bar(char32_t c) {
  switch (c) {
    case U'|': case 0x2502: case 0x2503: case 0x2506: case 0x250A: case 0x254E: case 0x254F:
    case 0x258C: case 0x258D: case 0x258E: case 0x258F: case 0x2590: case 0x2595: return true;
    default: return false;
  }
}

std::u32string_view rtrim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) util::utf8::append(out, c);
  return out;
}

void glyph_text(const PaintedGlyph& g, std::string& out) {
  out.clear();
  g.append_to(out);
}

bool starts_ascii(const PaintedGlyph& g) {
  if (g.kind == PaintedGlyph::Kind::Char) return g.ch < 128;
  const std::string_view t = g.cluster_text();
  return t.empty() || static_cast<unsigned char>(t[0]) < 128;
}

}  // namespace

bool extends_cluster(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos >= text.size()) return false;
  const auto cps = code_points(text);
  const auto breaks = cluster_breaks(cps);
  std::size_t at = 0;
  while (at < cps.size() && cps[at].at < pos) ++at;
  if (at == cps.size() || cps[at].at != pos || breaks[at]) return false;
  for (std::size_t i = at + 1; i < cps.size(); ++i)
    if (breaks[i]) return false;
  return true;
}

void cluster_row(PaintedRow& row, std::string& scratch) {
  const std::size_t n = row.size();
  auto spacer = [&](std::size_t j) { return row[j].glyph.kind == PaintedGlyph::Kind::Spacer; };
  auto next_non_spacer = [&](std::size_t from) {
    while (from < n && spacer(from)) ++from;
    return from;
  };
  std::string piece;
  std::size_t i = 0;
  while (i < n) {
    if (spacer(i)) {
      ++i;
      continue;
    }
    std::size_t k = next_non_spacer(i + 1);
    bool merged = false, loaded = false;
    std::size_t base = 0;
    while (k < n) {
      if (starts_ascii(row[k].glyph)) break;
      const std::size_t after = next_non_spacer(k + 1);
      if (after - i > MAX_CLUSTER_CELLS) break;
      if (!loaded) {
        glyph_text(row[i].glyph, scratch);
        base = scratch.size();
        loaded = true;
      }
      row[k].glyph.append_to(scratch);
      if (!extends_cluster(scratch, base)) {
        scratch.resize(base);
        break;
      }
      base = scratch.size();
      merged = true;
      k = after;
    }
    if (!merged) {
      i = k;
      continue;
    }
    row[i].glyph = PaintedGlyph::cluster_of(scratch);
    for (std::size_t j = i + 1; j < k; ++j) {
      if (spacer(j)) continue;
      const PaintedGlyph& g = row[j].glyph;
      bool joins = g.kind == PaintedGlyph::Kind::Cluster && g.cluster_text().empty();
      if (!joins) {
        piece = "a";
        util::utf8::append(piece, g.kind == PaintedGlyph::Kind::Char ? g.ch : first_char(g.cluster_text()));
        joins = extends_cluster(piece, 1);
      }
      if (joins) row[j].glyph = PaintedGlyph::spacer();
    }
    i = k;
  }
}

std::size_t display_width(std::string_view text) {
  const auto cps = code_points(text);
  const auto breaks = cluster_breaks(cps);
  std::size_t width = 0;
  for (std::size_t start = 0; start < cps.size();) {
    std::size_t end = start + 1;
    while (end < cps.size() && !breaks[end]) ++end;
    // One cluster: emoji sequences take two columns, CR LF one, otherwise
    // the sum of its characters.
    bool emoji_sequence = false;
    std::size_t regional = 0, sum = 0;
    for (std::size_t i = start; i < end; ++i) {
      const char32_t c = cps[i].c;
      if (c == 0x200D || c == 0xFE0F || c == 0x20E3) emoji_sequence = true;
      if (c >= 0x1F1E6 && c <= 0x1F1FF) ++regional;
      sum += c <= 0xA0 ? 1 : std::size_t(std::max(term::char_width(c), 0));
    }
    if (end - start == 2 && cps[start].c == U'\r' && cps[start + 1].c == U'\n') width += 1;
    else if ((emoji_sequence && sum > 0) || regional >= 2) width += 2;
    else width += sum;
    start = end;
  }
  return width;
}

std::size_t content_end(std::u32string_view chars) {
  std::size_t end = rtrim(chars).size();
  if (end == 0 || !is_border_bar(chars[end - 1])) return end;
  return rtrim(chars.substr(0, end - 1)).size();
}

std::size_t hanging_indent_len(std::u32string_view chars) {
  std::size_t i = 0;
  while (i < chars.size() && is_white_space(chars[i])) ++i;
  if (i < chars.size() && is_border_bar(chars[i])) {
    ++i;
    while (i < chars.size() && is_white_space(chars[i])) ++i;
  }
  return i;
}

Scan scan_row(const term::Term& term, int line, std::size_t pointer_col, int pointer_line) {
  Scan scan;
  const term::Grid& grid = term.grid();
  if (grid.columns() == 0 || line < -int(grid.history_size()) || line >= int(grid.screen_lines())) return scan;
  const term::Row& row = grid.row(line);
  for (std::size_t col = 0; col < row.cells.size(); ++col) {
    const term::Cell& cell = row.cells[col];
    const bool here = line == pointer_line && col == pointer_col;
    if (cell.has(term::flags::SPACERS)) {
      if (here) scan.hover = scan.text.empty() ? 0 : scan.text.size() - 1;
      continue;
    }
    if (here) scan.hover = scan.text.size();
    scan.text.push_back(cell.c == 0 ? U' ' : cell.c);
    scan.cells.push_back(term::Point{line, col});
  }
  return scan;
}

// ---- snapshots -----------------------------------------------------------

ViewColors ViewColors::current() {
  ViewColors v;
  v.palette = theme::palette();
  v.terminal_bg = theme::terminal_bg();
  v.content_alpha = theme::terminal_content_alpha();
  v.role_tint = theme::role_tint_enabled();
  v.search_hit = theme::terminal_search_hit();
  v.search_current = theme::terminal_search_current();
  return v;
}

namespace {

PaintedCell blank_cell(const ViewColors& colors) {
  return PaintedCell{PaintedGlyph{}, colors.palette.terminal_foreground, colors.terminal_bg, {}};
}

bool line_exists(const term::Grid& grid, int line) {
  return line >= -int(grid.history_size()) && line < int(grid.screen_lines());
}

// The program's fill: the dominant background of the visible cells when it
// covers enough of them.
std::optional<Fill> detect_fill(const term::Term& term, std::size_t C, std::size_t R, const ViewColors& colors) {
  const term::Grid& grid = term.grid();
  const std::size_t rows = std::min(R, grid.screen_lines());
  const std::size_t cols = std::min(C, grid.columns());
  if (rows == 0 || cols == 0) return std::nullopt;
  struct Entry {
    BgKey key;
    term::Color color;
    std::size_t count = 0;
  };
  std::vector<Entry> table;
  table.reserve(12);
  std::size_t named_bg = 0;
  const auto& dynamic = term.colors();
  const int offset = int(grid.display_offset());
  for (std::size_t r = 0; r < rows; ++r) {
    const term::Row& row = grid.row(int(r) - offset);
    const std::size_t n = std::min(cols, row.cells.size());
    for (std::size_t c = 0; c < n; ++c) {
      const term::Color bg = row.cells[c].bg;
      if (bg.is_named(term::named::BACKGROUND)) {
        ++named_bg;
        continue;
      }
      const BgKey key = bg_key(bg, dynamic);
      auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.key == key; });
      if (it != table.end()) ++it->count;
      else if (table.size() < 12) table.push_back(Entry{key, bg, 1});
    }
  }
  if (table.empty()) return std::nullopt;
  const Entry* dominant = &table[0];
  for (const Entry& e : table)
    if (e.count >= dominant->count) dominant = &e;
  const Color rgb = resolve_color(dominant->color, colors.palette, colors.terminal_bg, dynamic);
  std::size_t s = 0;
  for (const Entry& e : table) {
    if (e.key == dominant->key || near_colors(resolve_color(e.color, colors.palette, colors.terminal_bg, dynamic), rgb))
      s += e.count;
  }
  const std::size_t total = rows * cols;
  if (!(10 * s >= 6 * total || (10 * s >= 5 * total && 10 * (named_bg + s) >= 6 * total))) return std::nullopt;
  return Fill{dominant->key, rgb};
}

// Cells of one grid line painted into `out` (C cells, blanks past the line).
void paint_line(const term::Term& term, int line, const ViewColors& colors, const std::optional<Fill>& fill,
                const std::optional<term::SelectionRange>& selection, bool role_tint, PaintedRow& out) {
  const term::Row& row = term.grid().row(line);
  const std::size_t n = std::min(out.size(), row.cells.size());
  for (std::size_t c = 0; c < n; ++c) {
    const term::Cell& cell = row.cells[c];
    const bool selected = selection && selection->contains(term::Point{line, c});
    const CellPaint p = resolve_cell_paint(cell, colors.palette, colors.terminal_bg, colors.content_alpha, fill,
                                           term.colors(), selected, colors.palette.terminal_selection_foreground,
                                           colors.palette.terminal_selection_background, role_tint);
    out[c] = PaintedCell{painted_glyph(cell), p.fg, p.bg, p.marks};
  }
}

Color fill_colour(const std::optional<Fill>& fill, const ViewColors& colors) {
  if (!fill) return colors.terminal_bg;
  const Color u = unmultiply(fill->rgb);
  return premultiply(u.r, u.g, u.b, colors.terminal_bg.a);
}

}  // namespace

TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows, bool row_above,
                                   bool row_below, std::span<const term_search::HitRun> hits) {
  return terminal_snapshot(term, cols, rows, row_above, row_below, hits, ViewColors::current());
}

TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows, bool row_above,
                                   bool row_below, std::span<const term_search::HitRun> hits,
                                   const ViewColors& colors) {
  const std::size_t C = std::max<std::uint16_t>(cols, 1), R = std::max<std::uint16_t>(rows, 1);
  const PaintedCell blank = blank_cell(colors);
  TerminalSnapshot snap;
  snap.rows.assign(R, PaintedRow(C, blank));

  const term::Grid& grid = term.grid();
  const auto fill = detect_fill(term, C, R, colors);
  snap.fill = fill_colour(fill, colors);

  const int offset = int(grid.display_offset());
  const std::optional<term::SelectionRange> selection =
      term.selection ? term.selection->to_range(term) : std::nullopt;
  const std::size_t visible = std::min(R, grid.screen_lines());
  for (std::size_t r = 0; r < visible; ++r)
    paint_line(term, int(r) - offset, colors, fill, selection, colors.role_tint, snap.rows[r]);

  std::string scratch;
  for (auto& row : snap.rows) cluster_row(row, scratch);

  for (const auto& hit : hits) {
    if (hit.row >= R) continue;
    const Color h = hit.current ? colors.search_current : colors.search_hit;
    PaintedRow& row = snap.rows[hit.row];
    const std::size_t end = std::min(C, hit.col + std::min(hit.len, C));
    for (std::size_t c = hit.col; c < end; ++c) {
      PaintedCell& cell = row[c];
      const Color old_fg = cell.fg;
      cell.bg = blend_over(cell.bg, h);
      const float luma = (0.2126f * cell.bg.r + 0.7152f * cell.bg.g + 0.0722f * cell.bg.b) / 255.0f;
      cell.fg = luma > 0.55f ? Color{10, 13, 18, 255} : Color{242, 246, 251, 255};
      if (cell.marks.underline && *cell.marks.underline == old_fg) cell.marks.underline = cell.fg;
    }
  }

  snap.scrolled_back = offset > 0;
  if (!snap.scrolled_back && term.has_mode(term::mode::SHOW_CURSOR)) {
    const auto cur = term.renderable_cursor();
    if (cur.point.line >= 0 && std::size_t(cur.point.line) < R && cur.point.column < C)
      snap.cursor = std::array<std::uint16_t, 2>{std::uint16_t(cur.point.line), std::uint16_t(cur.point.column)};
  }

  auto extra_row = [&](int line) {
    PaintedRow row(C, blank);
    paint_line(term, line, colors, fill, std::nullopt, false, row);
    cluster_row(row, scratch);
    return row;
  };
  if (row_above && grid.history_size() >= std::size_t(offset) + 1 && line_exists(grid, -offset - 1)) {
    snap.rows.insert(snap.rows.begin(), extra_row(-offset - 1));
    snap.lead_rows = 1;
  }
  if (row_below && offset > 0 && line_exists(grid, int(visible) - offset)) snap.rows.push_back(extra_row(int(visible) - offset));
  return snap;
}

std::vector<core::companion::frames::Run> companion_row(const PaintedRow& row, Color default_fg, Color fill) {
  using core::companion::frames::Run;
  std::vector<Run> runs;
  std::string text;
  for (const auto& cell : row) cell.glyph.append_to(text);
  const auto fill_rgb = rgb_of(fill);
  const std::string scrubbed = core::redact::scrub(text);
  if (scrubbed != text) {
    std::string_view t = scrubbed;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    runs.push_back(Run{std::string(t), std::nullopt, false, rgb_of(default_fg), fill_rgb});
    return runs;
  }
  for (const auto& cell : row) {
    if (cell.glyph.kind == PaintedGlyph::Kind::Spacer) continue;
    Run style{{}, cell.marks.underline ? std::optional(rgb_of(*cell.marks.underline)) : std::nullopt,
              cell.marks.strike, rgb_of(cell.fg), rgb_of(cell.bg)};
    if (runs.empty() || runs.back().fg != style.fg || runs.back().bg != style.bg ||
        runs.back().underline != style.underline || runs.back().strike != style.strike)
      runs.push_back(std::move(style));
    cell.glyph.append_to(runs.back().text);
  }
  auto blank = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  };
  while (!runs.empty() && runs.back().bg == fill_rgb && blank(runs.back().text)) runs.pop_back();
  if (!runs.empty() && runs.back().bg == fill_rgb) {
    std::string& t = runs.back().text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  }
  return runs;
}

CompanionGrid companion_grid(const term::Term& term, std::uint16_t cols, std::uint16_t rows) {
  return companion_grid(term, cols, rows, ViewColors::current());
}

CompanionGrid companion_grid(const term::Term& term, std::uint16_t cols, std::uint16_t rows,
                             const ViewColors& colors) {
  const TerminalSnapshot snap = terminal_snapshot(term, cols, rows, false, false, {}, colors);
  CompanionGrid grid;
  const std::size_t n = std::min<std::size_t>(snap.rows.size(), std::max<std::uint16_t>(rows, 1));
  for (std::size_t r = 0; r < n; ++r)
    grid.lines.push_back(companion_row(snap.rows[r], colors.palette.terminal_foreground, snap.fill));
  if (!snap.scrolled_back) grid.cursor = snap.cursor;
  grid.cols = cols;
  grid.rows = rows;
  grid.fill = rgb_of(snap.fill);
  return grid;
}

std::vector<std::string> companion_history(const term::Term& term, std::uint16_t width, std::size_t max_lines) {
  const term::Grid& grid = term.grid();
  const std::size_t total = grid.history_size() + grid.screen_lines();
  const std::size_t count = std::min(total, max_lines);
  std::vector<std::string> lines;
  lines.reserve(count);
  std::u32string chars;
  for (std::size_t i = total - count; i < total; ++i) {
    const term::Row& row = grid.row(int(i) - int(grid.history_size()));
    chars.clear();
    const std::size_t n = std::min<std::size_t>(row.cells.size(), width);
    for (std::size_t c = 0; c < n; ++c) {
      const term::Cell& cell = row.cells[c];
      chars.push_back(cell.c == 0 ? U' ' : cell.c);
      if (const auto* zw = cell.zerowidth()) chars.append(zw->begin(), zw->end());
    }
    lines.push_back(core::redact::scrub(utf8_of(rtrim(chars))));
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t\r\n\f\v") == std::string::npos) lines.pop_back();
  return lines;
}

std::uint8_t style_bits(const term::Cell& cell) {
  using namespace term::flags;
  return std::uint8_t((cell.has(BOLD) ? 1 : 0) | (cell.has(DIM) ? 2 : 0) | (cell.has(ITALIC) ? 4 : 0) |
                      (cell.has(UNDERLINE) ? 8 : 0) | (cell.has(STRIKEOUT) ? 16 : 0));
}

namespace {

char32_t styled_char(const PaintedGlyph& g) {
  if (g.kind == PaintedGlyph::Kind::Char) return g.ch;
  if (g.kind == PaintedGlyph::Kind::Cluster && !g.cluster_text().empty()) return first_char(g.cluster_text());
  return U' ';
}

// A painted row as styled cells; the styles come from the grid line when
// there is one.
std::vector<StyledCell> styled_row(const PaintedRow& painted, const term::Term& term, std::optional<int> line) {
  std::vector<StyledCell> out;
  out.reserve(painted.size());
  const term::Row* row = line && line_exists(term.grid(), *line) ? &term.grid().row(*line) : nullptr;
  for (std::size_t c = 0; c < painted.size(); ++c) {
    const std::uint8_t style = row && c < row->cells.size() ? style_bits(row->cells[c]) : 0;
    out.push_back(StyledCell{styled_char(painted[c].glyph), painted[c].fg, painted[c].bg, style});
  }
  return out;
}

}  // namespace

StyledTerminalSnapshot styled_snapshot(const pane::TermPaneView& pane) {
  return styled_snapshot_from_term(pane.term(), pane.cols(), pane.rows());
}

StyledTerminalSnapshot styled_snapshot_from_term(const term::Term& term, std::uint16_t cols, std::uint16_t rows) {
  const TerminalSnapshot snap = terminal_snapshot(term, cols, rows, false, false, {});
  StyledTerminalSnapshot out;
  const int offset = int(term.grid().display_offset());
  const std::size_t visible = std::min<std::size_t>(snap.rows.size(), term.grid().screen_lines());
  for (std::size_t r = 0; r < snap.rows.size(); ++r)
    out.rows.push_back(styled_row(snap.rows[r], term, r < visible ? std::optional(int(r) - offset) : std::nullopt));
  out.lead_rows = snap.lead_rows;
  out.cursor = snap.cursor;
  out.scrolled_back = snap.scrolled_back;
  return out;
}

std::vector<StyledTerminalSnapshot> styled_history_pages(const term::Term& term, std::uint16_t cols,
                                                         std::uint16_t rows_per_page, std::size_t max_lines) {
  const term::Grid& grid = term.grid();
  std::vector<StyledTerminalSnapshot> pages;
  if (max_lines == 0 || grid.history_size() == 0 || grid.columns() == 0) return pages;
  // A request wider than the terminal is clamped to its columns.
  const std::size_t C = std::min<std::size_t>(std::max<std::uint16_t>(cols, 1), grid.columns());
  const std::size_t P = std::max<std::uint16_t>(rows_per_page, 1);
  const std::size_t L = std::min(max_lines, grid.history_size());
  const ViewColors colors = ViewColors::current();
  const PaintedCell blank = blank_cell(colors);
  const StyledCell blank_styled{U' ', colors.palette.terminal_foreground, colors.terminal_bg, 0};
  std::string scratch;
  for (std::size_t first = 0; first < L; first += P) {
    StyledTerminalSnapshot page;
    page.scrolled_back = true;
    for (std::size_t j = 0; j < P; ++j) {
      const long line = -long(L) + long(first + j);
      if (line >= 0) {
        page.rows.emplace_back(C, blank_styled);
        continue;
      }
      PaintedRow row(C, blank);
      paint_line(term, int(line), colors, std::nullopt, std::nullopt, colors.role_tint, row);
      cluster_row(row, scratch);
      page.rows.push_back(styled_row(row, term, int(line)));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

std::vector<std::optional<std::uint64_t>> viewport_fingerprint(const term::Term& term, std::uint16_t cols,
                                                               std::uint16_t rows) {
  const term::Grid& grid = term.grid();
  const std::size_t n = std::min<std::size_t>(grid.screen_lines(), rows);
  const std::size_t width = std::min<std::size_t>(cols, grid.columns());
  const int offset = int(grid.display_offset());
  std::vector<std::optional<std::uint64_t>> out(n);
  std::u32string chars;
  for (std::size_t i = 0; i < n; ++i) {
    const term::Row& row = grid.row(int(i) - offset);
    chars.clear();
    const std::size_t m = std::min(width, row.cells.size());
    for (std::size_t c = 0; c < m; ++c) chars.push_back(row.cells[c].c == 0 ? U' ' : row.cells[c].c);
    const std::u32string_view t = rtrim(chars);
    if (t.empty()) continue;
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char b : utf8_of(t)) h = (h ^ b) * 1099511628211ull;
    out[i] = h;
  }
  return out;
}

Color cursor_color(const term::Term& term, const theme::RuntimePalette& palette) {
  if (const auto& own = term.colors()[term::named::CURSOR]) return opaque(*own);
  return palette.terminal_cursor;
}

// ---- the painter ---------------------------------------------------------

std::uint16_t grid_fit(float extent, float cell, std::uint16_t current) {
  const std::uint16_t keep = std::max<std::uint16_t>(current, 1);
  if (!std::isfinite(extent) || !(cell > 0)) return keep;
  const double x = double(extent) / double(cell);
  if (current != 0 && double(current) - 0.34 <= x && x < double(current) + 1.34) return current;
  return std::uint16_t(std::clamp(std::floor(x), 1.0, 65535.0));
}

CellMetrics cell_metrics(ImFont* font, float size) {
  if (!font) return {};
  ImVec2 m = font->CalcTextSizeA(size, 1e9f, 0.0f, "M");
  return CellMetrics{std::max(m.x, 1.0f), std::max(m.y, 1.0f)};
}

namespace {
thread_local float CACHED_CELL_WIDTH = 0;
thread_local float CACHED_CELL_HEIGHT = 0;

ImFont* cell_font() {
  if (!ImGui::GetCurrentContext()) return nullptr;
  ImFont* f = theme::font_of(theme::kMonospace, CELL_FONT_SIZE);
  return f ? f : ImGui::GetFont();
}
}  // namespace

CellMetrics get_or_cache_cell_metrics() {
  if (CACHED_CELL_WIDTH > 0) return {CACHED_CELL_WIDTH, CACHED_CELL_HEIGHT};
  ImFont* font = cell_font();
  if (!font) return {};
  const CellMetrics m = cell_metrics(font, CELL_FONT_SIZE);
  CACHED_CELL_WIDTH = m.width;
  CACHED_CELL_HEIGHT = m.height;
  return m;
}

CursorPhase cursor_phase(const CursorInputs& in) {
  constexpr double QUIET = 0.6, TYPED = 1.5, BLINK = 0.53;
  CursorPhase out;
  bool shown = in.shown_by_grid;
  std::optional<double> due;
  auto ask = [&](double s) { due = due ? std::min(*due, s) : s; };
  if (in.standard_preference && in.shown_by_grid) {
    const bool typed = in.input_recent_for && *in.input_recent_for < TYPED;
    const bool streaming = in.output_quiet_for < QUIET && in.output_gap && *in.output_gap < QUIET;
    if (!typed && streaming) shown = false;
    if (in.output_quiet_for < QUIET) ask(QUIET - in.output_quiet_for);
  }
  out.on = shown;
  if (shown && in.blink) {
    double activity = in.output_quiet_for;
    if (in.input_recent_for) activity = std::min(activity, *in.input_recent_for);
    if (activity < BLINK) {
      ask(BLINK - activity);
    } else {
      const auto ms = std::int64_t(std::floor(in.input_time * 1000.0));
      const std::int64_t q = ms / 530;
      out.on = q % 2 == 0;
      ask(double((q + 1) * 530 - ms) / 1000.0);
    }
  }
  out.repaint_after = due;
  return out;
}

Color halved(Color c) {
  auto h = [](std::uint8_t v) { return std::uint8_t(std::min(std::lround(v * 0.5f), 255L)); };
  return Color{h(c.r), h(c.g), h(c.b), h(c.a)};
}

CursorDraw cursor_draw(std::uint8_t style) {
  if (style == 1) return CursorDraw::Bar;
  if (style == 2) return CursorDraw::Underline;
  return CursorDraw::Block;
}

namespace {

ImU32 im(Color c) { return toolkit::im_color(c); }

Color scaled(Color c, float f) {
  auto s = [f](std::uint8_t v) { return std::uint8_t(std::min(std::lround(v * f), 255L)); };
  return Color{s(c.r), s(c.g), s(c.b), s(c.a)};
}

double seconds(agent_pty::Duration d) { return std::chrono::duration<double>(d).count(); }

void fill_rect(ImDrawList* draw, float x0, float y0, float x1, float y1, Color c) {
  if (x1 > x0 && y1 > y0) draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), im(c));
}

}  // namespace

void paint_plain(ImDrawList* draw, std::array<float, 2> origin, const TerminalSnapshot& snap, CellMetrics cell,
                 ImFont* font, float font_size, const std::optional<PlainCursor>& cursor, float pixels_per_point) {
  const float x0 = origin[0], y0 = origin[1];
  std::string text;
  for (std::size_t r = 0; r < snap.rows.size(); ++r) {
    const PaintedRow& row = snap.rows[r];
    const float top = y0 + cell.height * float(r);
    auto left_of = [&](std::size_t c) { return x0 + cell.width * float(c); };
    // Backgrounds in runs of equal colour; the extra half point closes seams.
    for (std::size_t c = 0; c < row.size();) {
      std::size_t end = c + 1;
      while (end < row.size() && row[end].bg == row[c].bg) ++end;
      fill_rect(draw, left_of(c), top, left_of(c) + cell.width * float(end - c) + 0.5f, top + cell.height, row[c].bg);
      c = end;
    }
    // Text in runs of equal colours.
    for (std::size_t c = 0; c < row.size();) {
      std::size_t end = c + 1;
      while (end < row.size() && row[end].bg == row[c].bg && row[end].fg == row[c].fg) ++end;
      text.clear();
      bool blank = true;
      for (std::size_t i = c; i < end; ++i) {
        const char32_t ch = styled_char(row[i].glyph);
        if (!is_white_space(ch)) blank = false;
        util::utf8::append(text, ch);
      }
      if (!blank)
        draw->AddText(font, font_size, ImVec2(left_of(c), top), im(row[c].fg), text.data(), text.data() + text.size());
      c = end;
    }
    // Underlines and strikes in runs.
    const float thick = std::max(cell.height * 0.0625f, 1.0f);
    for (std::size_t c = 0; c < row.size();) {
      const CellMarks& m = row[c].marks;
      if (!m.underline && !m.strike) {
        ++c;
        continue;
      }
      std::size_t end = c + 1;
      while (end < row.size() && row[end].marks == m && (!m.strike || row[end].fg == row[c].fg)) ++end;
      if (m.underline) {
        const float y = top + cell.height * 0.85f;
        fill_rect(draw, left_of(c), y, left_of(end), y + thick, *m.underline);
      }
      if (m.strike) {
        const float y = top + cell.height * 0.5f - thick / 2;
        fill_rect(draw, left_of(c), y, left_of(end), y + thick, row[c].fg);
      }
      c = end;
    }
  }

  if (!cursor) return;
  const float left = x0 + cell.width * float(cursor->col);
  const float top = y0 + cell.height * float(cursor->row);
  switch (cursor->shape) {
    case CursorDraw::Block:
      fill_rect(draw, left, top, left + cell.width, top + cell.height, scaled(cursor->color, 0.55f));
      return;
    case CursorDraw::Bar: {
      const float w = std::min({2.0f / std::max(pixels_per_point, 0.01f), cell.width, cell.height});
      fill_rect(draw, left, top, left + w, top + cell.height, cursor->color);
      return;
    }
    case CursorDraw::Underline: {
      const float thick = std::max(cell.height * 0.0625f, 1.0f);
      fill_rect(draw, left, top + cell.height - thick, left + cell.width, top + cell.height, cursor->color);
      return;
    }
  }
}

namespace {

window_frame::Vec2 v2(ImVec2 p) { return {p.x, p.y}; }
window_frame::RectF rect_of(const ImRect& r) { return {{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}}; }
bool known(ImVec2 p) { return std::isfinite(p.x) && std::isfinite(p.y) && p.x > -FLT_MAX && p.y > -FLT_MAX; }
bool inside(const window_frame::RectF& r, ImVec2 p) {
  return known(p) && p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// Moves the view and reports the change of the display offset.
int move_view(term::Term& t, int lines) {
  const long before = long(t.grid().display_offset());
  t.scroll_display(term::Scroll::by(lines));
  return int(long(t.grid().display_offset()) - before);
}

std::uint64_t output_stamp(const pane::TermPaneView& pane) {
  const auto at = pane.last_output_at();
  if (!at) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
  return ms > 0 ? std::uint64_t(ms) : 0;
}

// Copies text to the clipboard through the tidying every copy passes.
void copy_to_clipboard(std::string text, const std::optional<QuoteMenuChoice> choice,
                       const std::optional<std::filesystem::path>& folder) {
  if (text.empty()) return;
  const std::string out = selection_copy_text(choice.value_or(QuoteMenuChoice::Copy), clipboard_text(std::move(text)),
                                              folder);
  if (!out.empty()) ImGui::SetClipboardText(out.c_str());
}

}  // namespace

PaintResult paint(window_frame::Frame& frame, pane::TermPaneView& pane, bool focused) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiIO& io = ImGui::GetIO();
  const CellMetrics cell = get_or_cache_cell_metrics();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const std::uint16_t view_cols = std::max<std::uint16_t>(pane.cols(), 1);
  const std::uint16_t view_rows = std::max<std::uint16_t>(pane.rows(), 1);

  // 1. Layout: the body takes the whole region (no composer dock yet).
  const auto agent = pane.host_agent_id();
  ImGui::PushID("agent-terminal");
  const ImGuiID id = agent ? ImGui::GetID(agent->c_str()) : ImGui::GetID("none");
  ImGui::PopID();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  const ImVec2 size(avail.x, std::max(avail.y, 1.0f));
  const ImRect body(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  const bool added = ImGui::ItemAdd(body, id);
  ImGui::PopStyleVar();
  bool hovered = false, held = false;
  const bool clicked = added && ImGui::ButtonBehavior(body, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  const window_frame::RectF body_rect = rect_of(body);
  const window_frame::Vec2 body_min{body.Min.x, body.Min.y};

  // Per-pane memory under ids derived from the body's.
  const toolkit::Id smooth_id = toolkit::make_id("terminal-smooth-scroll", id);
  const toolkit::Id bar_id = toolkit::make_id("scrollback-bar", id);
  const toolkit::Id grab_id = toolkit::make_id("scrollback-grab", id);
  const toolkit::Id drag_id = toolkit::make_id("terminal-drag", id);
  const toolkit::Id wheel_id = toolkit::make_id("terminal-wheel-accumulator", id);
  const auto generation = pane.session_generation();
  const toolkit::Id search_id =
      toolkit::make_id(generation ? *generation : std::string("unbound"), toolkit::make_id("terminal-search", id));
  SmoothScroll smooth;
  if (const auto* kept = toolkit::temp_get<SmoothScroll>(ctx, smooth_id)) smooth = *kept;
  term_search::SearchModel* model = toolkit::temp_get<term_search::SearchModel>(ctx, search_id);
  if (!model) {
    toolkit::temp_insert(ctx, search_id, term_search::SearchModel{});
    model = toolkit::temp_get<term_search::SearchModel>(ctx, search_id);
  }

  PaintResult result;
  // 2. Grid fit, with hysteresis.
  result.cols = grid_fit(body.GetWidth() - 16, cell.width, pane.cols());
  result.rows = grid_fit(body.GetHeight() - 12, cell.height, pane.rows());

  const ImRect visible_rect(ImMax(body.Min, window->ClipRect.Min), ImMin(body.Max, window->ClipRect.Max));
  const bool visible = visible_rect.GetWidth() > 0 && visible_rect.GetHeight() > 0;
  const window_frame::RectF find_rect = search_bar_rect(body_rect);
  const bool on_find_bar = model->open && inside(find_rect, io.MousePos);

  // The scrollback bar's place (it takes presses over its track).
  term::Term& t = pane.term_mut();
  BarInputs bar_in;
  bar_in.shows_bar = pane.shows_scrollback_bar();
  bar_in.host_bar = pane.host_scrollback_bar();
  bar_in.history = t.grid().history_size();
  bar_in.alt_screen = t.has_mode(term::mode::ALT_SCREEN);
  bar_in.display_offset = t.grid().display_offset();
  if (const auto* f = pane.forwarded_scroll()) bar_in.forwarded = forwarded_bar_depth(*f);
  bar_in.view_rows = view_rows;
  bar_in.body = body_rect;
  const std::optional<BarLayout> bar_layout = scrollback_bar_layout(bar_in);
  const bool bar_interactive = bar_layout && bar_layout->local && bar_layout->free > 0.5f;
  bool bar_dragging = false;
  if (const bool* d = toolkit::temp_get<bool>(ctx, bar_id)) bar_dragging = *d && io.MouseDown[0];
  const bool over_bar = bar_layout && hovered && inside(bar_layout->track, io.MousePos);
  const bool bar_pressed = bar_interactive && over_bar && clicked;

  // Drag of the body with the primary button, and its first frame.
  const bool dragging = held && io.MouseDown[0] && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !bar_dragging &&
                        !bar_pressed;
  bool was_dragging = false;
  if (const bool* d = toolkit::temp_get<bool>(ctx, drag_id)) was_dragging = *d;
  const bool drag_started = dragging && !was_dragging;
  toolkit::temp_insert(ctx, drag_id, dragging);

  // 3. Focus.
  const bool focus_requested = (clicked || drag_started) && !on_find_bar && !bar_pressed;
  if (focus_requested) ImGui::SetFocusID(id, window);
  bool has_focus = ctx->NavId == id && ctx->NavWindow == window;
  if (!(visible && model->open)) lock_terminal_keyboard_focus(ctx, id);

  // 4. Find bar.
  std::vector<SearchAction> actions;
  if (visible && focused) {
    const bool armed = (model->bar_focused || has_focus) && model->open;
    actions = take_search_keys(frame.events_mut(), armed, term_search::ctrl_f_flag().load());
  }
  bool find_shown = false;
  if (visible && (!actions.empty() || model->open)) {
    const SearchDrive drive =
        drive_search(*model, actions, focused, focus_requested, t, output_stamp(pane), std::chrono::steady_clock::now());
    if (drive.closed_by_key) {
      ImGui::SetFocusID(id, window);
      has_focus = true;
    }
    if (drive.reveal) {
      const auto& g = t.grid();
      if (auto target = reveal_offset(*drive.reveal, g.history_size(), g.screen_lines(), g.display_offset()))
        move_view(t, int(long(*target) - long(g.display_offset())));
      smooth.clear();
    }
    if (drive.pending) toolkit::request_repaint_after(ctx, 0);
    find_shown = drive.open;
  }

  // 5.1 The link under the pointer.
  stall::mark(stall::Section::TermLinks);
  std::optional<ResolvedLink> link;
  if (hovered && !dragging && !over_bar && known(io.MousePos)) {
    if (auto at = pointer_cell(body_min, cell, view_cols, view_rows, t.grid().display_offset(), v2(io.MousePos))) {
      link = hovered_link(t, *at, pane.workdir());
      if (link) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", link->target.describe().c_str());
      }
    }
  }

  // 5.2 Mouse: reports to the program, or selection gestures.
  stall::mark(stall::Section::TermInput);
  const bool mouse_reporting = t.has_mode(term::mode::MOUSE_MODE);
  bool mouse_forwarded = false;
  const int click_count = clicked ? ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) : 0;
  if (mouse_reporting && !io.KeyShift) {
    if (link) {
      if (click_count > 0) links::open(ctx, link->target, false);
    } else if (!bar_pressed && !bar_dragging) {
      mouse_forwarded = true;
      stall::call("mouse report", [&] {
        forward_application_mouse(ctx, PaneResponse{id, hovered, held}, body_rect, view_cols, view_rows, t.mode(),
                                  find_shown && on_find_bar, pane, window_frame::Vec2{8, 6}, cell);
      });
    }
  } else if (!bar_pressed && !bar_dragging) {
    const ImVec2 p = click_count > 0 ? io.MouseClickedPos[0] : io.MousePos;
    const std::size_t offset = t.grid().display_offset();
    auto cell_at_point = [&](ImVec2 q) -> std::optional<PointerCell> {
      if (!known(q)) return std::nullopt;
      return pointer_cell(body_min, cell, view_cols, view_rows, offset, v2(q));
    };
    if (click_count > 0 && !on_find_bar) {
      if (auto at = cell_at_point(p)) {
        const term::Point point{at->line, at->column};
        if (click_count >= 3) {
          t.selection = term::Selection(term::SelectionType::Lines, point, at->side);
        } else if (click_count == 2) {
          t.selection = term::Selection(term::SelectionType::Semantic, point, at->side);
        } else {
          if (link) {
            links::open(ctx, link->target, io.KeyShift);
          } else if (TERMINAL_CLICK_CARET.load(std::memory_order_acquire) && pane.caret_marks_insertion_point() &&
                     offset == 0) {
            const long col = long(std::floor((p.x - (body.Min.x + 8)) / cell.width));
            const long row = long(std::floor((p.y - (body.Min.y + 6)) / cell.height));
            const auto& cur = t.cursor().point;
            if (std::min(row, long(view_rows) - 1) == long(cur.line) && cur.line >= 0 &&
                cur.line < int(t.screen_lines())) {
              std::vector<CaretCell> cells;
              const term::Row& r = t.grid().row(cur.line);
              for (std::size_t c = 0; c < r.cells.size() && c < view_cols; ++c)
                cells.push_back(CaretCell{r.cells[c].c, r.cells[c].has(term::flags::SPACERS)});
              const std::size_t clicked_col = std::size_t(std::clamp(col, 0L, long(view_cols) - 1));
              const std::string keys = caret_click_bytes(cells, view_cols, clicked_col, cur.column, t.mode());
              if (!keys.empty()) pane.send_user(keys);
            }
          }
          t.selection.reset();
        }
      }
    } else if (drag_started) {
      if (auto at = cell_at_point(known(io.MouseClickedPos[0]) ? io.MouseClickedPos[0] : io.MousePos))
        t.selection = term::Selection(term::SelectionType::Simple, term::Point{at->line, at->column}, at->side);
    }
    if (dragging && known(io.MousePos)) {
      const float lines = autoscroll_lines(io.MousePos.y, body.Min.y, body.Max.y, cell.height, io.DeltaTime);
      if (lines != 0) {
        smooth.pending += lines;
        toolkit::request_repaint_after(ctx, 0);
      }
      if (t.selection) {
        if (auto at = cell_at_point(io.MousePos)) t.selection->update(term::Point{at->line, at->column}, at->side);
      }
    }
  }

  // 5.3 Forwarded scroll and the scrollback bar.
  if (auto* f = pane.forwarded_scroll_mut(); f && f->pending) {
    f->observe(viewport_fingerprint(t, view_cols, view_rows),
               std::uint64_t(std::max(toolkit::input_time(ctx) * 1000.0, 0.0)));
  }
  bool bar_shown = false;
  ScrollbackBar bar;
  if (bar_layout) {
    if (bar_interactive) {
      float grab = bar_layout->thumb_len / 2;
      if (bar_pressed) {
        grab = bar_grab(*bar_layout, v2(io.MousePos));
        toolkit::temp_insert(ctx, grab_id, grab);
        bar_dragging = true;
      } else if (const float* g = toolkit::temp_get<float>(ctx, grab_id)) {
        grab = *g;
      }
      if ((bar_pressed || bar_dragging) && known(io.MousePos)) {
        const std::size_t target = bar_target(*bar_layout, t.grid().history_size(), grab, io.MousePos.y);
        if (target != t.grid().display_offset()) {
          move_view(t, int(long(target) - long(t.grid().display_offset())));
          smooth.clear();
        }
      }
    }
    toolkit::temp_insert(ctx, bar_id, bar_dragging && io.MouseDown[0]);
    const std::size_t position = bar_layout->local ? t.grid().display_offset() : bar_layout->position;
    BarLayout now_layout = *bar_layout;
    if (bar_layout->local) {
      bar_in.display_offset = t.grid().display_offset();
      now_layout = scrollback_bar_layout(bar_in).value_or(*bar_layout);
    }
    bar_shown = bar_visible(over_bar, bar_dragging, bar_in.host_bar, hovered, position);
    bar = ScrollbackBar{now_layout.track,
                        {{now_layout.track.min.x, now_layout.thumb_top},
                         {now_layout.track.min.x + 8, now_layout.thumb_top + now_layout.thumb_len}},
                        over_bar || bar_dragging,
                        bar_in.host_bar,
                        now_layout.has_history};
  }

  // 5.4 Wheel.
  {
    std::vector<RawTerminalWheelEvent> raw = raw_terminal_wheel_events(frame.events());
    float delta_y = io.MouseWheel, delta_x = io.MouseWheelH;
    WheelOwnership own;
    own.grid_drag_bypass = GRID_DRAG_WHEEL_BYPASS.load(std::memory_order_acquire);
    if (own.grid_drag_bypass) {
      raw.clear();
      delta_y = delta_x = 0;
    }
    own.input = !raw.empty() || delta_y != 0 || delta_x != 0;
    own.ctrl_or_command = io.KeyCtrl || io.KeySuper;
    own.selected = nearest_scroll_selection(ctx).value_or(focused);
    own.bar_shown_active = bar_shown && bar.active;
    own.body_hovered = hovered;
    own.scrolls_unselected = pane.scrolls_unselected();
    own.selected_only = SCROLL_SELECTED_ONLY.load(std::memory_order_acquire);
    if (wheel_handled(own)) {
      result.wheel_captured = !own.selected_only && !find_shown && pane.captures_wheel_while_hovered() && !raw.empty();
      if (result.wheel_captured && has_focus) {
        ctx->NavId = 0;
        has_focus = false;
      }
      const WheelRouteChoice route = wheel_route(pane.wheel_preference(), t.mode());
      WheelAccumulator acc;
      if (const auto* kept = toolkit::temp_get<WheelAccumulator>(ctx, wheel_id)) acc = *kept;
      const std::int32_t steps = accumulate_raw_wheel(acc, route.route, route.flag, raw, view_rows, cell.height);
      toolkit::temp_insert(ctx, wheel_id, acc);
      stall::mark(stall::Section::TermForward);
      bool consume = true;
      if (route.route == WheelRoute::Scrollback) {
        consume = scrollback_wheel(smooth, steps, delta_y, t.grid().display_offset(), t.grid().history_size(),
                                   SCROLL_CHAIN_TO_GRID.load(std::memory_order_acquire));
      } else if (steps != 0) {
        const ImVec2 p = hovered ? io.MousePos : io.MouseClickedPos[0];
        const GridPlace place{body_rect, window_frame::Vec2{8, 6}, cell, view_cols, view_rows};
        std::array<std::uint32_t, 2> at{1, 1};
        if (known(p)) at = cell_at(place, v2(p)).value_or(at);
        std::optional<scroll_track::Fingerprint> fp;
        if (route.route == WheelRoute::LineKeys) fp = viewport_fingerprint(t, view_cols, view_rows);
        send_wheel_notches(pane, route, steps, at, t.mode(), std::move(fp), toolkit::input_time(ctx) * 1000.0);
      }
      if (consume) {
        frame.remove_events([](const window_frame::InputEvent& e) { return e.kind == window_frame::InputEvent::Kind::Wheel; });
        io.MouseWheel = io.MouseWheelH = 0;
      }
    }
  }

  // 6. Keyboard and pastes, also while the body is out of sight.
  if (has_focus && !find_shown) {
    const bool selection = t.selection && !t.selection->is_empty();
    const CollectedInput in = collect_input_for_mode(
        frame.events(), selection, t.mode(), local_scroll_keys_allowed(t.mode(), t.grid().history_size()));
    if (in.copy) {
      if (auto text = t.selection_to_string()) copy_to_clipboard(std::move(*text), std::nullopt, std::nullopt);
    }
    if (in.pages != 0) smooth.pending += float(std::max(int(view_rows) - 1, 1) * in.pages);
    if (in.jump == ScrollJump::Top) {
      t.scroll_display(term::Scroll::top());
      smooth.clear();
    }
    if (in.jump == ScrollJump::Bottom) {
      t.scroll_display(term::Scroll::bottom());
      smooth.clear();
    }
    if (!in.bytes.empty()) {
      t.scroll_display(term::Scroll::bottom());
      smooth.clear();
      pane.send_user(in.bytes);
    }
  }

  // 5.6 The selection's copy menu.
  if (t.selection && !t.selection->is_empty() && !link) {
    if (auto choice = selection_quote_menu(ctx, PaneResponse{id, hovered && !over_bar, held})) {
      if (auto text = t.selection_to_string()) copy_to_clipboard(std::move(*text), choice, pane.current_dir());
    }
  }

  // 5.7 Smooth-scroll settling.
  if (settle_smooth_scroll(smooth, io.DeltaTime, visible, [&](int n) { return move_view(t, n); }))
    toolkit::request_repaint_after(ctx, 0);
  toolkit::temp_insert(ctx, smooth_id, smooth);

  result.response = BodyResponse{id, {body.Min.x, body.Min.y, body.Max.x, body.Max.y}, hovered, clicked,
                                 drag_started, has_focus};

  if (visible) {
    stall::mark(stall::Section::TermInput);
    std::vector<term_search::HitRun> hit_runs;
    if (find_shown) {
      stall::mark(stall::Section::TermSearch);
      hit_runs = model->viewport_runs(t.grid().history_size(), t.grid().display_offset(), view_rows, view_cols);
    }
    stall::mark(stall::Section::TermSnapshot);
    const term::Term& term = pane.term();
    const TerminalSnapshot snap =
        terminal_snapshot(term, view_cols, view_rows, smooth.offset > 0, smooth.offset < 0, hit_runs);

    // 8. Cursor.
    CursorInputs in;
    in.standard_preference = pane.cursor_preference() == pane::CursorPreference::Standard;
    in.shown_by_grid = snap.cursor.has_value() && !snap.scrolled_back;
    if (auto typed = pane.input_recent_for()) in.input_recent_for = seconds(*typed);
    in.output_quiet_for = seconds(pane.output_quiet_for());
    if (auto gap = pane.output_gap()) in.output_gap = seconds(*gap);
    // A window without the input focus keeps its cursors still.
    in.blink = TERMINAL_CURSOR_BLINK.load(std::memory_order_acquire) && frame.viewport_info().focused;
    in.input_time = toolkit::input_time(ctx);
    const CursorPhase phase = cursor_phase(in);
    if (phase.repaint_after) toolkit::request_repaint_after(ctx, *phase.repaint_after);
    std::optional<PlainCursor> cursor;
    if (phase.on && snap.cursor) {
      Color colour = cursor_color(term, theme::palette());
      if (!focused || !has_focus) colour = halved(colour);
      cursor = PlainCursor{colour, cursor_draw(TERMINAL_CURSOR_STYLE.load(std::memory_order_acquire)),
                           (*snap.cursor)[0] + snap.lead_rows, (*snap.cursor)[1]};
    }

    // The pointer icon.
    if (!link && dragging && !mouse_forwarded) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    } else if (!link && hovered && known(io.MousePos) && !(find_shown && on_find_bar) && !over_bar) {
      const float x = io.MousePos.x - (body.Min.x + 8);
      const float y = io.MousePos.y - (body.Min.y + 6 + smooth.offset * cell.height);
      bool text_here = false;
      if (x >= 0 && y >= 0) {
        const auto vr = std::size_t(y / cell.height), vc = std::size_t(x / cell.width);
        if (vr < view_rows && vc < view_cols) {
          const std::size_t sr = vr + snap.lead_rows;
          text_here = sr < snap.rows.size() && over_text(snap.rows[sr], vc);
          if (!text_here && snap.cursor && in.shown_by_grid) {
            if (auto area = input_area(snap.rows, (*snap.cursor)[0] + snap.lead_rows, (*snap.cursor)[1])) {
              const float top = body.Min.y + 6 + smooth.offset * cell.height - cell.height * float(snap.lead_rows);
              const float x0 = std::max(body.Min.x + 8 + cell.width * float(area->first_col), body.Min.x);
              const float x1 = std::min(body.Min.x + 8 + cell.width * float(area->last_col + 1), body.Max.x);
              const float y0 = std::max(top + cell.height * float(area->first_row), body.Min.y);
              const float y1 = std::min(top + cell.height * float(area->last_row + 1), body.Max.y);
              text_here = io.MousePos.x >= x0 && io.MousePos.x <= x1 && io.MousePos.y >= y0 && io.MousePos.y <= y1;
            }
          }
        }
      }
      if (text_here) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    }

    stall::mark(stall::Section::TermEmit);
    std::vector<term_search::RulerTick> ticks;
    if (bar_shown && find_shown) {
      std::vector<std::pair<term_search::Hit, bool>> marks;
      for (const auto& h : model->hits) marks.emplace_back(h, model->current && *model->current == h);
      ticks = term_search::search_ruler_ticks(marks, t.grid().total_lines(),
                                              {bar.track.min.x, bar.track.min.y, bar.track.max.x, bar.track.max.y});
    }
    ImDrawList* draw = window->DrawList;
    // 10. Cells through the glyph renderer, unless plain painting is chosen
    // or no terminal font could be loaded.
    if (!plain_painter_flag() && glyph_renderer::available()) {
      glyph_renderer::CursorMark mark;
      if (cursor) mark = {cursor->color, std::uint16_t(cursor->row), std::uint16_t(cursor->col),
                          std::uint8_t(cursor->shape)};
      glyph_renderer::add_callback({{body.Min.x, body.Min.y, body.Max.x, body.Max.y}, {8, 6}, id,
                                    {cell.width, cell.height}, cell.height * (smooth.offset - float(snap.lead_rows)), snap.fill, std::nullopt},
                                   snap.rows, mark);
    } else {
      // 9. Cells, painted plainly.
      draw->PushClipRect(visible_rect.Min, visible_rect.Max, true);
      const float grid_top = body.Min.y + 6 + cell.height * (smooth.offset - float(snap.lead_rows));
      const float grid_bottom = grid_top + cell.height * float(snap.rows.size());
      const float grid_left = body.Min.x + 8, grid_right = grid_left + cell.width * float(view_cols);
      fill_rect(draw, body.Min.x, body.Min.y, body.Max.x, grid_top, snap.fill);
      fill_rect(draw, body.Min.x, grid_bottom, body.Max.x, body.Max.y, snap.fill);
      fill_rect(draw, body.Min.x, grid_top, grid_left, grid_bottom, snap.fill);
      fill_rect(draw, grid_right, grid_top, body.Max.x, grid_bottom, snap.fill);
      paint_plain(draw, {grid_left, grid_top}, snap, cell, cell_font(), CELL_FONT_SIZE, cursor,
                  ImGui::GetIO().DisplayFramebufferScale.x);
      draw->PopClipRect();
    }

    // 11. Overlays over the body.
    draw->PushClipRect(visible_rect.Min, visible_rect.Max, true);
    if (bar_shown) {
      const ViewColors colours = ViewColors::current();
      for (const auto& s : scrollback_bar_shapes(bar, ticks, colours.palette, colours.search_current,
                                                 theme::terminal_search_ruler()))
        fill_rect(draw, s.rect.min.x, s.rect.min.y, s.rect.max.x, s.rect.max.y, s.color);
    }
    if (link) {
      const Color accent = theme::palette().accent;
      for (const auto& r : link_underline_rects(body_rect, snap.lead_rows, link->runs, cell,
                                                smooth.offset * cell.height - float(snap.lead_rows) * cell.height))
        fill_rect(draw, r.min.x, r.min.y, r.max.x, r.max.y, accent);
    }
    draw->PopClipRect();
    if (find_shown) search_bar_present(ctx, body_rect, search_id, *model);
  }
  stall::mark(stall::Section::CardTerminal);
  return result;
}

ImFont* add_monospace_font(float size_px) {
  std::string path;
  if (FcInit()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace:style=Regular"));
    if (pattern) {
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(nullptr, pattern, &result);
      FcChar8* file = nullptr;
      if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        path = reinterpret_cast<const char*>(file);
      if (match) FcPatternDestroy(match);
      FcPatternDestroy(pattern);
    }
  }
  // The toolkit's rasteriser reads single-face TrueType files.
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::error_code ec;
  if (path.empty() || ext != ".ttf" || !std::filesystem::is_regular_file(path, ec)) {
    spdlog::warn("termview: no monospace TrueType font found; using the built-in font");
    return nullptr;
  }
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2000, 0x206F,  // General Punctuation
      0x2190, 0x21FF,  // Arrows
      0x2500, 0x259F,  // Box Drawing, Block Elements
      0x25A0, 0x25FF,  // Geometric Shapes
      0,
  };
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), size_px, &config, ranges);
  if (font) spdlog::info("termview: monospace font {}", path);
  return font;
}

}  // namespace termview

// ---- terminal input -------------------------------------------------------

#include <imgui_internal.h>

#include "term/term.hpp"
#include "toolkit.hpp"

namespace termview {

namespace {

constexpr std::string_view CSI = "\x1b[";
constexpr std::string_view SS3 = "\x1bO";

bool has(TermModes modes, std::uint32_t bit) { return (modes & bit) != 0; }

// The control byte of a key held with Ctrl, for the keys that have one.
std::optional<char> control_byte(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 1);
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 1);
    switch (c) {
      case '2': return '\x00';
      case '[':
      case '{': return '\x1b';
      case '\\':
      case '|': return '\x1c';
      case ']':
      case '}': return '\x1d';
      case '6': return '\x1e';
      case '/':
      case '-': return '\x1f';
      case '?': return '\x7f';
      default: return std::nullopt;
    }
  }
  if (key == "Space") return '\x00';
  return std::nullopt;
}

// Tilde keys by name: Insert, Delete, the page keys and F5 to F12.
std::optional<unsigned> tilde_code(std::string_view key) {
  static constexpr std::pair<std::string_view, unsigned> table[] = {
      {"Insert", 2}, {"Delete", 3}, {"PageUp", 5}, {"PageDown", 6}, {"F5", 15},  {"F6", 17},
      {"F7", 18},    {"F8", 19},    {"F9", 20},    {"F10", 21},     {"F11", 23}, {"F12", 24}};
  for (const auto& [name, code] : table)
    if (name == key) return code;
  return std::nullopt;
}

}  // namespace

std::uint8_t key_modifier_param(const window_frame::Modifiers& mods) {
  return std::uint8_t(1 + (mods.shift ? 1 : 0) + (mods.alt ? 2 : 0) + (mods.ctrl ? 4 : 0));
}

void push_tilde_key(std::string& bytes, unsigned n, std::uint8_t m) {
  bytes += CSI;
  bytes += std::to_string(n);
  if (m != 1) {
    bytes += ';';
    bytes += std::to_string(m);
  }
  bytes += '~';
}

void push_modified_final(std::string& bytes, char final, std::uint8_t m, bool ss3) {
  if (m == 1) {
    bytes += ss3 ? SS3 : CSI;
  } else {
    bytes += CSI;
    bytes += "1;";
    bytes += std::to_string(m);
  }
  bytes += final;
}

void push_key(std::string& bytes, std::string_view key, const window_frame::Modifiers& mods, TermModes modes) {
  const std::uint8_t m = key_modifier_param(mods);
  const bool app_cursor = has(modes, term::mode::APP_CURSOR);
  struct Final {
    std::string_view key;
    char final;
    bool ss3_always;   // F1 to F4
    bool ss3_in_app;   // arrows, Home and End
  };
  static constexpr Final finals[] = {
      {"Up", 'A', false, true},   {"Down", 'B', false, true}, {"Right", 'C', false, true},
      {"Left", 'D', false, true}, {"Home", 'H', false, true}, {"End", 'F', false, true},
      {"F1", 'P', true, false},   {"F2", 'Q', true, false},   {"F3", 'R', true, false},
      {"F4", 'S', true, false}};
  for (const auto& f : finals) {
    if (f.key == key) {
      push_modified_final(bytes, f.final, m, f.ss3_always || (f.ss3_in_app && app_cursor));
      return;
    }
  }
  if (auto code = tilde_code(key)) {
    push_tilde_key(bytes, *code, m);
    return;
  }
  if (key == "Escape") {
    bytes += '\x1b';
  } else if (key == "Tab") {
    if (mods.shift) {
      bytes += CSI;
      bytes += 'Z';
    } else {
      bytes += '\t';
    }
  } else if (key == "Backspace") {
    bytes += '\x7f';
  } else if (key == "Enter") {
    bytes += '\r';
  } else if (mods.ctrl) {
    if (auto c = control_byte(key)) {
      if (mods.alt) bytes += '\x1b';
      bytes += *c;
    }
  }
}

std::string encode_paste(std::string_view text, TermModes modes) {
  std::string out;
  out.reserve(text.size() + 12);
  const bool bracketed = has(modes, term::mode::BRACKETED_PASTE);
  if (bracketed) out += "\x1b[200~";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF is one break
      out += '\r';
    } else if (c == '\n') {
      out += '\r';
    } else if (c == '\x1b' && bracketed) {
      // An ESC inside the brackets could end the paste early.
    } else {
      out += c;
    }
  }
  if (bracketed) out += "\x1b[201~";
  return out;
}

bool local_scroll_keys_allowed(TermModes modes, std::size_t history_lines) {
  return !has(modes, term::mode::MOUSE_MODE) && !has(modes, term::mode::ALT_SCREEN) && history_lines > 0;
}

CollectedInput collect_input_for_mode(const std::vector<window_frame::InputEvent>& events, bool selection_nonempty,
                                      TermModes modes, bool local_scroll_keys) {
  using Kind = window_frame::InputEvent::Kind;
  CollectedInput out;
  const window_frame::Modifiers shift_only{false, true, false, false};
  for (const auto& e : events) {
    switch (e.kind) {
      case Kind::Copy:
        // Copy over no selection interrupts, as Ctrl+C would.
        if (selection_nonempty) out.copy = true;
        else out.bytes += '\x03';
        break;
      case Kind::Cut: out.bytes += '\x18'; break;
      case Kind::Paste:
        if (!e.text.empty()) out.bytes += encode_paste(e.text, modes);
        break;
      case Kind::Text: out.bytes += e.text; break;
      case Kind::Key: {
        if (!e.pressed) break;
        if (local_scroll_keys && e.modifiers == shift_only) {
          if (e.key == "Home") {
            out.jump = ScrollJump::Top;
            break;
          }
          if (e.key == "End") {
            out.jump = ScrollJump::Bottom;
            break;
          }
          if (e.key == "PageUp" || e.key == "PageDown") {
            const std::int32_t step = e.key == "PageUp" ? 1 : -1;
            const std::int64_t next = std::int64_t(out.pages) + step;
            if (next >= INT32_MIN && next <= INT32_MAX) out.pages = std::int32_t(next);
            break;
          }
        }
        push_key(out.bytes, e.key, e.modifiers, modes);
        break;
      }
      default: break;
    }
  }
  return out;
}

void lock_terminal_keyboard_focus(ImGuiContext* ctx, std::uint32_t widget_id) {
  if (!ctx || widget_id == 0) return;
  ImGuiContext& g = *ctx;
  const toolkit::Id memory = toolkit::make_id("terminal-focus-lock", widget_id);
  const bool* had = toolkit::temp_get<bool>(ctx, memory);
  const bool had_before = had && *had;
  bool focused = g.NavId == widget_id;

  constexpr ImGuiKey nav_keys[] = {ImGuiKey_Tab,     ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                                   ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_Escape};
  bool nav_pressed = false;
  for (ImGuiKey k : nav_keys) {
    const int index = g.IO.KeyMap[k];
    if (index >= 0 && index < int(IM_ARRAYSIZE(g.IO.KeysDown)) && g.IO.KeysDownDuration[index] == 0.0f)
      nav_pressed = true;
  }
  auto set_filter = [&] {
    // A tabbing or arrow move asked for this frame would take the focus away
    // at the next frame: drop it, and have the widget claim these keys while
    // it is the active item.
    if (g.NavMoveSubmitted || g.NavMoveScoringItems) ImGui::NavMoveRequestCancel();
    if (g.ActiveId == widget_id) {
      g.ActiveIdUsingNavDirMask |= (1u << ImGuiDir_Left) | (1u << ImGuiDir_Right) | (1u << ImGuiDir_Up) |
                                   (1u << ImGuiDir_Down);
      for (ImGuiKey k : nav_keys) g.ActiveIdUsingKeyInputMask |= ImU64(1) << k;
    }
  };
  if (nav_pressed && (focused || had_before)) {
    if (!focused && g.CurrentWindow) {
      ImGui::SetFocusID(widget_id, g.CurrentWindow);
      focused = true;
    }
    set_filter();
  } else if (focused) {
    set_filter();
  }
  toolkit::temp_insert(ctx, memory, focused);
}

}  // namespace termview

#include <cfloat>
#include <limits>

#include "termview/code_view.hpp"
#include "panes/pane.hpp"

namespace termview {

namespace {

std::uint8_t add_capped(std::uint8_t b, unsigned add) { return std::uint8_t(std::min<unsigned>(b + add, 255)); }

// The grid coordinate (0-based, clamped to the grid) of one axis.
std::uint32_t axis_cell(float pos, float start, float size, std::uint16_t count) {
  const float offset = pos - start;
  if (!(offset > 0)) return 1;
  const float step = size > 0 ? size : 1.0f;
  const double index = std::floor(double(offset) / double(step));
  const double last = double(std::max<std::uint16_t>(count, 1) - 1);
  return std::uint32_t(std::min(index, last)) + 1;
}

}  // namespace

std::string encode_mouse_report(MouseReportKind kind, std::uint8_t button, std::uint32_t column, std::uint32_t row,
                                bool sgr, const window_frame::Modifiers& mods) {
  std::uint8_t b = button;
  if (kind == MouseReportKind::Drag) b = button >= 223 ? 255 : std::uint8_t(button + 32);
  else if (kind == MouseReportKind::Motion) b = 35;
  if (mods.shift) b = add_capped(b, 4);
  if (mods.alt) b = add_capped(b, 8);
  if (mods.ctrl || mods.super) b = add_capped(b, 16);
  column = std::max<std::uint32_t>(column, 1);
  row = std::max<std::uint32_t>(row, 1);
  std::string out(CSI);
  if (sgr) {
    out += '<';
    out += std::to_string(b);
    out += ';';
    out += std::to_string(column);
    out += ';';
    out += std::to_string(row);
    out += kind == MouseReportKind::Release ? 'm' : 'M';
    return out;
  }
  out += 'M';
  // A code past 223 cannot be carried in one byte: it stops at 255.
  out += char(kind == MouseReportKind::Release ? 35 : add_capped(b, 32));
  out += char(std::min<std::uint32_t>(column, 222) + 32);
  out += char(std::min<std::uint32_t>(row, 222) + 32);
  return out;
}

std::optional<std::array<std::uint32_t, 2>> cell_at(const GridPlace& place, window_frame::Vec2 point) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  return std::array<std::uint32_t, 2>{
      axis_cell(point.x, place.rect.min.x + place.origin.x, place.cell.width, place.cols),
      axis_cell(point.y, place.rect.min.y + place.origin.y, place.cell.height, place.rows)};
}

std::optional<std::array<std::uint32_t, 2>> cell_inside(const GridPlace& place,
                                                        std::optional<window_frame::Vec2> point) {
  if (!point) return std::nullopt;
  const auto& r = place.rect;
  if (!(point->x >= r.min.x && point->x <= r.max.x && point->y >= r.min.y && point->y <= r.max.y)) return std::nullopt;
  return cell_at(place, *point);
}

std::optional<std::string> application_mouse_step(AppMouseLatch& latch, const PointerState& pointer,
                                                  const GridPlace& place, TermModes modes, bool suppress) {
  const auto inside = cell_inside(place, pointer.pos);
  const std::array<std::uint32_t, 2> cell = inside ? *inside : latch.cell.value_or(std::array<std::uint32_t, 2>{1, 1});
  const bool sgr = has(modes, term::mode::SGR_MOUSE);
  const bool moved = !latch.cell || *latch.cell != cell;
  auto report = [&](MouseReportKind kind) {
    latch.cell = cell;
    return encode_mouse_report(kind, 0, cell[0], cell[1], sgr, pointer.mods);
  };
  if (pointer.primary_down && latch.pressed) {
    if (has(modes, term::mode::MOUSE_DRAG | term::mode::MOUSE_MOTION) && moved) return report(MouseReportKind::Drag);
  } else if (pointer.primary_down) {
    if (inside && pointer.press_began_on_widget && !suppress) {
      latch.pressed = true;
      return report(MouseReportKind::Press);
    }
  } else if (latch.pressed) {
    latch.pressed = false;
    return report(MouseReportKind::Release);
  } else if (inside && has(modes, term::mode::MOUSE_MOTION) && moved) {
    return report(MouseReportKind::Motion);
  }
  return std::nullopt;
}

void forward_application_mouse(ImGuiContext* ui, const PaneResponse& response, window_frame::RectF grid_rect,
                               std::uint16_t cols, std::uint16_t rows, TermModes modes, bool suppress,
                               pane::TermPaneView& pane, window_frame::Vec2 origin, CellMetrics cell) {
  if (!ui) return;
  const ImGuiIO& io = ui->IO;
  const toolkit::Id memory = toolkit::make_id("app-mouse", response.id);
  AppMouseLatch latch;
  if (const auto* kept = toolkit::temp_get<AppMouseLatch>(ui, memory)) latch = *kept;
  PointerState pointer;
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) pointer.pos = window_frame::Vec2{io.MousePos.x, io.MousePos.y};
  pointer.primary_down = io.MouseDown[0];
  pointer.press_began_on_widget = response.press_began_here;
  pointer.mods = window_frame::Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
  const GridPlace place{grid_rect, origin, cell, cols, rows};
  const auto bytes = application_mouse_step(latch, pointer, place, modes, suppress);
  toolkit::temp_insert(ui, memory, latch);
  if (bytes) pane.send_user(*bytes);
}

std::vector<RawTerminalWheelEvent> raw_terminal_wheel_events(const std::vector<window_frame::InputEvent>& events) {
  std::vector<RawTerminalWheelEvent> out;
  for (const auto& e : events) {
    if (e.kind != window_frame::InputEvent::Kind::Wheel || e.modifiers.ctrl || e.modifiers.super) continue;
    const auto phase = std::uint8_t(e.phase);
    if (!(std::fabs(e.delta.y) > 1.1920929e-7f) && phase == 1) continue;
    out.push_back(RawTerminalWheelEvent{e.delta.y, phase, std::uint8_t(e.unit)});
  }
  return out;
}

WheelRouteChoice wheel_route(pane::WheelPreference preference, TermModes modes) {
  const bool alt = has(modes, term::mode::ALT_SCREEN);
  if (preference == pane::WheelPreference::AltScreenLineKeys && alt) return {WheelRoute::LineKeys, false};
  if (has(modes, term::mode::MOUSE_MODE)) return {WheelRoute::MouseReport, has(modes, term::mode::SGR_MOUSE)};
  if (alt && has(modes, term::mode::ALTERNATE_SCROLL)) return {WheelRoute::ArrowKeys, has(modes, term::mode::APP_CURSOR)};
  if (alt) return {WheelRoute::PageKeys, false};
  return {WheelRoute::Scrollback, false};
}

std::int32_t accumulate_raw_wheel(WheelAccumulator& acc, WheelRoute route, bool route_flag,
                                  const std::vector<RawTerminalWheelEvent>& events, std::uint32_t visible_rows,
                                  float cell_height) {
  const bool flagged = route == WheelRoute::MouseReport || route == WheelRoute::ArrowKeys;
  if (acc.route != std::uint8_t(route) || (flagged && acc.route_flag != std::uint8_t(route_flag))) {
    acc.residual = 0;
    acc.route = std::uint8_t(route);
    acc.route_flag = std::uint8_t(route_flag);
  }
  const float r = float(std::max<std::uint32_t>(visible_rows, 1));
  const float h = std::max(cell_height, 1.0f);
  double result = 0;
  for (const auto& e : events) {
    float amount = e.delta;
    switch (route) {
      case WheelRoute::PageKeys: amount = e.unit == 0 ? e.delta / (h * r) : e.delta; break;
      case WheelRoute::MouseReport:
        amount = e.unit == 0 ? e.delta / h : e.unit == 2 ? e.delta * r : e.delta;
        break;
      default: amount = e.unit == 0 ? e.delta / h : e.unit == 2 ? e.delta * r : e.delta * 3; break;
    }
    const float total = amount + (e.phase == 0 ? 0.0f : acc.residual);
    if (std::isnan(total)) {
      acc.residual = 0;
      continue;
    }
    const float whole = std::trunc(total);
    result += double(whole);
    acc.residual = std::isfinite(total) ? total - whole : 0.0f;
    if (e.phase == 2 || e.phase == 3) acc.residual = 0;
  }
  return std::int32_t(std::clamp(result, double(INT32_MIN), double(INT32_MAX)));
}

std::vector<std::string> wheel_sequences(WheelRouteChoice route, std::int32_t notches, unsigned reports_per_notch,
                                         std::array<std::uint32_t, 2> cell, TermModes modes) {
  std::vector<std::string> out;
  if (notches == 0 || route.route == WheelRoute::Scrollback) return out;
  const bool up = notches > 0;
  const std::uint64_t count = notches < 0 ? std::uint64_t(-std::int64_t(notches)) : std::uint64_t(notches);
  std::string one;
  std::uint64_t times = count;
  switch (route.route) {
    case WheelRoute::MouseReport:
      one = encode_mouse_report(MouseReportKind::Press, up ? 64 : 65, cell[0], cell[1], route.flag, {});
      times = count * std::max(reports_per_notch, 1u);
      break;
    case WheelRoute::PageKeys: push_tilde_key(one, up ? 5 : 6, 1); break;
    case WheelRoute::LineKeys: push_key(one, up ? "Y" : "E", window_frame::Modifiers{true, false, true, false}, modes); break;
    case WheelRoute::ArrowKeys: push_modified_final(one, up ? 'A' : 'B', 1, route.flag); break;
    case WheelRoute::Scrollback: break;
  }
  out.assign(times, one);
  return out;
}

void send_wheel_notches(pane::TermPaneView& pane, WheelRouteChoice route, std::int32_t notches,
                        std::array<std::uint32_t, 2> cell, TermModes modes,
                        std::optional<std::vector<std::optional<std::uint64_t>>> fingerprint, double input_time_ms) {
  if (notches == 0) return;
  for (const auto& bytes : wheel_sequences(route, notches, pane.wheel_reports_per_notch(), cell, modes))
    pane.send_user(bytes);
  if (route.route != WheelRoute::LineKeys || !fingerprint) return;
  if (auto* tracker = pane.forwarded_scroll_mut()) {
    tracker->pending = std::move(*fingerprint);
    const double now = std::isfinite(input_time_ms) ? std::max(input_time_ms, 0.0) : 0.0;
    tracker->deadline_ms = std::uint64_t(std::min(now, 1.8e19)) + 400;
    tracker->up = notches >= 1;
  }
}

std::optional<QuoteMenuChoice> selection_quote_menu(ImGuiContext* ui, const PaneResponse& response) {
  if (!ui) return std::nullopt;
  const ImGuiID popup = toolkit::make_id("selection-quote-menu", response.id);
  const bool open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
  if (response.hovered && !open) {
    ImGui::SetTooltip("Right-click the selection: %s", "Copy \xC2\xB7 Copy with folder");
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(popup);
  }
  std::optional<QuoteMenuChoice> choice;
  ImGui::SetNextWindowSizeConstraints(ImVec2(160, 0), ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoSavedSettings)) {
    const bool copy = ImGui::MenuItem("Copy");
    const bool with_folder = ImGui::MenuItem("Copy with folder");
    if (with_folder) choice = QuoteMenuChoice::CopyWithFolder;
    else if (copy) choice = QuoteMenuChoice::Copy;
    ImGui::EndPopup();
  }
  return choice;
}

std::string selection_copy_text(QuoteMenuChoice choice, const std::string& tidied,
                                const std::optional<std::filesystem::path>& folder) {
  if (tidied.empty()) return {};
  if (choice != QuoteMenuChoice::CopyWithFolder || !folder) return tidied;
  std::string dir = folder->string();
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return code_view::quote_terminal(dir, tidied);
}

toolkit::RegionTag scroll_selection_scope(bool selected) {
  return toolkit::RegionTag{std::string(SCROLL_SELECTION_TAG), selected};
}

std::optional<bool> nearest_scroll_selection(ImGuiContext* ui) {
  const std::any* v = toolkit::nearest_tag(ui, SCROLL_SELECTION_TAG);
  if (!v) return std::nullopt;
  if (const bool* b = std::any_cast<bool>(v)) return *b;
  return std::nullopt;
}

}  // namespace termview
