#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "term/cell.hpp"
#include "term/handler.hpp"
#include "core/companion/frames.hpp"
#include "term/selection.hpp"
#include "panes/scroll_track.hpp"
#include "termview/term_search.hpp"
#include "theme/active.hpp"

struct ImDrawList;
struct ImFont;

namespace term {
class Term;
}

namespace pane {
class TermPaneView;
}
namespace window_frame {
class Frame;
}

// The terminal view: grid cells resolved to colours through the theme, the
// visible screen as painted rows, the records that leave the view (phone
// companion, editor mirror, viewport fingerprint) and the painter.
namespace termview {

// ---- settings ------------------------------------------------------------

// Process-wide terminal behaviour, loaded by the window at start and changed
// by the settings at run time; the painter only reads them.
inline std::atomic<bool> SCROLL_SELECTED_ONLY{true};
inline std::atomic<bool> SCROLL_CHAIN_TO_GRID{false};
// 0 block, 1 bar, 2 underline; anything else draws a block.
inline std::atomic<std::uint8_t> TERMINAL_CURSOR_STYLE{0};
inline std::atomic<bool> TERMINAL_CURSOR_BLINK{true};
inline std::atomic<bool> TERMINAL_COPY_TIDY{true};
inline std::atomic<bool> TERMINAL_CLICK_CARET{false};
// Set while an agent card is dragged: terminals then ignore the wheel.
inline std::atomic<bool> GRID_DRAG_WHEEL_BYPASS{false};
// The toolkit drag payload type of an agent card moved in the grid.
inline constexpr const char* GRID_CARD_DRAG_PAYLOAD = "GridCardDrag";

// "bar" 1, "underline" 2, anything else 0.
std::uint8_t cursor_style_value(std::string_view word);
// Reads the six terminal view keys of a UI preference file into the
// settings above; a missing key leaves the default (and a missing or
// non-boolean "wendrix.terminal-copy-tidy" stores true).
void load_view_prefs(const std::filesystem::path& pref_file);

// The renderer switch: true only when "WENDRIX_RENDERER" is exactly "flat".
// Read once; the value never changes afterwards.
bool plain_painter_flag();
// The rule itself, for a given value of the variable (null: unset).
bool plain_painter_value(const char* value);

// ---- colours -------------------------------------------------------------

// Premultiplied 8-bit RGBA, the toolkit's colour.
using Color = theme::Color32;

// Straight channels at alpha a, premultiplied (0 transparent, 255 as is).
Color premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// The straight channels of a premultiplied colour (alpha kept).
Color unmultiply(Color c);

// The terminal's own colour table (OSC 4/10/11/12), indexed like the named
// colours.
using DynamicColors = std::array<std::optional<term::Rgb>, term::named::COUNT>;

// What a painted cell shows.
struct PaintedGlyph {
  enum class Kind : std::uint8_t { Char, Cluster, Spacer } kind = Kind::Char;
  char32_t ch = U' ';
  // UTF-8, shared between copies of a row.
  std::shared_ptr<const std::string> cluster;

  static PaintedGlyph character(char32_t c) { return PaintedGlyph{Kind::Char, c, nullptr}; }
  static PaintedGlyph spacer() { return PaintedGlyph{Kind::Spacer, U' ', nullptr}; }
  static PaintedGlyph cluster_of(std::string text) {
    return PaintedGlyph{Kind::Cluster, U' ', std::make_shared<const std::string>(std::move(text))};
  }
  std::string_view cluster_text() const { return cluster ? std::string_view(*cluster) : std::string_view(); }
  // The glyph's text: its character, its cluster, nothing for a spacer.
  void append_to(std::string& out) const;
  friend bool operator==(const PaintedGlyph& a, const PaintedGlyph& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Char) return a.ch == b.ch;
    return a.kind == Kind::Spacer || a.cluster_text() == b.cluster_text();
  }
};

struct CellMarks {
  std::optional<Color> underline;  // present when the cell is underlined in any style
  bool strike = false;
  bool operator==(const CellMarks&) const = default;
};

struct PaintedCell {
  PaintedGlyph glyph;
  Color fg;
  Color bg;
  CellMarks marks;
  bool operator==(const PaintedCell&) const = default;
};
using PaintedRow = std::vector<PaintedCell>;

// A spacer half of a wide character shows nothing; a cell with zero-width
// characters shows a cluster of its character and the first 16 of them.
PaintedGlyph painted_glyph(const term::Cell& cell);

