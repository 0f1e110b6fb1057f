#include "frame/window_memory.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"

using window_frame::RectF;
using window_frame::Vec2;
using window_frame::ViewportInfo;

TEST(FirstLaunchFit, TargetSizeFollowsTheMonitor) {
  struct Case {
    Vec2 monitor, want;
  };
  const Case cases[] = {
      {{2560, 1440}, {1600, 1000}},  // 0.8 of it capped
      {{1440, 900}, {1152, 720}},
      {{1024, 640}, {1000, 680}},  // raised to the minimums
  };
  for (const auto& c : cases) EXPECT_EQ(window_memory::first_launch_target(c.monitor), c.want);
}

TEST(FirstLaunchFit, RunsOnceWhenTheMonitorIsKnownAndKeepsTheCentre) {
  window_memory::FIRST_LAUNCH_FIT = true;
  ViewportInfo info;
  // No monitor yet: nothing happens and the flag stays raised.
  auto none = window_memory::first_launch_fit_step(info);
  EXPECT_FALSE(none.inner_size);
  EXPECT_TRUE(window_memory::FIRST_LAUNCH_FIT);
  info.monitor_size = Vec2{0, 1080};
  window_memory::first_launch_fit_step(info);
  EXPECT_TRUE(window_memory::FIRST_LAUNCH_FIT);

  info.monitor_size = Vec2{1440, 900};
  info.outer_rect = RectF{{100, 100}, {1100, 800}};  // centre 600, 450
  info.inner_rect = RectF{{100, 120}, {1100, 800}};
  auto cmds = window_memory::first_launch_fit_step(info);
  EXPECT_FALSE(window_memory::FIRST_LAUNCH_FIT);
  ASSERT_TRUE(cmds.inner_size);
  EXPECT_EQ(*cmds.inner_size, (Vec2{1152, 720}));
  ASSERT_TRUE(cmds.outer_position);
  EXPECT_EQ(*cmds.outer_position, (Vec2{600 - 576, 450 - 360}));
  // Never again in this process.
  EXPECT_FALSE(window_memory::first_launch_fit_step(info).inner_size);
}

TEST(FirstLaunchFit, AlreadyRightSizeOrUnknownOuterRect) {
  window_memory::FIRST_LAUNCH_FIT = true;
  ViewportInfo info;
  info.monitor_size = Vec2{2560, 1440};
  info.inner_rect = RectF{{0, 0}, {1599.5f, 1000.3f}};
  EXPECT_FALSE(window_memory::first_launch_fit_step(info).inner_size);
  EXPECT_FALSE(window_memory::FIRST_LAUNCH_FIT);  // lowered anyway

  window_memory::FIRST_LAUNCH_FIT = true;
  info.inner_rect.reset();
  auto cmds = window_memory::first_launch_fit_step(info);
  EXPECT_TRUE(cmds.inner_size);
  EXPECT_FALSE(cmds.outer_position);  // resized, not moved
}

TEST(WindowMemoryFile, WritesAndReadsBack) {
  auto path = test_support::data_root() / "window.ron";
  window_memory::WindowMemory m{Vec2{120, 80}, Vec2{1500, 900}};
  ASSERT_TRUE(window_memory::write(path, m));
  EXPECT_EQ(test_support::read_file(path),
            "(\n    inner_position: Some((x: 120.0, y: 80.0)),\n    inner_size: Some((x: 1500.0, y: 900.0)),\n)\n");
  EXPECT_EQ(window_memory::read(path), m);
  EXPECT_FALSE(window_memory::read(test_support::data_root() / "missing.ron"));
}

TEST(WindowMemoryFile, LenientParse) {
  struct Case {
    const char* text;
    window_memory::WindowMemory want;
  };
  const Case cases[] = {
      {"", {}},
      {"not ron at all", {}},
      {"(inner_size: Some((x: 200.0, y: 100.0)))", {std::nullopt, Vec2{1000, 680}}},  // clamped up
      {"(inner_size: Some((x: 99999, y: 1200)), inner_position: None)", {std::nullopt, Vec2{16384, 1200}}},
      {"(inner_position: Some((x: -30.5, y: 12,)), inner_size: Some((x: nan, y: 3)))", {Vec2{-30.5f, 12}, std::nullopt}},
      {"(inner_position: Some((x: 1e400, y: 0)))", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_memory::parse_ron(c.text), c.want) << c.text;
}
