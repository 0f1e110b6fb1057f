#include "frame/window_frame.hpp"

#include "frost/frost.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include "util/utf8.hpp"

#include "desktop/branding.hpp"
#include "theme/fonts.hpp"
#include "toolkit.hpp"
#include "frame/key_queue.hpp"
#include "frame/window_memory.hpp"

namespace window_frame {

namespace {

using Clock = std::chrono::steady_clock;

void on_glfw_error(int code, const char* text) { spdlog::warn("glfw: error {}: {}", code, text ? text : ""); }

// The monitor that holds the window's centre, else the primary one.
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  const int cx = wx + ww / 2, cy = wy + wh / 2;
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode && cx >= mx && cy >= my && cx < mx + mode->width && cy < my + mode->height) return monitors[i];
  }
  return glfwGetPrimaryMonitor();
}

ViewportInfo read_viewport_info(GLFWwindow* window) {
  ViewportInfo info;
  int x = 0, y = 0, w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &w, &h);
  glfwGetFramebufferSize(window, &fw, &fh);
  info.pixels_per_point = (w > 0 && fw > 0) ? float(fw) / float(w) : 1.0f;
  info.focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
  if (w > 0 && h > 0) {
    info.inner_rect = RectF{{float(x), float(y)}, {float(x + w), float(y + h)}};
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    info.outer_rect =
        RectF{{float(x - left), float(y - top)}, {float(x + w + right), float(y + h + bottom)}};
  }
  if (GLFWmonitor* m = monitor_of(window)) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(m)) info.monitor_size = Vec2{float(mode->width), float(mode->height)};
  }
  return info;
}

void set_icon(GLFWwindow* window, const branding::IconData& icon) {
  GLFWimage img;
  img.width = int(icon.width);
  img.height = int(icon.height);
  img.pixels = const_cast<unsigned char*>(icon.rgba.data());
  glfwSetWindowIcon(window, 1, &img);
}

void upload_font_atlas(vitrel::textures::TextureManager& textures) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  vitrel::renderer::ImageDelta delta;
  delta.width = std::uint32_t(w);
  delta.height = std::uint32_t(h);
  delta.rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
  const vitrel::renderer::TextureId font{vitrel::renderer::TextureId::Kind::Managed, 0};
  textures.set_managed(font, std::move(delta));
  io.Fonts->SetTexID(vitrel::renderer::to_im_texture(font));
}

Modifiers modifiers_of(int mods) {
  return Modifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_ALT) != 0,
                   (mods & GLFW_MOD_SUPER) != 0};
}

// Keyboard events gathered by the window's callbacks between frames. The
// toolkit's key and character callbacks are replaced by ours, which queue
// what the toolkit reads (its other callbacks chain to ours).
struct EventSink {
  std::vector<InputEvent> pending;
  // The same keys and characters for the toolkit's own widgets, a frame at
  // a time (see feed_toolkit_keys).
  key_queue::KeyQueue toolkit_keys;
  // The kind of the first window event since the loop last looked (keys,
  // text, wheel and drops show in `pending`).
  const char* woke_by = nullptr;
};

void note_event(GLFWwindow* window, const char* kind) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (sink && !sink->woke_by) sink->woke_by = kind;
}

// Every window event that can change what is shown wakes a frame; the
// toolkit's callbacks, installed later, chain to these.
void watch_window_events(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_event(w, "input: pointer"); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_event(w, "input: button"); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_event(w, "input: pointer enter/leave"); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_event(w, "window: focus"); });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_event(w, "window: size"); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_event(w, "window: size"); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_event(w, "window: exposed"); });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { note_event(w, "window: minimised"); });
  glfwSetWindowMaximizeCallback(window, [](GLFWwindow* w, int) { note_event(w, "window: maximised"); });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { note_event(w, "window: scale"); });
  glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) { note_event(w, "window: moved"); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { note_event(w, "window: close"); });
}

void on_key(GLFWwindow* window, int key, int, int action, int mods) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink) return;
  const Modifiers m = modifiers_of(mods);
  const bool down = action == GLFW_PRESS || action == GLFW_REPEAT;
  // The clipboard chords become clipboard events instead of key presses.
  if (down && m == Modifiers{true, true, false, false}) {
    InputEvent e;
    e.modifiers = m;
    if (key == GLFW_KEY_C) e.kind = InputEvent::Kind::Copy;
    else if (key == GLFW_KEY_X) e.kind = InputEvent::Kind::Cut;
    else if (key == GLFW_KEY_V) e.kind = InputEvent::Kind::Paste;
    if (e.kind != InputEvent::Kind::Text) {
      if (e.kind == InputEvent::Kind::Paste) {
        const char* text = glfwGetClipboardString(window);
        if (text) e.text = text;
      }
      sink->pending.push_back(std::move(e));
      return;
    }
  }
  std::string_view name = key_name(key, m);
  if (name.empty()) return;
  InputEvent e;
  e.kind = InputEvent::Kind::Key;
  e.key = std::string(name);
  e.pressed = down;
  e.repeat = action == GLFW_REPEAT;
  e.modifiers = m;
  sink->pending.push_back(std::move(e));
}

