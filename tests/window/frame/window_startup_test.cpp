#include "frame/window_startup.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using window_startup::CoreLink;

TEST(WindowStartup, RelaunchRule) {
  struct Case {
    bool renderer;
    std::optional<std::string> env;
    std::optional<std::chrono::nanoseconds> up;
    bool want;
  };
  const Case cases[] = {
      {true, "1", 61s, true},
      {true, "1", 60s, true},
      {true, "1", 59900ms, false},  // 59 whole seconds
      {true, "1", std::nullopt, false},
      {true, "true", 120s, false},
      {true, "1 ", 120s, false},
      {true, std::nullopt, 120s, false},
      {false, "1", 120s, false},  // not a renderer panic
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_startup::should_relaunch(c.renderer, c.env, c.up), c.want)
        << c.renderer << " " << c.env.value_or("<unset>");
  }
}

TEST(WindowStartup, ReopenReason) {
  EXPECT_EQ(window_startup::reopen_reason(true, true, true), ReopenReason::Relaunched);
  EXPECT_EQ(window_startup::reopen_reason(false, true, true), ReopenReason::Crashed);
  EXPECT_EQ(window_startup::reopen_reason(false, false, true), std::nullopt);  // no core, no run marker
  EXPECT_EQ(window_startup::reopen_reason(false, true, false), std::nullopt);
}

TEST(WindowStartup, OnlyAnOrdinaryWindowIsRememberedAndFitted) {
  auto normal = window_startup::plan_window(false, false, false, std::nullopt);
  EXPECT_TRUE(normal.remember);
  EXPECT_TRUE(normal.raise_first_launch_fit);
  EXPECT_EQ(normal.inner_size, (std::array<float, 2>{1600, 1000}));
  EXPECT_FALSE(window_startup::plan_window(false, false, true, std::nullopt).raise_first_launch_fit);

  auto term = window_startup::plan_window(true, false, false, std::nullopt);
  EXPECT_FALSE(term.remember);
  EXPECT_FALSE(term.raise_first_launch_fit);

  auto shot = window_startup::plan_window(false, true, false, std::array<float, 2>{1200, 800});
  EXPECT_TRUE(shot.screenshot_mode);
  EXPECT_FALSE(shot.remember);
  EXPECT_FALSE(shot.raise_first_launch_fit);
  EXPECT_EQ(shot.inner_size, (std::array<float, 2>{1200, 800}));
}

TEST(WindowStartup, ShutdownRunsInOrderAndReleasesLast) {
  std::vector<std::string> log;
  std::optional<CoreLink> core = CoreLink{};
  for (const char* step : {"release asks", "clear pairing", "delete link files", "clear run marker", "signal",
                           "clear dirty", "write state"}) {
    core->shutdown_steps.push_back([&log, step] { log.push_back(step); });
  }
  core->release = [&] { log.push_back("release handle"); };
  window_startup::shut_down([&] { log.push_back("flush pty host"); }, core, true);
  EXPECT_EQ(log, (std::vector<std::string>{"flush pty host", "release asks", "clear pairing", "delete link files",
                                           "clear run marker", "signal", "clear dirty", "write state",
                                           "release handle"}));
  EXPECT_FALSE(core);

  // After a panic the core is stopped and saved, but the handle is kept for
  // the relaunch decision.
  log.clear();
  core = CoreLink{};
  core->shutdown_steps.push_back([&] { log.push_back("write state"); });
  core->release = [&] { log.push_back("release handle"); };
  window_startup::shut_down({}, core, false);
  EXPECT_EQ(log, (std::vector<std::string>{"write state"}));
  EXPECT_TRUE(core);

  // Without a core only the flush runs.
  log.clear();
  std::optional<CoreLink> none;
  window_startup::shut_down([&] { log.push_back("flush pty host"); }, none, true);
  EXPECT_EQ(log, (std::vector<std::string>{"flush pty host"}));
}
