// A StatusNotifierWatcher for a private session bus that acts as the tray
// host too. Reads one command per line on standard input and answers one
// line each, flushed at once:
//   wait SECONDS   "item" once an item has registered, else "none"
//   tooltip        the item's tooltip title
//   menu           the menu's labels joined by "|", "-" for a separator
//   click LABEL    sends that menu item's "clicked" event; "ok"
//   activate       calls the item's Activate (a left click); "ok"
//   quit           ends the watcher
// A failed call answers "error: {why}".
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/dbus.hpp"

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

struct Registered {
  std::string service;
  std::string path;
};
std::optional<Registered> g_item;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int on_register_item(sd_bus_message* m, void*, sd_bus_error*) {
  const char* arg = nullptr;
  int r = sd_bus_message_read(m, "s", &arg);
  if (r < 0) return r;
  std::string s(arg);
  const char* sender = sd_bus_message_get_sender(m);
  if (!s.empty() && s[0] == '/')
    g_item = Registered{sender ? sender : "", s};
  else
    g_item = Registered{s, "/StatusNotifierItem"};
  return sd_bus_reply_method_return(m, "");
}

int on_register_host(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int get_watcher(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                sd_bus_error*) {
  std::string p(property);
  if (p == "IsStatusNotifierHostRegistered") return sd_bus_message_append(reply, "b", 1);
  if (p == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
  if (g_item) return sd_bus_message_append(reply, "as", 1, g_item->service.c_str());
  return sd_bus_message_append(reply, "as", 0);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register_item, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", on_register_host, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_watcher, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_watcher, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", get_watcher, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};

using Expected = tl::expected<std::string, std::string>;

Expected tooltip(sd_bus* b) {
  util::dbus::Error err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_get_property(b, g_item->service.c_str(), g_item->path.c_str(), kItemInterface, "ToolTip", err.get(),
                              &raw, "(sa(iiay)ss)");
  util::dbus::Message reply(raw);
  if (r < 0) return tl::unexpected(err.text(r));
  const char* title = nullptr;
  if (sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") < 0 || sd_bus_message_skip(reply.get(), "sa(iiay)") < 0 ||
      sd_bus_message_read(reply.get(), "s", &title) < 0)
    return tl::unexpected(std::string("bad tooltip"));
  return std::string(title);
}

tl::expected<std::string, std::string> menu_path(sd_bus* b) {
  util::dbus::Error err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_get_property(b, g_item->service.c_str(), g_item->path.c_str(), kItemInterface, "Menu", err.get(),
                              &raw, "o");
  util::dbus::Message reply(raw);
  if (r < 0) return tl::unexpected(err.text(r));
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0) return tl::unexpected(std::string("bad menu path"));
  return std::string(path);
}

// The top level of the menu: (id, label), "-" for a separator.
tl::expected<std::vector<std::pair<int, std::string>>, std::string> menu(sd_bus* b) {
  auto path = menu_path(b);
  if (!path) return tl::unexpected(path.error());
  util::dbus::Error err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(b, g_item->service.c_str(), path->c_str(), kMenuInterface, "GetLayout", err.get(), &raw,
                             "iias", 0, -1, 0);
  util::dbus::Message reply(raw);
  if (r < 0) return tl::unexpected(err.text(r));
  sd_bus_message* m = reply.get();
  std::vector<std::pair<int, std::string>> items;
  std::uint32_t revision = 0;
  std::int32_t root = 0;
  auto bad = [] { return tl::unexpected(std::string("bad layout")); };
  if (sd_bus_message_read(m, "u", &revision) < 0 || sd_bus_message_enter_container(m, 'r', "ia{sv}av") < 0 ||
      sd_bus_message_read(m, "i", &root) < 0 || sd_bus_message_skip(m, "a{sv}") < 0 ||
      sd_bus_message_enter_container(m, 'a', "v") < 0)
    return bad();
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    std::int32_t id = 0;
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") < 0 || sd_bus_message_read(m, "i", &id) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
      return bad();
    std::string label, type;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) return bad();
      std::string k(key);
      const char* contents = nullptr;
      if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return bad();
      if ((k == "label" || k == "type") && std::string(contents) == "s") {
        const char* v = nullptr;
        if (sd_bus_message_read(m, "v", "s", &v) < 0) return bad();
        (k == "label" ? label : type) = v;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return bad();
      }
      if (sd_bus_message_exit_container(m) < 0) return bad();
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_skip(m, "av") < 0 ||
        sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
      return bad();
    items.emplace_back(id, type == "separator" ? "-" : label);
  }
  if (r < 0) return bad();
  return items;
}

