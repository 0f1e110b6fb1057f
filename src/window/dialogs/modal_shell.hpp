#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "theme/backdrop.hpp"
#include "frame/window_frame.hpp"

struct ImGuiContext;
struct ImDrawList;

// The one shell every dialog opens through: its identity, first geometry,
// title bar and Esc rules. This toolkit cannot open native child windows, so
// every dialog is drawn as a window inside the main window.
namespace modal_shell {

// Points, as the window frame measures them.
using Vec2 = window_frame::Vec2;
using Rect = window_frame::RectF;

// What a dialog's title bar shows and allows.
struct ModalChrome {
  std::optional<std::string> subtitle;
  std::string title;
  std::string close_tooltip;
  bool draggable = false;
  bool window_buttons = false;
};

struct CenteredOnParent {};
struct ParentTopRight {};
struct RelativeTo {
  std::uint32_t viewport = 0;
};
using ModalPlacement = std::variant<CenteredOnParent, ParentTopRight, RelativeTo>;

struct ModalViewportSpec {
  ModalPlacement placement;
  ModalChrome chrome;
  std::string key;
  Vec2 size;
  Vec2 min_size;
  Vec2 offset;
  bool resizable = true;

  // A large working dialog on a screen (the monitor when known, finite and
  // positive, else the window's content area): a margin of (area - minimum)
  // clamped to 0..(64, 96), the size 80 % x 84 % of the area but at least
  // 1200 x 800, kept between the (never larger) minimum and area - margin.
  static ModalViewportSpec working(std::optional<Vec2> monitor, Vec2 content_area, std::string key,
                                   ModalChrome chrome, Vec2 min_size);
  // The same on the area dialogs open in (working_modal_opening_size).
  static ModalViewportSpec working(ImGuiContext* ctx, std::string key, ModalChrome chrome, Vec2 min_size);
};

// The first outer position and inner size of a fresh dialog: none without
// the parent's outer rectangle. The size is cut to the monitor - 48 but
// never below the minimum; the top never above the parent's top + 8.
std::optional<std::pair<Vec2, Vec2>> initial_geometry(const ModalViewportSpec& spec, std::optional<Rect> parent_outer,
                                                      std::optional<Vec2> monitor,
                                                      std::optional<Rect> relative_outer = std::nullopt);

// The last call of one dialog: the frame and the window that showed it.
struct SeenRecord {
  std::uint64_t frame = 0;
  std::uint32_t caller = 0;
};
// Fresh: no record, or one from the same window more than one frame ago.
bool freshly_opened(const std::optional<SeenRecord>& last, std::uint64_t frame, std::uint32_t caller);

// The dialogs shown recently: (viewport, frame). Noting a dialog keeps the
// other dialogs shown at most one frame ago and appends this one.
using ShownList = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
ShownList note_shown(const ShownList& list, std::uint32_t viewport, std::uint64_t frame);
// The dialogs of the list shown in this frame or the previous one.
std::vector<std::uint32_t> open_modal_viewports(const ShownList& list, std::uint64_t frame);

// Esc is left alone while a popup is open or a widget has keyboard focus,
// now or in the previous frame (the previous value is kept per key).
class EscShield {
 public:
  bool update(const std::string& key, bool now);

