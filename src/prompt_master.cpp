#include "prompt_master.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "storage.hpp"

namespace prompt_master {

namespace {
struct Listener {
  std::mutex mu;
  HotkeyListenerStatus status;
};
Listener& listener() {
  static Listener l;
  return l;
}
}  // namespace

void spawn_os_hotkey_thread(std::function<void()> wake, bool guide_voice_hotkey) {
  std::optional<std::string> chord;
  if (auto path = storage::pref_path()) {
    if (auto v = storage::load_ui_pref(*path, "wendrix.prompt-master.os-hotkey"); v && v->is_string()) {
      chord = v->get<std::string>();
    }
  }
  {
    std::lock_guard lock(listener().mu);
    if (listener().status.attempted) return;  // one listener per process
    listener().status.attempted = true;
    listener().status.guide_voice = guide_voice_hotkey;
    listener().status.chord = chord;
  }
  // No listener thread is started: there is nothing it could listen to.
  const std::string notice = "Could not start the global hotkey listener";
  spdlog::warn("{}: no global shortcut service in this build", notice);
  if (guide_voice_hotkey) spdlog::warn("Could not start the global Agent Guide hotkey listener");
  std::lock_guard lock(listener().mu);
  listener().status.notice = notice;
}

HotkeyListenerStatus hotkey_listener_status() {
  std::lock_guard lock(listener().mu);
  return listener().status;
}

}  // namespace prompt_master
