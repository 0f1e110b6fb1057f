#include "tray.hpp"

#include <systemd/sd-bus.h>

#include <mutex>

#include "window_frame.hpp"

namespace tray {

namespace {

struct Probe {
  std::mutex mu;
  std::function<bool()> fn;
};
Probe& probe() {
  static Probe p;
  return p;
}

// Asks the session bus whether the StatusNotifierItem watcher has an owner.
bool session_bus_has_watcher() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || !bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", "org.kde.StatusNotifierWatcher");
  if (r >= 0 && reply && sd_bus_message_read(reply, "b", &has) < 0) has = 0;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return r >= 0 && has != 0;
}

}  // namespace

bool host_available() {
  std::function<bool()> fn;
  {
    std::lock_guard lock(probe().mu);
    fn = probe().fn;
  }
  return fn ? fn() : session_bus_has_watcher();
}

void set_host_probe(std::function<bool()> fn) {
  std::lock_guard lock(probe().mu);
  probe().fn = std::move(fn);
}

std::optional<TrayState> TrayState::create() {
  if (!host_available()) return std::nullopt;
  return TrayState();
}

TrayCommand TrayState::poll() {
  while (!events_.empty()) {
    const TrayEvent e = events_.front();
    events_.pop_front();
    if (e.kind == TrayEvent::Kind::IconClick) {
      if (window_hidden) return TrayCommand::Show;
      continue;
    }
    if (e.item == force_close_id) {
      force_close = true;
      return TrayCommand::Close;
    }
    if (e.item == toggle_id) return window_hidden ? TrayCommand::Show : TrayCommand::Hide;
  }
  return TrayCommand::None;
}

std::vector<window_frame::ViewportCommand> commands_for(TrayCommand c) {
  using window_frame::ViewportCommand;
  switch (c) {
    case TrayCommand::Show:
      return {ViewportCommand::visible(true), ViewportCommand::minimized(false), ViewportCommand::focus()};
    case TrayCommand::Hide: return {ViewportCommand::visible(false)};
    case TrayCommand::Close: return {ViewportCommand::close()};
    case TrayCommand::None: break;
  }
  return {};
}

}  // namespace tray
