#include "termview.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "term/term.hpp"
#include "util/utf8.hpp"

namespace termview {

CursorStyle cursor_style_from(std::string_view word) {
  if (word == "bar") return CursorStyle::Bar;
  if (word == "underline") return CursorStyle::Underline;
  return CursorStyle::Block;
}

namespace {

Rgba opaque(theme::ThemeColor c) { return Rgba{c.r, c.g, c.b, 255}; }
Rgba opaque(term::Rgb c) { return Rgba{c.r, c.g, c.b, 255}; }

ImU32 im(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

constexpr std::size_t MAX_ZEROWIDTH = 16;

// Bold shows the bright variant of the eight base colours and of the
// default foreground.
term::Color brighten(term::Color c) {
  using namespace term;
  if (c.kind == ColorKind::Named) {
    uint16_t i = c.named_index();
    if (i <= 7) return Color::named(uint16_t(i + 8));
    if (i == named::FOREGROUND) return Color::named(named::BRIGHT_FOREGROUND);
    if (i >= named::DIM_BLACK && i <= named::DIM_WHITE) return Color::named(uint16_t(i - named::DIM_BLACK));
    if (i == named::DIM_FOREGROUND) return Color::named(named::FOREGROUND);
  } else if (c.kind == ColorKind::Indexed && c.index() <= 7) {
    return Color::indexed(uint8_t(c.index() + 8));
  }
  return c;
}

std::string glyph_utf8(const PaintedGlyph& g) {
  std::string out;
  if (g.kind == PaintedGlyph::Kind::Char) {
    util::utf8::append(out, g.ch);
  } else if (g.kind == PaintedGlyph::Kind::Cluster) {
    for (char32_t c : g.cluster) util::utf8::append(out, c);
  }
  return out;
}

bool blank(const PaintedGlyph& g) {
  if (g.kind == PaintedGlyph::Kind::Spacer) return true;
  if (g.kind == PaintedGlyph::Kind::Char) return g.ch == U' ' || g.ch == U'\t';
  return g.cluster.empty();
}

}  // namespace

PaintedGlyph painted_glyph(const term::Cell& cell) {
  PaintedGlyph g;
  if (cell.has(term::flags::WIDE_CHAR_SPACER) || cell.has(term::flags::LEADING_WIDE_CHAR_SPACER)) {
    g.kind = PaintedGlyph::Kind::Spacer;
    return g;
  }
  char32_t base = cell.c == 0 ? U' ' : cell.c;
  if (const auto* zw = cell.zerowidth()) {
    g.kind = PaintedGlyph::Kind::Cluster;
    g.cluster.push_back(base);
    for (std::size_t i = 0; i < zw->size() && i < MAX_ZEROWIDTH; ++i) g.cluster.push_back((*zw)[i]);
    return g;
  }
  g.ch = base;
  return g;
}

Rgba dim_color(Rgba c) {
  if (c.a == 0) return Rgba{0, 0, 0, 0};
  auto d = [](std::uint8_t v) { return std::uint8_t((unsigned(v) * 43692u) >> 16); };
  return Rgba{d(c.r), d(c.g), d(c.b), c.a};
}

Rgba resolve_color(term::Color color, const theme::ThemePalette& palette, Rgba terminal_bg,
                   const DynamicColors& dynamic) {
  using namespace term;
  switch (color.kind) {
    case ColorKind::Spec: return opaque(color.rgb());
    case ColorKind::Indexed: {
      const uint8_t i = color.index();
      if (dynamic[i]) return opaque(*dynamic[i]);
      if (i < 16) return opaque(palette.terminal_ansi[i]);
      if (i >= 232) {
        auto v = std::uint8_t(8 + 10 * (i - 232));
        return Rgba{v, v, v, 255};
      }
      static constexpr std::uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
      const int n = i - 16;
      return Rgba{levels[n / 36], levels[(n / 6) % 6], levels[n % 6], 255};
    }
    case ColorKind::Named: break;
  }
  const uint16_t k = color.named_index();
  if (k < dynamic.size() && dynamic[k]) return opaque(*dynamic[k]);
  if (k < 16) return opaque(palette.terminal_ansi[k]);
  switch (k) {
    case named::FOREGROUND:
    case named::BRIGHT_FOREGROUND: return opaque(palette.text);
    case named::BACKGROUND: return terminal_bg;
    case named::CURSOR: return opaque(palette.accent);
    case named::DIM_FOREGROUND:
      return dim_color(resolve_color(Color::named(named::FOREGROUND), palette, terminal_bg, dynamic));
    default: break;
  }
  if (k >= named::DIM_BLACK && k <= named::DIM_WHITE)
    return dim_color(resolve_color(Color::named(uint16_t(k - named::DIM_BLACK)), palette, terminal_bg, dynamic));
  return opaque(palette.text);
}

CellPaint resolve_cell_paint(const term::Cell& cell, const theme::ThemePalette& palette, Rgba terminal_bg,
                             const DynamicColors& dynamic) {
  using namespace term;
  Color fg = cell.fg, bg = cell.bg;
  if (cell.has(flags::INVERSE)) std::swap(fg, bg);
  if (cell.has(flags::BOLD)) fg = brighten(fg);
  CellPaint p;
  p.fg = resolve_color(fg, palette, terminal_bg, dynamic);
  p.bg = resolve_color(bg, palette, terminal_bg, dynamic);
  // Only the default background lets the window behind show through.
  if (!bg.is_named(named::BACKGROUND)) p.bg.a = 255;
  if (cell.has(flags::DIM)) p.fg = dim_color(p.fg);
  if (cell.has(flags::HIDDEN)) p.fg = p.bg;
  p.marks.strike = cell.has(flags::STRIKEOUT);
  if (cell.has(flags::ALL_UNDERLINES)) {
    auto own = cell.underline_color();
    p.marks.underline = own ? resolve_color(*own, palette, terminal_bg, dynamic) : p.fg;
  }
  return p;
}

TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows,
                                   const theme::ThemePalette& palette, Rgba terminal_bg) {
  const std::size_t C = std::max<std::uint16_t>(cols, 1), R = std::max<std::uint16_t>(rows, 1);
  TerminalSnapshot snap;
  snap.fill = terminal_bg;
  PaintedCell blank_cell{PaintedGlyph{}, opaque(palette.terminal_foreground), terminal_bg, {}};
  snap.rows.assign(R, PaintedRow(C, blank_cell));

  const term::Grid& grid = term.grid();
  const std::size_t offset = grid.display_offset();
  const auto& dynamic = term.colors();
  const std::size_t visible = std::min(R, grid.screen_lines());
  for (std::size_t r = 0; r < visible; ++r) {
    const term::Row& row = grid.row(int(r) - int(offset));
    const std::size_t n = std::min(C, row.cells.size());
    for (std::size_t c = 0; c < n; ++c) {
      const term::Cell& cell = row.cells[c];
      auto paint = resolve_cell_paint(cell, palette, terminal_bg, dynamic);
      snap.rows[r][c] = PaintedCell{painted_glyph(cell), paint.fg, paint.bg, paint.marks};
    }
  }

  snap.scrolled_back = offset > 0;
  if (!snap.scrolled_back && term.has_mode(term::mode::SHOW_CURSOR)) {
    auto cur = term.renderable_cursor();
    if (cur.point.line >= 0 && std::size_t(cur.point.line) < R && cur.point.column < C)
      snap.cursor = std::array<std::uint16_t, 2>{std::uint16_t(cur.point.line), std::uint16_t(cur.point.column)};
  }
  return snap;
}

Rgba cursor_color(const term::Term& term, const theme::ThemePalette& palette) {
  if (const auto& own = term.colors()[term::named::CURSOR]) return opaque(*own);
  return opaque(palette.terminal_cursor);
}

CellMetrics cell_metrics(ImFont* font, float size) {
  if (!font) return {};
  ImVec2 m = font->CalcTextSizeA(size, 1e9f, 0.0f, "M");
  return CellMetrics{std::max(m.x, 1.0f), std::max(m.y, 1.0f)};
}

void paint_plain(ImDrawList* draw, std::array<float, 2> origin, const TerminalSnapshot& snap, CellMetrics cell,
                 ImFont* font, float font_size, const std::optional<PlainCursor>& cursor, float pixels_per_point) {
  const float x0 = origin[0], y0 = origin[1];
  for (std::size_t r = 0; r < snap.rows.size(); ++r) {
    const PaintedRow& row = snap.rows[r];
    const float top = y0 + cell.height * float(r);
    // Backgrounds: runs of equal colour; the default one is already the fill.
    for (std::size_t c = 0; c < row.size();) {
      std::size_t end = c + 1;
      while (end < row.size() && row[end].bg == row[c].bg) ++end;
      if (!(row[c].bg == snap.fill)) {
        const float left = x0 + cell.width * float(c);
        draw->AddRectFilled(ImVec2(left, top), ImVec2(left + cell.width * float(end - c) + 0.5f, top + cell.height),
                            im(row[c].bg));
      }
      c = end;
    }
    // Text: each cell at its own column, so that glyphs the font draws
    // narrower or wider than a cell never shift the rest of the row.
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (blank(row[c].glyph)) continue;
      const std::string text = glyph_utf8(row[c].glyph);
      draw->AddText(font, font_size, ImVec2(x0 + cell.width * float(c), top), im(row[c].fg), text.data(),
                    text.data() + text.size());
    }
    // Underlines and strikes.
    const float thick = std::max(cell.height * 0.0625f, 1.0f);
    for (std::size_t c = 0; c < row.size(); ++c) {
      const float left = x0 + cell.width * float(c);
      if (row[c].marks.underline) {
        const float y = top + cell.height * 0.85f;
        draw->AddRectFilled(ImVec2(left, y), ImVec2(left + cell.width, y + thick), im(*row[c].marks.underline));
      }
      if (row[c].marks.strike) {
        const float y = top + cell.height * 0.5f - thick / 2;
        draw->AddRectFilled(ImVec2(left, y), ImVec2(left + cell.width, y + thick), im(row[c].fg));
      }
    }
  }

