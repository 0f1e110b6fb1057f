// The main window's "terminal output" and "alert sounds" sections in a
// frame of the real window state (no core, no native window).
#include <gtest/gtest.h>

#include "ports.hpp"
#include "support/main_window.hpp"

namespace {

TEST(PanePumpFrame, FocusKeepAwakeAndHandOffTargetsFollowTheFrame) {
  test_support::MainWindow w;
  auto b = w.make();
  // The frame's focus flag goes to the port scanner, whatever it was.
  const bool focused = w.frame.viewport_info().focused;
  ports::FOCUSED.store(!focused);
  b->ue_handoff_targets["gone"].target = "x";
  b->wake_override = 3;
  b->keep_awake.enabled = false;  // no inhibitor is asked for here
  w.run_frame(*b);
  EXPECT_EQ(ports::FOCUSED.load(), focused);
  EXPECT_TRUE(b->ue_handoff_targets.empty()) << "its workspace is not in the state";
  EXPECT_EQ(b->keep_awake.working, 3u);

  b->wake_override = 0;
  w.run_frame(*b);
  EXPECT_EQ(b->keep_awake.working, 0u);
}

}  // namespace