 private:
  std::vector<std::pair<std::string, bool>> previous_;
};

// ---- resize zones ------------------------------------------------------------

enum class ResizeDirection { North, South, West, East, NorthWest, NorthEast, SouthWest, SouthEast };

// The eight zones around a rectangle, in the order they are tested: the
// edges (6 points deep, the whole side), then the 12 x 12 corners.
std::array<std::pair<ResizeDirection, Rect>, 8> resize_zones(Rect r);

// Sets up the zones of the rectangle in the current window as drag-sensitive
// widgets (a zone without area is skipped; the resize cursor shows while one
// is hovered, a corner's over an edge's) and gives the direction of the
// first zone in which a drag with the primary button started this frame.
std::optional<ResizeDirection> resize_intent(Rect r);

// ---- title bar layout ------------------------------------------------------

struct TitleBarLayout {
  float button_side = 22;
  float gap = 4;
  Rect close;
  std::optional<Rect> maximize;
  std::optional<Rect> minimize;
  float text_limit = 0;  // the title is clipped here
  Rect drag_area;
};
inline constexpr float kTitleBarHeight = 34;
// The buttons (three with window buttons, else the close one) scaled down
// to fit the strip, the text limit 8 points before the leftmost button and
// the drag area up to it.
TitleBarLayout title_bar_layout(Rect strip, bool window_buttons);

// Whether a title bar's subtitle is drawn: present and not blank.
bool subtitle_shown(const std::optional<std::string>& subtitle);

// The text cut to one row of at most `max_width` (negative or not a number:
// 0) with the given measure, ending with "…" when cut.
template <class Measure>
std::string single_line(const std::string& text, float max_width, Measure width_of);

namespace detail {
std::size_t next_char(const std::string& s, std::size_t at);
}

template <class Measure>
std::string single_line(const std::string& text, float max_width, Measure width_of) {
  if (!(max_width > 0)) max_width = 0;
  if (width_of(text) <= max_width) return text;
  static const std::string ellipsis = "\u2026";
  std::string best;
  for (std::size_t end = 0; end < text.size();) {
    const std::size_t next = detail::next_char(text, end);
    std::string candidate = text.substr(0, next) + ellipsis;
    if (width_of(candidate) > max_width) break;
    best = std::move(candidate);
    end = next;
  }
  return best.empty() ? (width_of(ellipsis) <= max_width ? ellipsis : std::string()) : best;
}

// ---- drawing -------------------------------------------------------------

struct TitleBarOutcome {
  Rect rect;
  bool close = false;
  bool minimize = false;
  bool maximize = false;
  bool drag = false;
};
// Draws the 34-point title bar across the current window's available width
// (title at 18 points, subtitle at 11, the close button, and with window
// buttons the minimise and maximise ones), then 8 points of space.
TitleBarOutcome modal_title_bar(const std::string& key, const ModalChrome& chrome);

// How an in-window modal opens.
struct ModalWindowSpec {
  std::optional<float> max_width;
  ModalChrome chrome;  // not draggable, no window buttons
  std::string key;
  std::optional<Vec2> size;
  bool resizable = false;
};

template <class R>
struct ModalWindowOutcome {
  std::optional<R> value;  // present when the window was shown
  bool close = false;      // the close button, or an unshielded Esc
  bool close_clicked = false;
};

namespace detail {
// One in-window modal's window for the length of a call.
class ModalWindowScope {
 public:
  ModalWindowScope(ImGuiContext* ctx, const ModalWindowSpec& spec);
  ~ModalWindowScope();
  ModalWindowScope(const ModalWindowScope&) = delete;
  ModalWindowScope& operator=(const ModalWindowScope&) = delete;
  bool shown() const { return shown_; }
  bool close_clicked() const { return close_clicked_; }
  // Takes an Esc press without modifiers unless the shield holds.
  bool take_esc();

