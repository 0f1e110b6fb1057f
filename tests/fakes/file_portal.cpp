// A desktop portal's file chooser for a private session bus. Owns
// "org.freedesktop.portal.Desktop" and answers every OpenFile call at once:
// the reply names the request object, then that object's Response signal
// carries the answer given on the command line:
//   file_portal URI      response 0 with "uris" = [URI]
//   file_portal --cancel response 1, no results
// Each call is reported on standard output as one line, flushed:
//   open title=TITLE directory=0|1 modal=0|1 token=TOKEN
// It prints "ready" once it owns the name and runs until killed.
#include <cstdio>
#include <string>

#include "util/dbus.hpp"

namespace {

std::string g_uri;
bool g_cancel = false;

std::string request_path(std::string sender, const std::string& token) {
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

int on_open_file(sd_bus_message* m, void*, sd_bus_error*) {
  const char *parent = nullptr, *title = nullptr;
  int r = sd_bus_message_read(m, "ss", &parent, &title);
  if (r < 0) return r;
  std::string token = "t0";
  int directory = 0, modal = 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string k(key);
    if (k == "handle_token") {
      const char* t = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &t)) < 0) return r;
      token = t;
    } else if (k == "directory" || k == "modal") {
      int b = 0;
      if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0) return r;
      (k == "directory" ? directory : modal) = b;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  std::printf("open title=%s directory=%d modal=%d token=%s\n", title, directory, modal, token.c_str());
  std::fflush(stdout);
  const std::string path = request_path(sd_bus_message_get_sender(m), token);
  r = sd_bus_reply_method_return(m, "o", path.c_str());
  if (r < 0) return r;
  sd_bus* bus = sd_bus_message_get_bus(m);
  if (g_cancel) return sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 1u, 0);
  return sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 1, "uris",
                            "as", 1, g_uri.c_str());
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", on_open_file, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_cancel = std::string(argv[1]) == "--cancel";
  if (!g_cancel) g_uri = argv[1];
  auto bus = util::dbus::open_session_bus();
  if (!bus) {
    std::fprintf(stderr, "%s\n", bus.error().c_str());
    return 1;
  }
  sd_bus* b = bus->get();
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(b, &slot, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
                               kVtable, nullptr) < 0 ||
      sd_bus_request_name(b, "org.freedesktop.portal.Desktop", 0) < 0) {
    std::fprintf(stderr, "cannot serve the portal\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    int r = sd_bus_process(b, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    if (sd_bus_wait(b, UINT64_MAX) < 0) return 1;
  }
}