// A terminal colour as painted: the terminal's own table first, then the
// palette (ANSI colours, text, accent), the 256-colour cube and grey ramp.
Color resolve_color(term::Color color, const theme::RuntimePalette& palette, Color terminal_bg,
                    const DynamicColors& dynamic);

// Two thirds of each straight channel; alpha stays.
Color dim_color(Color c);

// Within a shift of 80 steps with at most 14 steps of spread between the
// straight channels.
bool near_colors(Color a, Color b);

// How a background is told apart when looking for a program's fill.
struct BgKey {
  enum class Kind : std::uint8_t { Named, Indexed, Direct } kind = Kind::Named;
  std::uint32_t value = 0;
  bool operator==(const BgKey&) const = default;
};
// An indexed colour the program redefined counts as direct.
BgKey bg_key(term::Color color, const DynamicColors& dynamic);

// The background a full-screen program painted over most of the screen.
struct Fill {
  BgKey key;
  Color rgb;  // resolved
};

struct CellPaint {
  Color fg;
  Color bg;
  CellMarks marks;
};
// A cell's foreground, background and line marks: inverse swaps, bold
// brightens the foreground, default and fill backgrounds take the terminal
// background's alpha and others `content_alpha`, dim darkens, hidden paints
// in the background, selection takes the selection colours, and turn-role
// rows are tinted.
CellPaint resolve_cell_paint(const term::Cell& cell, const theme::RuntimePalette& palette, Color terminal_bg,
                             std::uint8_t content_alpha, const std::optional<Fill>& fill,
                             const DynamicColors& dynamic, bool selected, Color selection_fg, Color selection_bg,
                             bool role_tint);

// ---- clusters, widths and row edges --------------------------------------

// Merges grapheme clusters that the grid split over several cells into the
// first of them (at most 32 cells); merged cells become spacers. `scratch`
// is working storage shared across rows.
void cluster_row(PaintedRow& row, std::string& scratch);
// True when the byte position lies inside one extended grapheme cluster that
// runs to the end of the text.
bool extends_cluster(std::string_view text, std::size_t pos);
// Terminal columns of a UTF-8 text.
std::size_t display_width(std::string_view text);
// The index after the last character that is not whitespace, a trailing
// border bar and the whitespace before it not counting.
std::size_t content_end(std::u32string_view chars);
// Leading whitespace, with a border bar and the whitespace after it.
std::size_t hanging_indent_len(std::u32string_view chars);

// One grid line as text, each character with its grid position.
struct Scan {
  std::optional<std::size_t> hover;  // character index under the pointer
  std::u32string text;
  std::vector<term::Point> cells;
};
Scan scan_row(const term::Term& term, int line, std::size_t pointer_col, int pointer_line);

// ---- snapshots -----------------------------------------------------------

// The theme values a snapshot paints with, read once per snapshot.
struct ViewColors {
  theme::RuntimePalette palette;
  Color terminal_bg;
  std::uint8_t content_alpha = 255;
  bool role_tint = false;
  Color search_hit;
  Color search_current;
  static ViewColors current();
};

// The visible part of a terminal as painted rows.
struct TerminalSnapshot {
  std::vector<PaintedRow> rows;  // lead rows, the visible rows, maybe one below
  std::size_t lead_rows = 0;
  Color fill;  // the background behind the grid
  // (row, column) of the cursor among the visible rows, when it shows.
  std::optional<std::array<std::uint16_t, 2>> cursor;
  bool scrolled_back = false;  // the view shows scrollback
};
TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows, bool row_above,
                                   bool row_below, std::span<const term_search::HitRun> hits);
TerminalSnapshot terminal_snapshot(const term::Term& term, std::uint16_t cols, std::uint16_t rows, bool row_above,
                                   bool row_below, std::span<const term_search::HitRun> hits,
                                   const ViewColors& colors);

// What the phone companion shows of a pane.
using CompanionGrid = core::companion::frames::CompanionGrid;
CompanionGrid companion_grid(const term::Term& term, std::uint16_t cols, std::uint16_t rows);
CompanionGrid companion_grid(const term::Term& term, std::uint16_t cols, std::uint16_t rows,
                             const ViewColors& colors);