 private:
  theme::NoPaneBackdrop backdrop_;
  ImGuiContext* ctx_;
  std::string key_;
  bool shown_ = false;
  bool close_clicked_ = false;
  bool pushed_width_ = false;
};
}  // namespace detail

// Shows an in-window modal centred on the main window's content area,
// fading in over 0.25 s, with the title bar and the Esc rules; the body runs
// inside it and gives the value. Call every frame while it is open.
template <class R, class Body>
ModalWindowOutcome<R> modal_window(ImGuiContext* ctx, const ModalWindowSpec& spec, Body body) {
  ModalWindowOutcome<R> out;
  detail::ModalWindowScope scope(ctx, spec);
  if (scope.shown()) {
    out.value = body();
    out.close_clicked = scope.close_clicked();
    out.close = scope.take_esc() || out.close_clicked;
  }
  return out;
}

// The shield of one key for this frame: a popup open or a focused widget,
// now or in the previous frame.
bool esc_shield(ImGuiContext* ctx, const std::string& key);

// ---- dialogs drawn through the shell -------------------------------------------

// The toolkit identifier of the window of the dialog with this key.
std::uint32_t modal_viewport_id(const std::string& key);

// The area a dialog may open in: every dialog is drawn inside the main
// window, so that window's size stands for the monitor. None without a
// context.
std::optional<Vec2> working_modal_opening_size(ImGuiContext* ctx);

// ---- the per-dialog records in the toolkit's data store ---------------------

// Records the dialog as shown in the current frame.
void note_shown(ImGuiContext* ctx, std::uint32_t viewport);
// The dialogs shown in the current frame or the previous one.
std::vector<std::uint32_t> open_modal_viewports(ImGuiContext* ctx);
// The dialog's last-call record, replaced by this call's.
std::optional<SeenRecord> opening_frame(ImGuiContext* ctx, std::uint32_t viewport, SeenRecord now);
// Shows or hides every dialog shown in the current or the previous frame;
// the main window calls it when it hides to the tray and comes back.
void set_open_modal_visibility(ImGuiContext* ctx, bool visible);
// False while the dialog is hidden with the main window.
bool modal_viewport_visible(ImGuiContext* ctx, std::uint32_t viewport);

// The shield of one dialog window for this frame.
bool esc_shield(ImGuiContext* ctx, std::uint32_t viewport);

template <class R>
struct ModalViewportOutcome {
  R value{};  // the body's value; the default while the dialog is hidden
  bool close = false;  // the close button or an unshielded Esc
  bool close_clicked = false;
  std::uint32_t viewport = 0;
  ImDrawList* layer = nullptr;  // the dialog's content layer this frame
};

namespace detail {
// One dialog's window for the length of a call.
class ModalViewportScope {
 public:
  ModalViewportScope(ImGuiContext* ctx, const ModalViewportSpec& spec);
  ~ModalViewportScope();
  ModalViewportScope(const ModalViewportScope&) = delete;
  ModalViewportScope& operator=(const ModalViewportScope&) = delete;
  bool shown() const { return shown_; }
  bool close_clicked() const { return title_bar_.close; }
  const TitleBarOutcome& title_bar() const { return title_bar_; }
  std::uint32_t viewport() const { return viewport_; }
  ImDrawList* layer() const;
  // Takes an Esc press without modifiers unless the shield holds.
  bool take_esc();

 private:
  theme::NoPaneBackdrop backdrop_;
  ImGuiContext* ctx_;
  std::uint32_t viewport_ = 0;
  bool began_ = false;
  bool shown_ = false;
  bool hidden_ = false;
  TitleBarOutcome title_bar_;
};
}  // namespace detail

// Shows a dialog through the shell, once per frame while it is open. This
// toolkit cannot open native windows, so the dialog is a window inside the
// main window with the dialog frame: its title bar has no drag area and no
// window buttons, and it has no resize zones, grip or system close request.
// The first call, and the first after a frame without one, places it at its
// first geometry; later calls leave it where the user put it. A body that
// takes the title bar's outcome is handed this frame's.
template <class R, class Body>
ModalViewportOutcome<R> modal_viewport(ImGuiContext* ctx, const ModalViewportSpec& spec, Body body) {
  ModalViewportOutcome<R> out;
  detail::ModalViewportScope scope(ctx, spec);
  out.viewport = scope.viewport();
  if (scope.shown()) {
    if constexpr (std::is_invocable_v<Body&, const TitleBarOutcome&>) {
      out.value = body(scope.title_bar());
    } else {
      out.value = body();
    }
    out.close_clicked = scope.close_clicked();
    out.close = scope.take_esc() || out.close_clicked;
    out.layer = scope.layer();
  }
  return out;
}

}  // namespace modal_shell
