#pragma once

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "frame/frame_log.hpp"
#include "vitrel/textures.hpp"
#include "vitrel/windowing.hpp"

struct ImGuiContext;

namespace branding {
struct IconData;
}

// The native application frame: one GLFW window with its GL context, the
// toolkit context, the surface painter and the event loop. It calls the
// creator once before the first frame and the application's update every
// frame, and carries out the window commands the application sends.
namespace window_frame {

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

struct RectF {
  Vec2 min, max;
  Vec2 size() const { return {max.x - min.x, max.y - min.y}; }
  Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

// What the frame knows of the window this frame (points).
struct ViewportInfo {
  std::optional<Vec2> monitor_size;
  std::optional<RectF> outer_rect;
  std::optional<RectF> inner_rect;
  float pixels_per_point = 1.0f;
  bool focused = false;  // the window has the input focus
};

struct ViewportCommand {
  enum class Kind { InnerSize, OuterPosition, Close, CancelClose, Screenshot, Visible, Minimized, Focus } kind =
      Kind::Close;
  Vec2 value;
  std::any user_data;
  bool flag = false;  // Visible, Minimized

  static ViewportCommand inner_size(Vec2 v) { return {Kind::InnerSize, v, {}}; }
  static ViewportCommand outer_position(Vec2 v) { return {Kind::OuterPosition, v, {}}; }
  static ViewportCommand close() { return {Kind::Close, {}, {}}; }
  // Refuses this frame's close request: the window stays open.
  static ViewportCommand cancel_close() { return {Kind::CancelClose, {}, {}}; }
  static ViewportCommand screenshot(std::any data = {}) { return {Kind::Screenshot, {}, std::move(data)}; }
  static ViewportCommand visible(bool on) { return {Kind::Visible, {}, {}, on}; }
  static ViewportCommand minimized(bool on) { return {Kind::Minimized, {}, {}, on}; }
  static ViewportCommand focus() { return {Kind::Focus, {}, {}}; }
};

// Modifier keys held with a key or text event.
struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  bool operator==(const Modifiers&) const = default;
};

// One input event of the frame, in the order the windowing system gave
// them: text typed (UTF-8); a key press, repeat or release by name; the
// clipboard chords (Ctrl+Shift+C, X and V: Super stands for Command, so Ctrl
// alone stays a control key for the terminal); a wheel turn; files dropped
// on the window.
struct InputEvent {
  enum class Kind { Text, Key, Copy, Cut, Paste, Wheel, Drop } kind = Kind::Text;
  enum class WheelUnit : std::uint8_t { Points = 0, Lines = 1, Pages = 2 };
  enum class WheelPhase : std::uint8_t { Start = 0, Move = 1, End = 2, Cancel = 3 };
  std::string text;      // Text; Paste: the clipboard's text
  std::string key;       // Key: "A".."Z", "0".."9", "Enter", "Up", "F1", "[", "?", ...
  bool pressed = false;  // Key: press or repeat (false: release)
  bool repeat = false;
  Modifiers modifiers;
  Vec2 delta;            // Wheel: positive y is up (towards older output)
  WheelUnit unit = WheelUnit::Lines;
  WheelPhase phase = WheelPhase::Move;
  std::vector<std::string> paths;  // Drop
};

// The name of a GLFW key code; empty for keys without one.
std::string_view key_name(int glfw_key);
// The name of a key as pressed with the modifiers: "?" for "/" with Shift
// (the other keys keep their names).
std::string_view key_name(int glfw_key, const Modifiers& mods);

struct NativeOptions {
  std::string title = "Wendrix";
  Vec2 inner_size{1600, 1000};
  Vec2 min_inner_size{1000, 680};
  std::shared_ptr<const branding::IconData> icon;
  // Window memory: where it lives, and whether position and size are
  // restored at start and written on close.
  std::optional<std::filesystem::path> persistence_path;
  bool persist_window = false;
  vitrel::windowing::GpuConfiguration gpu;
  bool dithering = true;
  std::uint32_t multisampling = 0;  // 0 or 1: none
  bool depth_buffer = false;
};

class Frame;

struct CreationContext {
  ImGuiContext* imgui = nullptr;
  Frame* frame = nullptr;
  std::optional<vitrel::windowing::RenderState> render_state;
};

class App {
 public:
  virtual ~App() = default;
  // Runs before every frame's update, before the toolkit's pass begins,
  // and, when an interval is given, at that interval while no frame is
  // drawn (for work polled on the window's thread); a frame follows when it
  // sends a command or asks for a repaint.
  virtual void logic(Frame& frame) {}
  virtual std::optional<std::chrono::milliseconds> logic_interval() const { return std::nullopt; }
  virtual void update(Frame& frame) = 0;
  // Runs every auto_save_interval while the window is open, and once when it
  // closes (before on_exit).
  virtual void save() {}
  virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
  virtual void on_exit() {}
  // After the frame was painted and presented.
  virtual void after_paint(Frame& frame) {}
  virtual std::array<float, 4> clear_color() const { return {0.05f, 0.05f, 0.07f, 1.0f}; }
};

using Creator = std::function<std::unique_ptr<App>(CreationContext&)>;

class Frame {
 public:
  void send_viewport_cmd(ViewportCommand cmd) { commands_.push_back(std::move(cmd)); }
  // Asks for a frame now, or after a delay. The place of the call is what
  // the frame counter names as the cause.
  void request_repaint(std::source_location where = std::source_location::current());
  void request_repaint_after(std::chrono::milliseconds after,
                             std::source_location where = std::source_location::current());
  // A repaint request that any thread may call, also after the window has
  // closed (it then does nothing).
  std::function<void()> repaint_waker(std::source_location where = std::source_location::current()) const;
  // Rebuilds and uploads the toolkit's font atlas (after fonts were added).
  void reload_fonts();

