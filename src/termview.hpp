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

// ---- terminal input -------------------------------------------------------
// The user's keys, pastes, pointer and wheel turned into the bytes the
// program in the pseudo-terminal expects for its current modes.

#include <cstddef>
#include <filesystem>

#include "window_frame.hpp"

struct ImGuiContext;

namespace toolkit {
struct RegionTag;
}

namespace termview {

// The terminal's mode flags (`term::mode` bits).
using TermModes = std::uint32_t;

// The key modifier parameter: 1 + Shift + 2 Alt + 4 Ctrl (Super never counts).
std::uint8_t key_modifier_param(const window_frame::Modifiers& mods);

// CSI n ~ when m is 1, else CSI n ; m ~.
void push_tilde_key(std::string& bytes, unsigned n, std::uint8_t m);
// The final letter after CSI (or SS3 when `ss3`) when m is 1, else CSI 1 ; m
// and the final letter.
void push_modified_final(std::string& bytes, char final, std::uint8_t m, bool ss3);

// Appends the bytes of one key press (window_frame's key names). Keys that
// type characters append nothing here: their text arrives as text events.
void push_key(std::string& bytes, std::string_view key, const window_frame::Modifiers& mods, TermModes modes);

// Pasted text: every line break becomes one CR; with bracketed paste on, ESC
// is removed and the text is wrapped in CSI 200 ~ and CSI 201 ~.
std::string encode_paste(std::string_view text, TermModes modes);

enum class ScrollJump : std::uint8_t { None = 0, Top = 1, Bottom = 2 };

struct CollectedInput {
  std::string bytes;         // to send with one send_user
  bool copy = false;         // copy the selection
  std::int32_t pages = 0;    // positive: pages up (towards older output)
  ScrollJump jump = ScrollJump::None;
};

// Shift with Home, End, Page Up and Page Down scrolls the view itself only
// on the normal screen without mouse reporting and with scrollback to show.
bool local_scroll_keys_allowed(TermModes modes, std::size_t history_lines);

// The frame's input events for a focused terminal, in order.
CollectedInput collect_input_for_mode(const std::vector<window_frame::InputEvent>& events, bool selection_nonempty,
                                      TermModes modes, bool local_scroll_keys);

// Keeps the widget's keyboard focus for arrows, Escape and Tab, so they reach
// the terminal instead of moving focus. Call right after the widget, inside
// its window, every frame after a click focused it. Keyboard focus is the
// toolkit's focus id (a click on a button-like item sets it).
void lock_terminal_keyboard_focus(ImGuiContext* ctx, std::uint32_t widget_id);

}  // namespace termview

namespace pane {
class TermPaneView;
enum class WheelPreference : std::uint8_t;
}  // namespace pane

