// Keep-awake: the holder's state machine on a test clock with a counting
// inhibitor, the status line, and the real idle inhibitor on a private
// session bus with a fake screensaver.
#include "desktop/power_awake.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "browser/attention/keep_awake_status.hpp"
#include "support/env.hpp"
#include "support/line_child.hpp"
#include "support/run.hpp"
#include "support/session_bus.hpp"

namespace {

using namespace std::chrono_literals;
using power_awake::hold::ASSERTION;

// The desktop's side of the hold: counts what was taken and given back, and
// can refuse.
class CountingInhibitor : public ::testing::Test {
 protected:
  void SetUp() override {
    power_awake::hold::set_inhibitor({[this]() -> std::optional<std::uint32_t> {
                                        ++taken;
                                        if (refuse) return std::nullopt;
                                        return next++;
                                      },
                                      [this](std::uint32_t c) { released.push_back(c); }});
    holder.clock = [this] { return now; };
  }
  void TearDown() override {
    power_awake::hold::release();
    power_awake::hold::reset_inhibitor();
  }
  // One frame `after` the previous one.
  void frame(std::chrono::milliseconds after, std::size_t working) {
    now += after;
    holder.observe(working);
  }

  int taken = 0;
  bool refuse = false;
  std::uint32_t next = 7;
  std::vector<std::uint32_t> released;
  std::chrono::steady_clock::time_point now{};
  power_awake::KeepAwake holder;
};

TEST_F(CountingInhibitor, HeldThirtySecondsAfterTheFirstZero) {
  frame(0ms, 2);
  EXPECT_TRUE(holder.holding);
  EXPECT_TRUE(holder.held);
  EXPECT_EQ(ASSERTION.load(), 7u);
  frame(16ms, 0);  // the first zero
  frame(29'999ms, 0);
  EXPECT_TRUE(holder.holding);
  EXPECT_TRUE(released.empty());
  frame(1ms, 0);  // 30 s since the first zero
  EXPECT_FALSE(holder.holding);
  EXPECT_FALSE(holder.held);
  EXPECT_EQ(released, std::vector<std::uint32_t>{7});
  EXPECT_EQ(ASSERTION.load(), 0u);
  EXPECT_EQ(taken, 1);
}

TEST_F(CountingInhibitor, WorkAgainAt29SecondsRestartsTheIdleTimer) {
  frame(0ms, 1);
  frame(1s, 0);
  frame(29s, 3);  // back to work 29 s after the last work
  EXPECT_TRUE(holder.holding);
  EXPECT_FALSE(holder.idle_since);
  frame(1s, 0);   // the timer starts afresh here
  frame(29s, 0);
  EXPECT_TRUE(holder.holding);
  frame(1s, 0);
  EXPECT_FALSE(holder.holding);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(released.size(), 1u);
}

TEST_F(CountingInhibitor, LongGapReassertsWithoutASecondHold) {
  frame(0ms, 1);
  frame(400s, 1);  // e.g. after a suspend
  EXPECT_TRUE(holder.holding);
  EXPECT_EQ(taken, 1);
  // The system lost it meanwhile: the re-assertion takes a new one.
  power_awake::hold::release();
  frame(299s, 1);
  EXPECT_EQ(taken, 1);  // under 300 s: nothing asked
  frame(300s, 1);
  EXPECT_EQ(taken, 2);
  EXPECT_NE(ASSERTION.load(), 0u);
  EXPECT_TRUE(power_awake::hold::set_execution_state(power_awake::hold::KEEP_AWAKE_FLAGS));
  EXPECT_EQ(taken, 2);
}

TEST_F(CountingInhibitor, DisablingReleasesAtTheNextObservation) {
  frame(0ms, 2);
  holder.enabled = false;
  frame(16ms, 2);
  EXPECT_FALSE(holder.holding);
  EXPECT_FALSE(holder.held);
  EXPECT_EQ(released, std::vector<std::uint32_t>{7});
  frame(16ms, 2);
  EXPECT_EQ(taken, 1);
  holder.enabled = true;  // takes effect with the next work
  frame(16ms, 2);
  EXPECT_TRUE(holder.holding);
  EXPECT_EQ(taken, 2);
}

TEST_F(CountingInhibitor, RefusedHoldLeavesTheHolderIdleAndIsRetried) {
  refuse = true;
  frame(0ms, 1);
  EXPECT_FALSE(holder.holding);
  EXPECT_FALSE(holder.held);
  EXPECT_EQ(browser::keep_awake_status_line(true, holder.holding, holder.working).text,
            "Linux declined the sleep request");
  frame(16ms, 1);
  EXPECT_EQ(taken, 2);
  refuse = false;
  frame(16ms, 1);
  EXPECT_TRUE(holder.held);
  EXPECT_EQ(taken, 3);
}

TEST_F(CountingInhibitor, ExecutionStateFlags) {
  using namespace power_awake::hold;
  EXPECT_TRUE(set_execution_state(KEEP_AWAKE_FLAGS));
  EXPECT_TRUE(set_execution_state(SYSTEM_REQUIRED));  // held already: no second
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(set_execution_state(CONTINUOUS));  // bit 0 clear: let go
  EXPECT_EQ(released, std::vector<std::uint32_t>{7});
  EXPECT_EQ(ASSERTION.load(), 0u);
  EXPECT_FALSE(set_execution_state(0));
  EXPECT_EQ(released.size(), 1u);
}

TEST(KeepAwakeStatus, TableWithColours) {
  const auto p = theme::palette();
  struct Case {
    bool enabled, holding;
    std::size_t working;
    theme::Color32 colour;
    const char* text;
  };
  const Case cases[] = {
      {false, true, 3, p.text_dim, "Off — Linux decides when this PC sleeps"},
      {false, false, 0, p.text_dim, "Off — Linux decides when this PC sleeps"},
      {true, true, 0, p.warning, "Holding this PC awake · releasing shortly"},
      {true, true, 1, p.warning, "Holding this PC awake · 1 agent working"},
      {true, true, 12, p.warning, "Holding this PC awake · 12 agents working"},
      {true, false, 1, p.error, "Linux declined the sleep request"},
      {true, false, 0, p.text_dim, "Armed — nothing held while every agent is idle"},
  };
  for (const auto& c : cases) {
    auto line = browser::keep_awake_status_line(c.enabled, c.holding, c.working);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour) << c.text;
  }
}

std::string probe_exe() { return (std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(); }

TEST(KeepAwakeBus, InhibitsOnceAndReleasesAfterTheLastWork) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LineChild saver({test_support::fake_exe("screensaver").string()}, {bus.env()});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.ScreenSaver")) << saver.err();
  auto r = test_support::run_program({probe_exe(), "keep-awake"}, {bus.env()},
                                     "work 2\nwork 3\nstatus\nwork 0\nstatus\nsleep 31\nwork 0\nstatus\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Holding this PC awake · 3 agents working\n"
            "Holding this PC awake · releasing shortly\n"
            "Armed — nothing held while every agent is idle\n");
  auto inhibit = saver.read_line();
  ASSERT_TRUE(inhibit);
  EXPECT_EQ(inhibit->rfind("Inhibit Wendrix Wendrix — an agent is working ", 0), 0u) << *inhibit;
  const std::string cookie = inhibit->substr(inhibit->rfind(' ') + 1);
  EXPECT_EQ(saver.read_line(), "UnInhibit " + cookie);
  EXPECT_EQ(saver.read_line(500ms), std::nullopt);
}

TEST(KeepAwakeBus, ProcessExitEndsAHeldInhibitor) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LineChild saver({test_support::fake_exe("screensaver").string()}, {bus.env()});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.ScreenSaver")) << saver.err();
  auto r = test_support::run_program({probe_exe(), "keep-awake"}, {bus.env()}, "work 1\nstatus\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Holding this PC awake · 1 agent working\n");
  auto inhibit = saver.read_line();
  ASSERT_TRUE(inhibit);
  EXPECT_EQ(saver.read_line(), "Dropped " + inhibit->substr(inhibit->rfind(' ') + 1));
}

TEST(KeepAwakeBus, WithoutTheServiceTheRequestIsDeclined) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  auto r = test_support::run_program({probe_exe(), "keep-awake"}, {bus.env()},
                                     "work 1\nstatus\nenabled off\nstatus\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Linux declined the sleep request\nOff — Linux decides when this PC sleeps\n");
}

}  // namespace
