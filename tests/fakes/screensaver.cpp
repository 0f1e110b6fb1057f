// An "org.freedesktop.ScreenSaver" for a private session bus: takes and gives
// back idle inhibitors and prints one line per call, flushed at once:
//   Inhibit {app} {reason} {cookie}
//   UnInhibit {cookie}
//   Dropped {cookie}      an inhibitor whose owner left the bus without
//                         giving it back (released, as the real service does)
// Runs until the bus goes away or it is killed.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "util/dbus.hpp"

namespace {

std::map<std::uint32_t, std::string> g_held;  // cookie -> owner's unique name
std::uint32_t g_next = 41;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int on_inhibit(sd_bus_message* m, void*, sd_bus_error*) {
  const char* app = nullptr;
  const char* reason = nullptr;
  int r = sd_bus_message_read(m, "ss", &app, &reason);
  if (r < 0) return r;
  std::uint32_t cookie = ++g_next;
  g_held[cookie] = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  say(std::string("Inhibit ") + app + " " + reason + " " + std::to_string(cookie));
  return sd_bus_reply_method_return(m, "u", cookie);
}

int on_uninhibit(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t cookie = 0;
  int r = sd_bus_message_read(m, "u", &cookie);
  if (r < 0) return r;
  g_held.erase(cookie);
  say("UnInhibit " + std::to_string(cookie));
  return sd_bus_reply_method_return(m, "");
}

int on_owner_changed(sd_bus_message* m, void*, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || *new_owner) return 0;
  for (auto it = g_held.begin(); it != g_held.end();) {
    if (it->second == name) {
      say("Dropped " + std::to_string(it->first));
      it = g_held.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", on_uninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  auto bus = util::dbus::open_session_bus();
  if (!bus) {
    std::fprintf(stderr, "screensaver: %s\n", bus.error().c_str());
    return 1;
  }
  sd_bus* b = bus->get();
  constexpr const char* kName = "org.freedesktop.ScreenSaver";
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    if (sd_bus_add_object_vtable(b, nullptr, path, kName, kVtable, nullptr) < 0) return 1;
  }
  if (sd_bus_match_signal(b, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", on_owner_changed, nullptr) < 0)
    return 1;
  if (sd_bus_request_name(b, kName, 0) < 0) {
    std::fprintf(stderr, "screensaver: the name is taken\n");
    return 1;
  }
  for (;;) {
    int r = sd_bus_process(b, nullptr);
    if (r < 0) return 0;
    if (r > 0) continue;
    if (sd_bus_wait(b, UINT64_MAX) < 0) return 0;
  }
}