namespace termview {

// ---- mouse reports ----

enum class MouseReportKind : std::uint8_t { Press = 0, Release = 1, Drag = 2, Motion = 3 };

// One report in SGR (CSI < b ; col ; row M/m) or legacy (CSI M and three
// bytes) encoding; column and row are 1-based.
std::string encode_mouse_report(MouseReportKind kind, std::uint8_t button, std::uint32_t column, std::uint32_t row,
                                bool sgr, const window_frame::Modifiers& mods);

// The last reported cell and whether a press awaits its release, kept per
// pane widget in the toolkit's temporary memory.
struct AppMouseLatch {
  std::optional<std::array<std::uint32_t, 2>> cell;  // (column, row), 1-based
  bool pressed = false;
};

// Where the grid sits: its rectangle, the first cell's offset inside it, the
// cell size and the grid's size.
struct GridPlace {
  window_frame::RectF rect;
  window_frame::Vec2 origin;
  CellMetrics cell;
  std::uint16_t cols = 1;
  std::uint16_t rows = 1;
};

// The 1-based cell under a point, counting a point left of or above the first
// cell as column or row 1; nothing for a point that is not a number.
std::optional<std::array<std::uint32_t, 2>> cell_at(const GridPlace& place, window_frame::Vec2 point);
// The cell under a point inside the rectangle (edges included), else nothing.
std::optional<std::array<std::uint32_t, 2>> cell_inside(const GridPlace& place, std::optional<window_frame::Vec2> point);

// The pointer as one forwarding step sees it.
struct PointerState {
  std::optional<window_frame::Vec2> pos;
  bool primary_down = false;
  bool press_began_on_widget = false;
  window_frame::Modifiers mods;
};

// One step of mouse forwarding: the report to send, if any; updates the latch.
std::optional<std::string> application_mouse_step(AppMouseLatch& latch, const PointerState& pointer,
                                                  const GridPlace& place, TermModes modes, bool suppress);

// What the painter knows of its pane widget this frame.
struct PaneResponse {
  std::uint32_t id = 0;  // the widget's toolkit id
  bool hovered = false;
  bool press_began_here = false;  // the primary press started on the widget
};

// Reads the pointer from the toolkit, sends at most one report to the pane
// and keeps the latch under the widget id with "app-mouse".
void forward_application_mouse(ImGuiContext* ui, const PaneResponse& response, window_frame::RectF grid_rect,
                               std::uint16_t cols, std::uint16_t rows, TermModes modes, bool suppress,
                               pane::TermPaneView& pane, window_frame::Vec2 origin, CellMetrics cell);

// ---- wheel ----

struct RawTerminalWheelEvent {
  float delta = 0;         // positive: up, towards older output
  std::uint8_t phase = 1;  // 0 start, 1 move, 2 end, 3 cancel
  std::uint8_t unit = 1;   // 0 points, 1 lines, 2 pages
};

// The frame's wheel events without Ctrl or Super (those zoom), dropping
// moves too small to count.
std::vector<RawTerminalWheelEvent> raw_terminal_wheel_events(const std::vector<window_frame::InputEvent>& events);

enum class WheelRoute : std::uint8_t { Scrollback = 0, MouseReport = 1, PageKeys = 2, LineKeys = 3, ArrowKeys = 4 };

struct WheelRouteChoice {
  WheelRoute route = WheelRoute::Scrollback;
  bool flag = false;  // MouseReport: SGR; ArrowKeys: application cursor
  bool operator==(const WheelRouteChoice&) const = default;
};
WheelRouteChoice wheel_route(pane::WheelPreference preference, TermModes modes);

// Kept per pane widget under the widget id with "terminal-wheel-accumulator".
struct WheelAccumulator {
  float residual = 0;
  std::uint8_t route = 255;  // none yet
  std::uint8_t route_flag = 0;
};

// Whole notches of the frame's wheel events (positive: up); the fraction is
// carried to the next event.
std::int32_t accumulate_raw_wheel(WheelAccumulator& acc, WheelRoute route, bool route_flag,
                                  const std::vector<RawTerminalWheelEvent>& events, std::uint32_t visible_rows,
                                  float cell_height);

// The byte sequences for n notches on a route other than Scrollback, each to
// be sent on its own; `cell` is the pointer's cell for mouse reports.
std::vector<std::string> wheel_sequences(WheelRouteChoice route, std::int32_t notches, unsigned reports_per_notch,
                                         std::array<std::uint32_t, 2> cell, TermModes modes);

// Sends n notches to the pane. For line keys, `fingerprint` is the viewport
// fingerprint taken before sending, handed to the pane's forwarded-scroll
// tracker with a deadline 400 ms after `input_time_ms`.
void send_wheel_notches(pane::TermPaneView& pane, WheelRouteChoice route, std::int32_t notches,
                        std::array<std::uint32_t, 2> cell, TermModes modes,
                        std::optional<std::vector<std::optional<std::uint64_t>>> fingerprint, double input_time_ms);

// ---- selection menu and scroll scope ----

enum class QuoteMenuChoice : std::uint8_t { Copy = 0, CopyWithFolder = 1 };

// The selection's hover text and right-click menu on the pane widget; call
// while the selection is not empty and no link is hovered.
std::optional<QuoteMenuChoice> selection_quote_menu(ImGuiContext* ui, const PaneResponse& response);

// The clipboard text for a menu choice: the tidied selection, or with a
// folder known, the selection quoted with its folder (forward slashes).
// Empty when the selection is.
std::string selection_copy_text(QuoteMenuChoice choice, const std::string& tidied,
                                const std::optional<std::filesystem::path>& folder);

// The region tag "wendrix-scroll-selection" through which a container says
// whether an embedded pane is the selected one: the container builds the
// pane inside `toolkit::TagScope scope(ctx, scroll_selection_scope(b))`.
inline constexpr std::string_view SCROLL_SELECTION_TAG = "wendrix-scroll-selection";
toolkit::RegionTag scroll_selection_scope(bool selected);
// The nearest enclosing scope's value, nothing outside every scope.
std::optional<bool> nearest_scroll_selection(ImGuiContext* ui);

}  // namespace termview
