#include "desktop/dock_badge.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "util/dbus.hpp"

namespace dock_badge {

namespace {

constexpr const char* kPath = "/com/canonical/unity/launcherentry/wendrix";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kApp = "application://wendrix.desktop";

}  // namespace

std::string badge_label(std::size_t count) {
  if (count == 0) return "";
  if (count > 99) return "99+";
  return std::to_string(count);
}

bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

Sink launcher_entry_sink() {
  // Shared by the copies of the sink; opened once, on the first update.
  struct Conn {
    bool tried = false;
    util::dbus::Bus bus;
  };
  auto conn = std::make_shared<Conn>();
  return [conn](std::size_t count, const std::string& label) {
    if (!conn->tried) {
      conn->tried = true;
      if (auto b = util::dbus::open_session_bus()) conn->bus = std::move(*b);
    }
    if (!conn->bus) return;
    auto n = static_cast<std::int64_t>(std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max()));
    int visible = label.empty() ? 0 : 1;
    sd_bus_emit_signal(conn->bus.get(), kPath, kInterface, "Update", "sa{sv}", kApp, 2, "count", "x", n,
                       "count-visible", "b", visible);
    sd_bus_flush(conn->bus.get());
  };
}

void CompletionTaskbarBadge::observe_attention(std::size_t count) {
  if (last_count == count) return;
  if (!on_main_thread()) return;
  if (!sink) sink = launcher_entry_sink();
  sink(count, badge_label(count));
  last_count = count;
}

}  // namespace dock_badge