  // Input events since the previous frame. A view that handles an event
  // may remove it, so that later views of the frame do not see it.
  const std::vector<InputEvent>& events() const { return events_; }
  std::vector<InputEvent>& events_mut() { return events_; }
  template <class Pred>
  std::size_t remove_events(Pred&& pred) {
    return std::erase_if(events_, std::forward<Pred>(pred));
  }

  const ViewportInfo& viewport_info() const { return info_; }
  // Screenshots delivered to this frame.
  const std::vector<vitrel::windowing::ScreenshotEvent>& screenshots() const { return screenshots_; }
  vitrel::textures::TextureManager& textures() { return textures_; }
  // Frames fully drawn before this one.
  std::uint64_t frames_completed() const { return frames_completed_; }
  // Seconds since the window opened.
  double time() const;
  // This frame runs because a repaint was asked for (not only for input).
  bool repaint_was_due() const { return repaint_was_due_; }
  // A next frame has been asked for (now or later) during this frame.
  bool repaint_pending() const { return repaint_now_ || repaint_at_.has_value(); }
  std::optional<std::chrono::steady_clock::time_point> repaint_at() const { return repaint_at_; }
  // Forgets the repaint requests; the event loop does this before each pass.
  void clear_repaint_requests() {
    repaint_now_ = false;
    repaint_at_.reset();
    asked_.clear();
  }
  // The user asked to close the window (its close button, the window
  // manager's delete request); it closes after this frame unless the frame
  // sends cancel_close.
  bool close_requested() const { return close_requested_; }
  void set_close_requested(bool on) { close_requested_ = on; }
  // Shows the crosshair mouse cursor over the window for this frame in
  // place of the toolkit's own choice.
  void set_crosshair_cursor(bool on) { crosshair_cursor_ = on; }
  bool crosshair_cursor() const { return crosshair_cursor_; }
  // Window commands sent during this frame and not carried out yet.
  const std::vector<ViewportCommand>& pending_commands() const { return commands_; }
  // Drops them (tests that drive frames without the event loop).
  void clear_commands() { commands_.clear(); }

 private:
  friend tl::expected<void, std::string> run_native(const std::string&, NativeOptions, Creator);
  ViewportInfo info_;
  std::vector<ViewportCommand> commands_;
  std::vector<vitrel::windowing::ScreenshotEvent> screenshots_;
  std::vector<InputEvent> events_;
  struct Waker;
  std::shared_ptr<Waker> waker_;
  vitrel::textures::TextureManager textures_;
  std::uint64_t frames_completed_ = 0;
  bool repaint_now_ = true;
  bool repaint_was_due_ = true;
  bool close_requested_ = false;
  bool crosshair_cursor_ = false;
  std::optional<std::chrono::steady_clock::time_point> repaint_at_;
  // With the frame counter on: each request of this pass, when it falls due.
  bool log_causes_ = false;
  std::vector<std::pair<std::chrono::steady_clock::time_point, frame_log::Cause>> asked_;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

// Opens the window and runs it until it closes. The error is the reason the
// window could not be opened.
tl::expected<void, std::string> run_native(const std::string& app_name, NativeOptions options, Creator creator);

}  // namespace window_frame