void on_char(GLFWwindow* window, unsigned int codepoint, int mods) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink) return;
  // Super chords are commands, not typing.
  if (mods & GLFW_MOD_SUPER) return;
  InputEvent e;
  e.kind = InputEvent::Kind::Text;
  util::utf8::append(e.text, char32_t(codepoint));
  e.modifiers = modifiers_of(mods);
  sink->pending.push_back(std::move(e));
}

// Keys whose press moves focus or acts in a dialog: what follows them waits
// for the next frame.
bool focus_key(int key) {
  switch (key) {
    case GLFW_KEY_TAB:
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
    case GLFW_KEY_ESCAPE:
    case GLFW_KEY_UP:
    case GLFW_KEY_DOWN:
    case GLFW_KEY_LEFT:
    case GLFW_KEY_RIGHT:
    case GLFW_KEY_HOME:
    case GLFW_KEY_END:
    case GLFW_KEY_PAGE_UP:
    case GLFW_KEY_PAGE_DOWN:
    case GLFW_KEY_BACKSPACE:
    case GLFW_KEY_DELETE:
    case GLFW_KEY_SPACE: return true;
    default: return false;
  }
}

// Installed over the toolkit's key and character callbacks: the window's
// own events as before, and the toolkit's input queued.
void on_key_queued(GLFWwindow* window, int key, int scancode, int action, int mods) {
  on_key(window, key, scancode, action, mods);
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink || key < 0 || key >= int(IM_ARRAYSIZE(ImGuiIO::KeysDown)) || action == GLFW_REPEAT) return;
  key_queue::KeyInput in;
  in.key = key;
  in.down = action == GLFW_PRESS;
  in.ends_frame = focus_key(key);
  sink->toolkit_keys.push(in);
}

void on_toolkit_char(GLFWwindow* window, unsigned int codepoint) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink) return;
  key_queue::KeyInput in;
  in.kind = key_queue::KeyInput::Kind::Char;
  in.codepoint = codepoint;
  sink->toolkit_keys.push(in);
}

// Hands the toolkit this frame's share of the queued keys and characters,
// as its own callbacks would have; true when more wait for the next frame.
bool feed_toolkit_keys(key_queue::KeyQueue& keys) {
  ImGuiIO& io = ImGui::GetIO();
  for (const auto& in : keys.take_frame()) {
    if (in.kind == key_queue::KeyInput::Kind::Char) {
      io.AddInputCharacter(in.codepoint);
      continue;
    }
    io.KeysDown[in.key] = in.down;
  }
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
  return !keys.empty();
}

// The modifiers held now (wheel and drop callbacks carry none).
Modifiers held_modifiers(GLFWwindow* window) {
  auto down = [window](int a, int b) {
    return glfwGetKey(window, a) == GLFW_PRESS || glfwGetKey(window, b) == GLFW_PRESS;
  };
  return Modifiers{down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL), down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT),
                   down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT), down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER)};
}

// X11 wheels turn in notches: one line each, no gesture phases.
void on_scroll(GLFWwindow* window, double x, double y) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink) return;
  InputEvent e;
  e.kind = InputEvent::Kind::Wheel;
  e.delta = Vec2{float(x), float(y)};
  e.unit = InputEvent::WheelUnit::Lines;
  e.phase = InputEvent::WheelPhase::Move;
  e.modifiers = held_modifiers(window);
  sink->pending.push_back(std::move(e));
}

void on_drop(GLFWwindow* window, int count, const char** paths) {
  auto* sink = static_cast<EventSink*>(glfwGetWindowUserPointer(window));
  if (!sink || count <= 0) return;
  InputEvent e;
  e.kind = InputEvent::Kind::Drop;
  for (int i = 0; i < count; ++i)
    if (paths[i]) e.paths.emplace_back(paths[i]);
  e.modifiers = held_modifiers(window);
  sink->pending.push_back(std::move(e));
}

}  // namespace

// Wakes the event loop from any thread while the window is open.
struct Frame::Waker {
  std::mutex mu;
  bool open = true;
  bool woke = false;  // since the loop last looked
  bool log_causes = false;
  std::vector<frame_log::Cause> causes;
};

