#include "desktop/power_awake.hpp"

#include <memory>
#include <mutex>

#include "util/dbus.hpp"

namespace power_awake {

namespace hold {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

// The screensaver's connection: opened on the first hold and kept, since the
// service drops our inhibitor when it closes.
struct ScreensaverBus {
  std::mutex m;
  util::dbus::Bus bus;
};

ScreensaverBus& screensaver_bus() {
  static ScreensaverBus b;
  return b;
}

std::mutex& inhibitor_mutex() {
  static std::mutex m;
  return m;
}

Inhibitor& inhibitor_slot() {
  static Inhibitor i = screensaver_inhibitor();
  return i;
}

Inhibitor current_inhibitor() {
  std::lock_guard lock(inhibitor_mutex());
  return inhibitor_slot();
}

}  // namespace

Inhibitor screensaver_inhibitor() {
  Inhibitor i;
  i.take = []() -> std::optional<std::uint32_t> {
    auto& s = screensaver_bus();
    std::lock_guard lock(s.m);
    if (!s.bus) {
      auto b = util::dbus::open_session_bus();
      if (!b) return std::nullopt;
      s.bus = std::move(*b);
    }
    util::dbus::Error err;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(s.bus.get(), kService, kPath, kService, "Inhibit", err.get(), &raw, "ss", APP_NAME,
                               REASON);
    util::dbus::Message reply(raw);
    if (r < 0) {
      // A broken connection is opened anew on the next try.
      if (!sd_bus_is_open(s.bus.get())) s.bus.reset();
      return std::nullopt;
    }
    std::uint32_t cookie = 0;
    if (sd_bus_message_read(reply.get(), "u", &cookie) < 0) return std::nullopt;
    if (cookie == 0) {
      // Not a cookie we could tell apart from "none held": give it back.
      sd_bus_call_method(s.bus.get(), kService, kPath, kService, "UnInhibit", nullptr, nullptr, "u", cookie);
      return std::nullopt;
    }
    return cookie;
  };
  i.release = [](std::uint32_t cookie) {
    auto& s = screensaver_bus();
    std::lock_guard lock(s.m);
    if (!s.bus) return;
    sd_bus_call_method(s.bus.get(), kService, kPath, kService, "UnInhibit", nullptr, nullptr, "u", cookie);
  };
  return i;
}

void set_inhibitor(Inhibitor inhibitor) {
  std::lock_guard lock(inhibitor_mutex());
  inhibitor_slot() = std::move(inhibitor);
}

void reset_inhibitor() { set_inhibitor(screensaver_inhibitor()); }

void release() {
  std::uint32_t old = ASSERTION.exchange(0);
  if (old != 0) current_inhibitor().release(old);
}

bool set_execution_state(std::uint32_t flags) {
  if (!(flags & SYSTEM_REQUIRED)) {
    release();
    return false;
  }
  if (ASSERTION.load() != 0) return true;
  auto inhibitor = current_inhibitor();
  auto cookie = inhibitor.take();
  if (!cookie || *cookie == 0) return false;
  // Another caller may have taken one meanwhile: keep theirs, give ours back.
  std::uint32_t none = 0;
  if (!ASSERTION.compare_exchange_strong(none, *cookie)) inhibitor.release(*cookie);
  return true;
}

}  // namespace hold

void KeepAwake::observe(std::size_t working_now) {
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  working = working_now;
  std::optional<std::chrono::seconds> gap;
  if (last_observed) gap = std::chrono::duration_cast<std::chrono::seconds>(now - *last_observed);
  last_observed = now;

  auto let_go = [this] {
    holding = false;
    idle_since.reset();
    if (held) {
      hold::release();
      held = false;
    }
  };

  if (!enabled) {
    idle_since.reset();
    if (holding) let_go();
    return;
  }
  if (working > 0) {
    idle_since.reset();
    if (holding) {
      if (gap && *gap >= REASSERT_GAP && held) hold::set_execution_state(hold::KEEP_AWAKE_FLAGS);
      return;
    }
    holding = true;
    held = hold::set_execution_state(hold::KEEP_AWAKE_FLAGS);
    if (!held) {
      hold::release();
      holding = false;
    }
    return;
  }
  if (!holding) {
    idle_since.reset();
    return;
  }
  if (!idle_since) idle_since = now;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *idle_since) < RELEASE_AFTER) return;
  let_go();
}

}  // namespace power_awake
