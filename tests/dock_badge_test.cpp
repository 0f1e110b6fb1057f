// The launcher badge: labels, one update per change, the main thread only,
// and the launcher-entry signal a dock on a private session bus receives.
#include "dock_badge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/env.hpp"
#include "support/run.hpp"
#include "support/session_bus.hpp"

namespace {

TEST(DockBadge, Labels) {
  const std::pair<std::size_t, const char*> cases[] = {{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& [n, label] : cases) EXPECT_EQ(dock_badge::badge_label(n), label) << n;
}

TEST(DockBadge, UpdatesOncePerChangeFromTheMainThreadOnly) {
  std::vector<std::pair<std::size_t, std::string>> shown;
  dock_badge::CompletionTaskbarBadge badge;
  badge.sink = [&](std::size_t n, const std::string& label) { shown.emplace_back(n, label); };
  ASSERT_TRUE(dock_badge::on_main_thread());
  for (std::size_t n : {0, 0, 3, 3, 3, 100, 12345}) badge.observe_attention(n);
  EXPECT_EQ(shown, (std::vector<std::pair<std::size_t, std::string>>{{0, ""}, {3, "3"}, {100, "99+"}, {12345, "99+"}}));

  // Another thread is skipped without remembering, so the next call retries.
  std::thread([&] { badge.observe_attention(5); }).join();
  EXPECT_EQ(badge.last_count, 12345u);
  EXPECT_EQ(shown.size(), 4u);
  badge.observe_attention(5);
  EXPECT_EQ(shown.back(), (std::pair<std::size_t, std::string>{5, "5"}));
}

// A dock's view of the bus: every launcher-entry update with its count and
// whether the count is shown.
struct Update {
  std::string app;
  std::int64_t count = -1;
  bool visible = false;
  bool operator==(const Update&) const = default;
};

int on_update(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Update u;
  const char* app = nullptr;
  if (sd_bus_message_read(m, "s", &app) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  u.app = app;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (std::string(key) == "count") {
      sd_bus_message_read(m, "v", "x", &u.count);
    } else if (std::string(key) == "count-visible") {
      int b = 0;
      sd_bus_message_read(m, "v", "b", &b);
      u.visible = b;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  static_cast<std::vector<Update>*>(userdata)->push_back(u);
  return 0;
}

TEST(DockBadge, LauncherEntrySignalCarriesTheCounts) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  auto dock = bus.connect();
  ASSERT_TRUE(dock);
  std::vector<Update> seen;
  // Added synchronously: in place before the probe starts.
  ASSERT_GE(sd_bus_match_signal(dock.get(), nullptr, nullptr, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                on_update, &seen),
            0);

  auto r = test_support::run_program(
      {(std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(), "badge", "0", "1", "1", "99", "100"},
      {bus.env()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Update> want = {{"application://wendrix.desktop", 0, false},
                                    {"application://wendrix.desktop", 1, true},
                                    {"application://wendrix.desktop", 99, true},
                                    {"application://wendrix.desktop", 100, true}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
    util::dbus::process_pending(dock.get());
    sd_bus_wait(dock.get(), 50'000);
  }
  util::dbus::process_pending(dock.get());
  EXPECT_EQ(seen, want);
}

}  // namespace
