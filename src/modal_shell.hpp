#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "theme/backdrop.hpp"
#include "window_frame.hpp"

struct ImGuiContext;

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

}  // namespace modal_shell