  if (!cursor || !snap.cursor) return;
  const float left = x0 + cell.width * float((*snap.cursor)[1]);
  const float top = y0 + cell.height * float((*snap.cursor)[0]);
  Rgba col = cursor->color;
  switch (cursor->shape) {
    case term::CursorShape::Hidden: return;
    case term::CursorShape::Beam: {
      const float w = std::min({2.0f / std::max(pixels_per_point, 0.01f), cell.width, cell.height});
      draw->AddRectFilled(ImVec2(left, top), ImVec2(left + w, top + cell.height), im(col));
      return;
    }
    case term::CursorShape::Underline: {
      const float thick = std::max(cell.height * 0.0625f, 1.0f);
      draw->AddRectFilled(ImVec2(left, top + cell.height - thick), ImVec2(left + cell.width, top + cell.height),
                          im(col));
      return;
    }
    case term::CursorShape::HollowBlock:
      draw->AddRect(ImVec2(left, top), ImVec2(left + cell.width, top + cell.height), im(col));
      return;
    case term::CursorShape::Block:
      // 55 % of the colour over the cell, so its character stays readable.
      col.a = std::uint8_t(std::lround(col.a * 0.55f));
      draw->AddRectFilled(ImVec2(left, top), ImVec2(left + cell.width, top + cell.height), im(col));
      return;
  }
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
