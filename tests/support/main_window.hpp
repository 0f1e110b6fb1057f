#pragma once

// The main window's state without a native window, driven frame by frame,
// and a desktop with a tray host; for the window layer's tests only.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "support/env.hpp"
#include "support/gui_context.hpp"
#include "support/line_child.hpp"
#include "support/session_bus.hpp"
#include "theme/fonts.hpp"
#include "frame/window_frame.hpp"

namespace test_support {

// The toolkit context, a frame record and the window state built on them.
struct MainWindow {
  GuiContext gui;
  window_frame::Frame frame;

  std::unique_ptr<browser::Browser> make(std::optional<std::string> base = {}, std::optional<std::string> token = {},
                                         browser::CreateOptions options = {}) {
    window_frame::CreationContext cc{gui.ctx, &frame, std::nullopt};
    auto b = browser::Browser::create(cc, program_root().string(), std::move(base), std::move(token), std::nullopt,
                                      std::move(options));
    theme::prepare_fonts(gui.ctx, 1.0f);
    return b;
  }
  // One frame of `dt` seconds; the frame's commands and repaint requests
  // are those of this frame alone.
  void run_frame(browser::Browser& b, float dt = 0.016f) {
    frame.clear_repaint_requests();
    frame.clear_commands();
    gui.frame(dt, [&] {
      b.ui(frame);
      return 0;
    });
  }
  // Frames, about 10 ms apart, until the condition holds; false when it
  // did not within the limit.
  template <class F>
  bool frames_until(browser::Browser& b, F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      run_frame(b);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Holds the key (a window key code) with the modifiers for the next frame.
  void press(int key, bool ctrl, bool shift = false, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
  }
  void release_keys() {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& k : io.KeysDown) k = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  }
  std::vector<window_frame::ViewportCommand::Kind> command_kinds() const {
    std::vector<window_frame::ViewportCommand::Kind> k;
    for (const auto& c : frame.pending_commands()) k.push_back(c.kind);
    return k;
  }
};

inline std::filesystem::path pref_file() { return program_root() / ".wendrix_ui.json"; }
inline void write_prefs(const nlohmann::ordered_json& doc) { write_file(pref_file(), doc.dump(2) + "\n"); }

// A desktop with a tray host: a private session bus with a fake watcher,
// made this process's session bus while it lives.
struct TrayHost {
  SessionBus bus;
  std::optional<LineChild> watcher;
  TrayHost() {
    if (!bus.running()) return;
    watcher.emplace(std::vector<std::string>{fake_exe("sni_watcher").string()}, std::vector<std::string>{bus.env()});
    if (!bus.wait_for_name("org.kde.StatusNotifierWatcher")) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  ~TrayHost() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  bool ready() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  std::string ask(const std::string& command) {
    watcher->send(command);
    return watcher->read_line().value_or("<no answer>");
  }
};

}  // namespace test_support
