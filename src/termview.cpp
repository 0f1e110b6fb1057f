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

#include "code_view.hpp"
#include "pane.hpp"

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