std::function<void()> Frame::repaint_waker(std::source_location where) const {
  std::weak_ptr<Waker> weak = waker_;
  return [weak, cause = frame_log::Cause::at(where)] {
    auto w = weak.lock();
    if (!w) return;
    // The lock keeps the windowing system from being shut down while the
    // event is posted; the event ends the loop's wait and a frame runs.
    std::lock_guard lock(w->mu);
    if (!w->open) return;
    w->woke = true;
    if (w->log_causes && w->causes.size() < 64) w->causes.push_back(cause);
    glfwPostEmptyEvent();
  };
}

void Frame::request_repaint(std::source_location where) {
  repaint_now_ = true;
  if (log_causes_) asked_.emplace_back(Clock::now(), frame_log::Cause::at(where));
}

void Frame::reload_fonts() { upload_font_atlas(textures_); }

std::string_view key_name(int key) {
  static const std::array<const char*, 26> letters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                      "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                      "S", "T", "U", "V", "W", "X", "Y", "Z"};
  static const std::array<const char*, 10> digits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const std::array<const char*, 25> functions = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",
                                                        "F8",  "F9",  "F10", "F11", "F12", "F13", "F14",
                                                        "F15", "F16", "F17", "F18", "F19", "F20", "F21",
                                                        "F22", "F23", "F24", "F25"};
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return letters[std::size_t(key - GLFW_KEY_A)];
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return digits[std::size_t(key - GLFW_KEY_0)];
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return digits[std::size_t(key - GLFW_KEY_KP_0)];
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return functions[std::size_t(key - GLFW_KEY_F1)];
  switch (key) {
    case GLFW_KEY_DOWN: return "Down";
    case GLFW_KEY_LEFT: return "Left";
    case GLFW_KEY_RIGHT: return "Right";
    case GLFW_KEY_UP: return "Up";
    case GLFW_KEY_ESCAPE: return "Escape";
    case GLFW_KEY_TAB: return "Tab";
    case GLFW_KEY_BACKSPACE: return "Backspace";
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return "Enter";
    case GLFW_KEY_SPACE: return "Space";
    case GLFW_KEY_INSERT: return "Insert";
    case GLFW_KEY_DELETE: return "Delete";
    case GLFW_KEY_HOME: return "Home";
    case GLFW_KEY_END: return "End";
    case GLFW_KEY_PAGE_UP: return "PageUp";
    case GLFW_KEY_PAGE_DOWN: return "PageDown";
    case GLFW_KEY_LEFT_BRACKET: return "[";
    case GLFW_KEY_RIGHT_BRACKET: return "]";
    case GLFW_KEY_BACKSLASH: return "\\";
    case GLFW_KEY_SLASH: return "/";
    case GLFW_KEY_MINUS: return "-";
    default: return {};
  }
}

std::string_view key_name(int key, const Modifiers& mods) {
  if (key == GLFW_KEY_SLASH && mods.shift) return "?";
  return key_name(key);
}

void Frame::request_repaint_after(std::chrono::milliseconds after, std::source_location where) {
  auto at = Clock::now() + after;
  if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
  if (log_causes_) asked_.emplace_back(at, frame_log::Cause::at(where));
}

double Frame::time() const { return std::chrono::duration<double>(Clock::now() - opened_).count(); }