Expected menu_line(sd_bus* b) {
  auto items = menu(b);
  if (!items) return tl::unexpected(items.error());
  std::string line;
  for (const auto& [id, label] : *items) line += (line.empty() ? "" : "|") + label;
  return line;
}

Expected click(sd_bus* b, const std::string& label) {
  auto items = menu(b);
  if (!items) return tl::unexpected(items.error());
  for (const auto& [id, l] : *items) {
    if (l != label || l == "-") continue;
    auto path = menu_path(b);
    if (!path) return tl::unexpected(path.error());
    util::dbus::Error err;
    int r = sd_bus_call_method(b, g_item->service.c_str(), path->c_str(), kMenuInterface, "Event", err.get(), nullptr,
                               "isvu", id, "clicked", "i", 0, 0u);
    if (r < 0) return tl::unexpected(err.text(r));
    return std::string("ok");
  }
  return tl::unexpected("no menu item " + label);
}

Expected activate(sd_bus* b) {
  util::dbus::Error err;
  int r = sd_bus_call_method(b, g_item->service.c_str(), g_item->path.c_str(), kItemInterface, "Activate", err.get(),
                             nullptr, "ii", 0, 0);
  if (r < 0) return tl::unexpected(err.text(r));
  return std::string("ok");
}

// Handles bus traffic for up to `ms` milliseconds, or until stdin has input
// when `stdin_too`.
void pump(sd_bus* b, int ms, bool stdin_too) {
  util::dbus::process_pending(b);
  pollfd fds[2] = {{sd_bus_get_fd(b), POLLIN, 0}, {0, POLLIN, 0}};
  ::poll(fds, stdin_too ? 2 : 1, ms);
  util::dbus::process_pending(b);
}

}  // namespace

int main() {
  // The peer answers within the item's own poll interval; a hung one fails.
  auto bus = util::dbus::open_session_bus(std::chrono::milliseconds(5000));
  if (!bus) {
    std::fprintf(stderr, "sni_watcher: %s\n", bus.error().c_str());
    return 1;
  }
  sd_bus* b = bus->get();
  if (sd_bus_add_object_vtable(b, nullptr, "/StatusNotifierWatcher", kWatcher, kVtable, nullptr) < 0) return 1;
  if (sd_bus_request_name(b, kWatcher, 0) < 0) {
    std::fprintf(stderr, "sni_watcher: the name is taken\n");
    return 1;
  }
  std::string pending;
  for (;;) {
    std::size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      pump(b, 1000, true);
      pollfd in{0, POLLIN, 0};
      if (::poll(&in, 1, 0) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    Expected out;
    if (cmd == "quit") return 0;
    if (cmd == "wait") {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::stod(arg.empty() ? "0" : arg));
      while (!g_item && std::chrono::steady_clock::now() < deadline) pump(b, 20, false);
      util::dbus::process_pending(b);
      out = std::string(g_item ? "item" : "none");
    } else if (!g_item && (cmd == "tooltip" || cmd == "menu" || cmd == "click" || cmd == "activate")) {
      out = tl::unexpected(std::string("no item"));
    } else if (cmd == "tooltip") {
      out = tooltip(b);
    } else if (cmd == "menu") {
      out = menu_line(b);
    } else if (cmd == "click") {
      out = click(b, arg);
    } else if (cmd == "activate") {
      out = activate(b);
    } else {
      out = tl::unexpected("unknown command " + cmd);
    }
    say(out ? *out : "error: " + out.error());
  }
}