// A row as runs of equal style; a row holding a secret leaves as one plain
// run of the scrubbed text.
std::vector<core::companion::frames::Run> companion_row(const PaintedRow& row, Color default_fg, Color fill);
// The last lines of scrollback and screen, scrubbed, without trailing blank
// lines.
std::vector<std::string> companion_history(const term::Term& term, std::uint16_t width, std::size_t max_lines);

// What the editor mirror shows of a pane.
struct StyledCell {
  char32_t ch = U' ';
  Color fg;
  Color bg;
  std::uint8_t style = 0;  // bit 0 bold, 1 dim, 2 italic, 3 underline, 4 strikeout
  bool operator==(const StyledCell&) const = default;
};
struct StyledTerminalSnapshot {
  std::vector<std::vector<StyledCell>> rows;
  std::size_t lead_rows = 0;
  std::optional<std::array<std::uint16_t, 2>> cursor;
  bool scrolled_back = false;
};
std::uint8_t style_bits(const term::Cell& cell);
StyledTerminalSnapshot styled_snapshot(const pane::TermPaneView& pane);
StyledTerminalSnapshot styled_snapshot_from_term(const term::Term& term, std::uint16_t cols, std::uint16_t rows);
// The most recent scrollback lines (at most `max_lines`) in pages of
// `rows_per_page`, oldest first; columns clamped to the terminal's.
std::vector<StyledTerminalSnapshot> styled_history_pages(const term::Term& term, std::uint16_t cols,
                                                         std::uint16_t rows_per_page, std::size_t max_lines);

// One FNV-1a hash per visible row of its text; blank rows have none.
std::vector<std::optional<std::uint64_t>> viewport_fingerprint(const term::Term& term, std::uint16_t cols,
                                                               std::uint16_t rows);

// The cursor colour: the one the program set (opaque), else the palette's.
Color cursor_color(const term::Term& term, const theme::RuntimePalette& palette);

// ---- the painter ---------------------------------------------------------

// The terminal body's interaction this frame.
struct BodyResponse {
  std::uint32_t id = 0;
  std::array<float, 4> rect{};  // min x, min y, max x, max y
  bool hovered = false;
  bool clicked = false;
  bool drag_started = false;
  bool has_focus = false;
};

struct PaintResult {
  BodyResponse response;
  std::uint16_t cols = 1;
  std::uint16_t rows = 1;
  bool wheel_captured = false;
};

// Draws a pane into the rest of the current toolkit window and does the
// pane's per-frame view work with the frame's input; the caller resizes the
// pane to the returned grid size.
PaintResult paint(window_frame::Frame& frame, pane::TermPaneView& pane, bool focused);

// Cells of `cell` that fit `extent` (after padding), keeping `current` while
// the fit stays within -0.34 .. +1.34 cells of it.
std::uint16_t grid_fit(float extent, float cell, std::uint16_t current);

// The cell size of the monospace face at 12.5 points, measured once per
// thread.
struct CellMetrics {
  float width = 1;
  float height = 1;
};
CellMetrics get_or_cache_cell_metrics();
// The size of "M" in a font at a size, each side at least 1.
CellMetrics cell_metrics(ImFont* font, float size);
inline constexpr float CELL_FONT_SIZE = 12.5f;

// Whether the cursor is drawn this frame and when the next frame is due for
// it (seconds from now).
struct CursorInputs {
  bool standard_preference = true;  // false: the grid's visibility stands
  bool shown_by_grid = false;
  std::optional<double> input_recent_for;  // seconds
  double output_quiet_for = 0;
  std::optional<double> output_gap;
  bool blink = true;
  double input_time = 0;  // the toolkit's input clock, seconds
};
struct CursorPhase {
  bool on = false;
  std::optional<double> repaint_after;
};
CursorPhase cursor_phase(const CursorInputs& in);

// Half of every channel for an unfocused pane's cursor.
Color halved(Color c);

enum class CursorDraw : std::uint8_t { Block, Bar, Underline };
CursorDraw cursor_draw(std::uint8_t style);

struct PlainCursor {
  Color color;
  CursorDraw shape = CursorDraw::Block;
  std::size_t row = 0;  // snapshot row (lead rows counted)
  std::size_t col = 0;
};

// Plain painting of a snapshot whose first row's top-left is `origin`:
// background runs, text runs, line marks, then the cursor when given.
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

#include "frame/window_frame.hpp"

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

// ---- scrolling, pointer, links, search and copying ------------------------

#include "termview/links.hpp"

