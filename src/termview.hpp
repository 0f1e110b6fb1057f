#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/cell.hpp"
#include "term/handler.hpp"
#include "theme/palette.hpp"

struct ImDrawList;
struct ImFont;

namespace term {
class Term;
}

// The terminal view: grid cells resolved to colours through the theme, the
// visible screen as painted rows, and the plain painter that draws them with
// the toolkit's filled rectangles and text.
namespace termview {

// Process-wide terminal behaviour, set by the window at start and by the
// settings (relaxed: each is read once per use).
inline std::atomic<bool> SCROLL_SELECTED_ONLY{true};
inline std::atomic<bool> SCROLL_CHAIN_TO_GRID{false};
// True while an agent card is dragged in the grid (the frame sets it at its
// start): the views then leave the mouse wheel to the grid.
inline std::atomic<bool> GRID_DRAG_WHEEL_BYPASS{false};
// The toolkit drag payload type of an agent card moved in the grid.
inline constexpr const char* GRID_CARD_DRAG_PAYLOAD = "GridCardDrag";
enum class CursorStyle : std::uint8_t { Block = 0, Bar = 1, Underline = 2 };
inline std::atomic<CursorStyle> CURSOR_STYLE{CursorStyle::Block};
// "bar" and "underline"; any other text the block.
CursorStyle cursor_style_from(std::string_view word);
inline std::atomic<bool> CURSOR_BLINK{true};
inline std::atomic<bool> COPY_TIDY{true};
inline std::atomic<bool> CLICK_CARET{false};
// Panes paint with the toolkit's plain shapes instead of the glyph renderer.
inline std::atomic<bool> PLAIN_PAINTING{true};

// 8-bit RGBA with straight alpha (the toolkit's own colours; the renderer
// premultiplies them).
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// The terminal's own colour table (OSC 4/10/11/12), indexed like the named
// colours.
using DynamicColors = std::array<std::optional<term::Rgb>, term::named::COUNT>;

// What a painted cell shows.
struct PaintedGlyph {
  enum class Kind { Char, Cluster, Spacer } kind = Kind::Char;
  char32_t ch = U' ';
  std::u32string cluster;  // a base character with its zero-width characters
  bool operator==(const PaintedGlyph&) const = default;
};

struct CellMarks {
  std::optional<Rgba> underline;  // present when the cell is underlined in any style
  bool strike = false;
  bool operator==(const CellMarks&) const = default;
};

struct PaintedCell {
  PaintedGlyph glyph;
  Rgba fg;
  Rgba bg;
  CellMarks marks;
};
using PaintedRow = std::vector<PaintedCell>;

// A spacer half of a wide character shows nothing; a cell with zero-width
// characters shows a cluster of its character and the first 16 of them.
PaintedGlyph painted_glyph(const term::Cell& cell);

// A terminal colour as painted: the terminal's own table first, then the
// palette (ANSI colours, text, accent), the 256-colour cube and grey ramp.
Rgba resolve_color(term::Color color, const theme::ThemePalette& palette, Rgba terminal_bg,
                   const DynamicColors& dynamic);

// Two thirds of each colour channel; alpha stays.
Rgba dim_color(Rgba c);

// A cell's foreground, background and line marks: inverse swaps, bold
// brightens the foreground, dim darkens it and hidden paints it in the
// background.
struct CellPaint {
  Rgba fg;
  Rgba bg;
  CellMarks marks;
};
CellPaint resolve_cell_paint(const term::Cell& cell, const theme::ThemePalette& palette, Rgba terminal_bg,
                             const DynamicColors& dynamic);

// The visible screen of a terminal as painted rows.
struct TerminalSnapshot {
  std::vector<PaintedRow> rows;  // `rows` rows of `cols` cells
  Rgba fill;                     // the background behind the grid
  // (row, column) of the cursor among the visible rows, when it shows.
  std::optional<std::array<std::uint16_t, 2>> cursor;
  bool scrolled_back = false;  // the view shows scrollback
};
TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows,
                                   const theme::ThemePalette& palette, Rgba terminal_bg);

// The cursor colour: the one the program set, else the palette's.
Rgba cursor_color(const term::Term& term, const theme::ThemePalette& palette);

struct CellMetrics {
  float width = 1;
  float height = 1;
};
// The size of "M" in the font at that size, each side at least 1.
CellMetrics cell_metrics(ImFont* font, float size);

struct PlainCursor {
  Rgba color;
  term::CursorShape shape = term::CursorShape::Block;
};

// Draws the snapshot with its top-left cell at `origin` (x, y): backgrounds
// in runs, each cell's text in its foreground, underlines and strikes, then
// the cursor when given.
void paint_plain(ImDrawList* draw, std::array<float, 2> origin, const TerminalSnapshot& snap, CellMetrics cell,
                 ImFont* font, float font_size, const std::optional<PlainCursor>& cursor, float pixels_per_point);

// Finds the system's monospace font through fontconfig and adds it to the
// toolkit's font atlas at the given pixel size, with the ranges a terminal
// draws (Latin, punctuation, arrows, box drawing, blocks, shapes). Nothing
// when no usable font file is found; the atlas must be uploaded afterwards.
ImFont* add_monospace_font(float size_px);

}  // namespace termview