tl::expected<void, std::string> run_native(const std::string& app_name, NativeOptions options, Creator creator) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return tl::unexpected(std::string("open window: the windowing system is not available"));

  std::optional<window_memory::WindowMemory> memory;
  if (options.persist_window && options.persistence_path) memory = window_memory::read(*options.persistence_path);
  Vec2 size = options.inner_size;
  if (memory && memory->inner_size) size = *memory->inner_size;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SAMPLES, options.multisampling > 1 ? int(options.multisampling) : 0);
  glfwWindowHint(GLFW_DEPTH_BITS, options.depth_buffer ? 24 : 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  GLFWwindow* window =
      glfwCreateWindow(int(std::lround(size.x)), int(std::lround(size.y)), options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return tl::unexpected(std::string("open window: no OpenGL 3.3 core context could be created"));
  }
  glfwSetWindowSizeLimits(window, int(options.min_inner_size.x), int(options.min_inner_size.y), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  if (memory && memory->inner_position) {
    glfwSetWindowPos(window, int(std::lround(memory->inner_position->x)), int(std::lround(memory->inner_position->y)));
  }
  if (options.icon) set_icon(window, *options.icon);

  Frame frame;
  frame.waker_ = std::make_shared<Frame::Waker>();
  EventSink events;
  glfwSetWindowUserPointer(window, &events);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharModsCallback(window, on_char);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetDropCallback(window, on_drop);
  watch_window_events(window);
  auto painter_box = std::make_unique<vitrel::windowing::Painter>(
      options.gpu, std::max<std::uint32_t>(options.multisampling, 1), options.depth_buffer, false, options.dithering,
      false);
  auto& painter = *painter_box;
  painter.set_repaint_request([&frame] { frame.request_repaint(); });
  if (auto ok = painter.set_window(vitrel::windowing::ROOT_VIEWPORT, window); !ok) {
    glfwDestroyWindow(window);
    glfwTerminate();
    return tl::unexpected("open window: " + ok.error().text);
  }

  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // the window keeps no toolkit layout file
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  GLFWcursor* crosshair = nullptr;
  glfwSetKeyCallback(window, on_key_queued);
  glfwSetCharCallback(window, on_toolkit_char);
  upload_font_atlas(frame.textures_);
  toolkit::set_repaint_hook(imgui, [&frame](double seconds, std::source_location where) {
    if (seconds <= 0) frame.request_repaint(where);
    else frame.request_repaint_after(std::chrono::milliseconds(std::llround(seconds * 1000)), where);
  });

  frost::install_pane_backdrop_hook();

  std::exception_ptr failure;
  std::unique_ptr<App> app;
  try {
    CreationContext cc{imgui, &frame, painter.render_state()};
    app = creator(cc);

    bool close = false;
    // One extra frame after input lets the toolkit settle (hover states,
    // widgets that answer a click on the next pass).
    bool settle_frame = false;
    const auto save_every = app->auto_save_interval();
    auto next_save = Clock::now() + save_every;
    const auto log = frame_log::FrameLog::from_env();
    frame.log_causes_ = log != nullptr;
    {
      std::lock_guard lock(frame.waker_->mu);
      frame.waker_->log_causes = frame.log_causes_;
    }
    std::vector<frame_log::Cause> causes;
    const auto logic_every = app->logic_interval();
    auto next_logic = Clock::now() + logic_every.value_or(std::chrono::milliseconds(0));
    while (!close) {
      // The wait never runs past the next save (nor the next logic tick, nor
      // the frame counter's next step).
      auto until = next_save;
      const bool asked_now = frame.repaint_now_;
      if (frame.repaint_at_ && *frame.repaint_at_ < until) until = *frame.repaint_at_;
      if (logic_every && next_logic < until) until = next_logic;
      const auto log_wake = log ? log->wake_by() : std::nullopt;
      if (log_wake && *log_wake < until) until = *log_wake;
      if (asked_now || settle_frame) {
        glfwPollEvents();
      } else if (frame.repaint_at_ || save_every.count() > 0 || log_wake || logic_every) {
        double wait = std::chrono::duration<double>(until - Clock::now()).count();
        if (wait > 0) glfwWaitEventsTimeout(wait);
        else glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
      const auto now = Clock::now();
      const bool due = asked_now || (frame.repaint_at_ && now >= *frame.repaint_at_);
      const bool input = events.woke_by != nullptr || !events.pending.empty() || !events.toolkit_keys.empty();
      bool woken = false;
      causes.clear();
      {
        std::lock_guard lock(frame.waker_->mu);
        woken = std::exchange(frame.waker_->woke, false);
        if (log) causes.insert(causes.end(), frame.waker_->causes.begin(), frame.waker_->causes.end());
        frame.waker_->causes.clear();
      }
      const bool settling = std::exchange(settle_frame, false);
      if (save_every.count() > 0 && now >= next_save) {
        app->save();
        next_save = Clock::now() + save_every;
      }
      const bool idle_over = log && log->idle_done(now);
      if (idle_over) glfwSetWindowShouldClose(window, GLFW_TRUE);
      const bool closing = glfwWindowShouldClose(window);
      // The work polled on this thread, once per wake.
      app->logic(frame);
      if (logic_every) next_logic = Clock::now() + *logic_every;
      const bool asked_by_logic = !frame.commands_.empty() || (frame.repaint_now_ && !asked_now);
      if (asked_by_logic && log) causes.push_back(frame_log::Cause::named("window logic"));
      // Nothing asked for a frame: draw none.
      if (!due && !input && !woken && !settling && !closing && !asked_by_logic) continue;
      settle_frame = input;
      if (log) {
        for (const auto& [at, cause] : frame.asked_)
          if (at <= now) causes.push_back(cause);
        if (events.woke_by) causes.push_back(frame_log::Cause::named(events.woke_by));
        if (!events.pending.empty()) causes.push_back(frame_log::Cause::named("input: keys, text, wheel or drop"));
        if (settling) causes.push_back(frame_log::Cause::named("settling after input"));
        if (closing) causes.push_back(frame_log::Cause::named("closing"));
        log->frame(causes, now);
      }
      events.woke_by = nullptr;
      frame.repaint_was_due_ = due;
      frame.clear_repaint_requests();
      frame.close_requested_ = closing;

      frame.info_ = read_viewport_info(window);
      frame.screenshots_.clear();
      painter.handle_screenshots(frame.screenshots_);
      frame.events_ = std::move(events.pending);
      events.pending.clear();

      // Keys left for the toolkit wait for the next frame.
      if (feed_toolkit_keys(events.toolkit_keys)) frame.request_repaint();
      ImGui_ImplGlfw_NewFrame();
      // Fonts installed or asked for since the last frame, or a new scale.
      if (theme::prepare_fonts(imgui, frame.info_.pixels_per_point)) upload_font_atlas(frame.textures_);
      ImGui::NewFrame();
      frame.crosshair_cursor_ = false;
      app->update(frame);
      ImGui::Render();
      // The toolkit has no crosshair: while the frame wants one it is set
      // here and the toolkit's backend is kept from changing the cursor.
      if (frame.crosshair_cursor_) {
        if (!crosshair) crosshair = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        glfwSetCursor(window, crosshair);
      } else if (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) {
        ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
        glfwSetCursor(window, nullptr);
      }

      std::vector<vitrel::windowing::CaptureRequest> captures;
      for (auto& cmd : frame.commands_) {
        switch (cmd.kind) {
          case ViewportCommand::Kind::InnerSize: {
            int w = 0, h = 0;
            glfwGetWindowSize(window, &w, &h);
            int nw = int(std::lround(cmd.value.x)), nh = int(std::lround(cmd.value.y));
            if (nw != w || nh != h) glfwSetWindowSize(window, nw, nh);
            break;
          }
          case ViewportCommand::Kind::OuterPosition: {
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
            glfwSetWindowPos(window, int(std::lround(cmd.value.x)) + left, int(std::lround(cmd.value.y)) + top);
            break;
          }
          case ViewportCommand::Kind::Close: close = true; break;
          case ViewportCommand::Kind::CancelClose: glfwSetWindowShouldClose(window, GLFW_FALSE); break;
          case ViewportCommand::Kind::Visible:
            if (cmd.flag) glfwShowWindow(window);
            else glfwHideWindow(window);
            break;
          case ViewportCommand::Kind::Minimized:
            if (cmd.flag) glfwIconifyWindow(window);
            else if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
            break;
          case ViewportCommand::Kind::Focus: glfwFocusWindow(window); break;
          case ViewportCommand::Kind::Screenshot:
            captures.push_back(vitrel::windowing::CaptureRequest{std::move(cmd.user_data)});
            break;
        }
      }
      frame.commands_.clear();
      // A close request that the frame did not refuse ends the loop after
      // this frame is shown; so does the end of the frame counter's idle run.
      if (glfwWindowShouldClose(window) || idle_over) close = true;

      const auto delta = frame.textures_.take_delta();
      const auto jobs = vitrel::renderer::paint_jobs_from(ImGui::GetDrawData());
      const bool capturing = !captures.empty();
      painter.paint_and_update_textures(vitrel::windowing::ROOT_VIEWPORT, frame.info_.pixels_per_point,
                                        app->clear_color(), jobs, delta, std::move(captures), window);
      ++frame.frames_completed_;
      app->after_paint(frame);
      // A pending screenshot arrives with the next frame.
      if (capturing) frame.request_repaint();
    }
    app->save();
    app->on_exit();
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure && options.persist_window && options.persistence_path) {
    window_memory::WindowMemory m;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    m.inner_position = Vec2{float(x), float(y)};
    if (w > 0 && h > 0) m.inner_size = Vec2{float(w), float(h)};
    if (auto ok = window_memory::write(*options.persistence_path, m); !ok) {
      spdlog::warn("window memory: {}", ok.error());
    }
  }

  {
    std::lock_guard lock(frame.waker_->mu);
    frame.waker_->open = false;
  }
  app.reset();
  ImGui_ImplGlfw_Shutdown();
  if (crosshair) glfwDestroyCursor(crosshair);
  glfwSetWindowUserPointer(window, nullptr);
  ImGui::DestroyContext(imgui);
  painter_box.reset();  // its GL objects go while the context is current
  glfwDestroyWindow(window);
  glfwTerminate();
  if (failure) std::rethrow_exception(failure);
  return {};
}

}  // namespace window_frame