namespace termview {

// ---- smooth scrolling and the scrollback bar ----

// Kept per pane under the body id with "terminal-smooth-scroll".
struct SmoothScroll {
  float pending = 0;  // lines still to scroll; positive towards older lines
  float offset = 0;   // fractional row shift drawn now
  void clear() { pending = offset = 0; }
  bool idle() const { return pending == 0 && offset == 0; }
};

// Moves the view by n lines (positive: older) and returns the change of the
// display offset it made.
using MoveView = std::function<int(int)>;

// One frame of settling: an invisible body applies everything at once; a
// visible one eases towards `pending` (dt clamped to 0 .. 0.05 s). True when
// another frame is needed.
bool settle_smooth_scroll(SmoothScroll& s, float dt, bool visible, const MoveView& move);

// Lines the drag autoscroll adds to `pending` for a pointer at y: up to 5
// cell heights beyond the grid's top or bottom line, 12 lines per second per
// cell height (0 inside).
float autoscroll_lines(float y, float body_min_y, float body_max_y, float cell_height, float dt);

struct ScrollbackBar {
  window_frame::RectF track;
  window_frame::RectF thumb;
  bool active = false;
  bool host_bar = false;
  bool has_history = false;
};

// Where the bar would stand, before hover decides whether it shows.
struct BarLayout {
  bool local = false;
  std::size_t depth = 0;
  std::size_t position = 0;
  bool has_history = false;
  window_frame::RectF track;
  float thumb_top = 0;
  float thumb_len = 0;
  float free = 0;
};
struct BarInputs {
  bool shows_bar = true;
  bool host_bar = false;
  std::size_t history = 0;
  bool alt_screen = false;
  std::size_t display_offset = 0;
  // Position and depth of a forwarded scroll, when the pane has a tracker.
  std::optional<std::array<std::size_t, 2>> forwarded;
  std::uint16_t view_rows = 1;
  window_frame::RectF body;
};
std::optional<BarLayout> scrollback_bar_layout(const BarInputs& in);
// The depth and position a forwarded-scroll tracker shows on the bar.
std::array<std::size_t, 2> forwarded_bar_depth(const scroll_track::ForwardedScroll& f);
// Where a click or drag on the bar moves the view: the display offset for a
// pointer at y, the thumb held `grab` below its top.
std::size_t bar_target(const BarLayout& bar, std::size_t history, float grab, float y);
// How far below the thumb's top a press at p takes hold of it.
float bar_grab(const BarLayout& bar, window_frame::Vec2 p);
// Whether the bar shows this frame.
bool bar_visible(bool bar_hovered, bool bar_dragged, bool host_bar, bool body_hovered, std::size_t position);

// Whether the pane takes this frame's wheel input.
struct WheelOwnership {
  bool input = false;             // raw events or a scroll delta
  bool ctrl_or_command = false;
  bool selected = false;
  bool bar_shown_active = false;
  bool body_hovered = false;
  bool scrolls_unselected = false;
  bool selected_only = true;      // SCROLL_SELECTED_ONLY
  bool grid_drag_bypass = false;  // GRID_DRAG_WHEEL_BYPASS: the wheel counts as none
};
bool wheel_handled(const WheelOwnership& w);

// The local scrollback's share of a wheel turn: adds the steps to `pending`
// when the view can move that way. True when the toolkit's scroll delta is
// consumed (the view moved, or it could not and chaining is off).
bool scrollback_wheel(SmoothScroll& s, std::int32_t steps, float delta_y, std::size_t display_offset,
                      std::size_t history, bool chain_to_grid);

// The bar's plain shapes: the track, search marks and the thumb, with their
// colours.
struct BarShape {
  window_frame::RectF rect;
  Color color;
};
std::vector<BarShape> scrollback_bar_shapes(const ScrollbackBar& bar, const std::vector<term_search::RulerTick>& ticks,
                                            const theme::RuntimePalette& palette, Color search_current,
                                            Color search_ruler);

// ---- pointer, links and selection ----

// The cell under a point (the smooth-scroll offset not applied).
struct PointerCell {
  std::size_t column = 0;
  std::size_t view_row = 0;
  int line = 0;  // grid line
  term::Side side = term::Side::Left;
};
std::optional<PointerCell> pointer_cell(window_frame::Vec2 body_min, CellMetrics cell, std::uint16_t cols,
                                        std::uint16_t rows, std::size_t display_offset, window_frame::Vec2 p);

// A run of link cells: view row, first column, length.
struct LinkRun {
  std::size_t row = 0;
  std::size_t col = 0;
  std::size_t len = 0;
  bool operator==(const LinkRun&) const = default;
};
std::vector<LinkRun> link_runs(const std::vector<term::Point>& cells, std::size_t display_offset);

struct ResolvedLink {
  links::LinkTarget target;
  std::vector<LinkRun> runs;
};
// The link under a scan's hover character and the runs it covers.
std::optional<ResolvedLink> resolve_scan(const Scan& scan, std::size_t line_offset,
                                         const std::optional<std::filesystem::path>& workdir);

// The link under the pointer: an OSC 8 hyperlink (never a turn-role marker),
// else a URL or path detected in the text, also across wrapped rows.
std::optional<ResolvedLink> hovered_link(const term::Term& term, const PointerCell& at,
                                         const std::optional<std::filesystem::path>& workdir);

// The underline rectangles of a hovered link's runs.
float link_underline_thickness(float cell_height);
std::vector<window_frame::RectF> link_underline_rects(window_frame::RectF body, std::size_t lead_rows,
                                                      const std::vector<LinkRun>& runs, CellMetrics cell,
                                                      float scroll_offset);

// The Left or Right presses that move the caret to a clicked column of the
// cursor's row (at most 512), as key bytes; empty when nothing moves.
struct CaretCell {
  char32_t ch = U' ';
  bool spacer = false;
};
std::string caret_click_bytes(const std::vector<CaretCell>& row, std::size_t cols, std::size_t clicked_col,
                              std::size_t cursor_col, TermModes modes);
inline constexpr std::size_t CARET_PRESS_CAP = 512;

// Pointer icon rules over the painted rows.
bool text_character(char32_t c);
bool over_text(const PaintedRow& row, std::size_t col);
struct InputArea {
  std::size_t first_col = 0, last_col = 0, first_row = 0, last_row = 0;
  bool operator==(const InputArea&) const = default;
};
// The input area around the cursor (row, column among the painted rows).
std::optional<InputArea> input_area(const std::vector<PaintedRow>& rows, std::size_t cursor_row,
                                    std::size_t cursor_col);

// ---- find bar ----

enum class SearchAction : std::uint8_t { Open, Close, Older, Newer };

// Removes the find bar's chords from the frame's events and returns the
// actions of the presses.
std::vector<SearchAction> take_search_keys(std::vector<window_frame::InputEvent>& events, bool armed,
                                           bool ctrl_f_opens);

struct SearchDrive {
  std::optional<term_search::Hit> reveal;
  bool open = false;
  bool closed_by_key = false;
  bool pending = false;
};
SearchDrive drive_search(term_search::SearchModel& model, const std::vector<SearchAction>& actions, bool focused,
                         bool body_clicked, const term::Term& term, std::uint64_t output_stamp,
                         term_search::Instant now);
// The display offset that shows a hit's first row a third of the way down,
// or nothing when it is visible already.
std::optional<std::size_t> reveal_offset(const term_search::Hit& hit, std::size_t history, std::size_t screen_rows,
                                         std::size_t display_offset);
// The find bar's status label: counter, "scanning", "none" or nothing.
std::optional<std::string> search_status_label(const term_search::SearchModel& model);
// The bar's rectangle over a pane rectangle.
window_frame::RectF search_bar_rect(window_frame::RectF pane_rect);
// Draws the open bar over the pane rectangle and applies its clicks and
// edits; `model_id` is the model's identity.
void search_bar_present(ImGuiContext* ui, window_frame::RectF pane_rect, std::uint32_t model_id,
                        term_search::SearchModel& model);

// ---- copy tidying ----

struct RowShape {
  std::size_t indent = 0;
  std::size_t hang = 0;
  std::size_t end = 0;
  std::size_t lead_width = 0;
  bool is_item = false;
  bool is_prose = false;
  bool has_gap = false;
  bool ends_with_colon = false;
  static RowShape of(std::string_view line);
};
// The line without a block-element scrollbar or a clock at its right edge.
std::string strip_row_furniture(std::string_view line);
// Strips every line and joins the rows a tool wrapped itself.
std::string tidy_copied_text(std::string_view text);
// Every text the terminal view copies: tidied unless TERMINAL_COPY_TIDY is off.
std::string clipboard_text(std::string text);

}  // namespace termview
