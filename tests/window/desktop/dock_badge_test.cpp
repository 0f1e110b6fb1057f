// The launcher badge: labels, one update per change, the main thread only,
// and the launcher-entry signal a dock on a private session bus receives.
#include "desktop/dock_badge.hpp"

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

TEST(DockBadge, LauncherEntrySignalCarriesTheCounts) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LauncherDock dock(bus);
  ASSERT_TRUE(dock.listening());

  auto r = test_support::run_program(
      {(std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(), "badge", "0", "1", "1", "99", "100"},
      {bus.env()});
  ASSERT_EQ(r.status, 0) << r.err;
  using U = test_support::LauncherUpdate;
  const std::vector<U> want = {{"application://wendrix.desktop", 0, false},
                               {"application://wendrix.desktop", 1, true},
                               {"application://wendrix.desktop", 99, true},
                               {"application://wendrix.desktop", 100, true}};
  EXPECT_EQ(dock.wait_for(want.size()), want);
}

}  // namespace
