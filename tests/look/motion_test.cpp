#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "motion.hpp"
#include "support/gui_context.hpp"

namespace {

// A toolkit context without a window whose clock the test moves.
class Motion : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::set_repaint_hook(ctx_, [this](double s) { repaints_.push_back(s); });
  }

  template <class F>
  auto frame(float dt, F&& f) {
    repaints_.clear();
    return gui_.frame(dt, std::forward<F>(f));
  }

  test_support::GuiContext gui_;
  ImGuiContext* ctx_ = gui_.ctx;
  std::vector<double> repaints_;
};

TEST_F(Motion, FirstFrameStartsLowAndAsksForFrames) {
  const toolkit::Id a = toolkit::make_id("a"), b = toolkit::make_id("b");
  EXPECT_FLOAT_EQ(frame(0.016f, [&] { return motion::entrance_alpha(ctx_, a, 0.3f); }), 0.02f);
  EXPECT_EQ(repaints_, std::vector<double>{0.016});
  EXPECT_FLOAT_EQ(frame(0.016f, [&] { return motion::badge_pop(ctx_, b, 0.3f); }), 0.02f);
}

TEST_F(Motion, DrawnEveryFrameItReachesOneAndStopsAsking) {
  const toolkit::Id id = toolkit::make_id("card", 7);
  float last = 0;
  for (int i = 0; i < 30; ++i) last = frame(0.016f, [&] { return motion::entrance_alpha(ctx_, id, 0.2f); });
  EXPECT_FLOAT_EQ(last, 1.0f);
  EXPECT_TRUE(repaints_.empty());
}

TEST_F(Motion, AGapOfOneFrameRestarts) {
  const toolkit::Id id = toolkit::make_id("badge");
  for (int i = 0; i < 30; ++i) frame(0.016f, [&] { return motion::badge_pop(ctx_, id, 0.2f); });
  frame(0.016f, [] { return 0; });  // not drawn
  EXPECT_FLOAT_EQ(frame(0.016f, [&] { return motion::badge_pop(ctx_, id, 0.2f); }), 0.02f);
}

TEST_F(Motion, ZeroOrNanDurationIsOneMillisecond) {
  for (float d : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const toolkit::Id id = toolkit::make_id("instant", std::isnan(d) ? 1 : 0);
    EXPECT_FLOAT_EQ(frame(0.016f, [&] { return motion::entrance_alpha(ctx_, id, d); }), 0.02f);
    EXPECT_FLOAT_EQ(frame(0.002f, [&] { return motion::entrance_alpha(ctx_, id, d); }), 1.0f);
  }
}

TEST(MotionCurves, Shapes) {
  EXPECT_NEAR(motion::badge_curve(0.5f), 1.0877f, 1e-4f);
  EXPECT_FLOAT_EQ(motion::badge_curve(1.0f), 1.0f);
  EXPECT_NEAR(motion::badge_curve(0.58f), 1.1f, 2e-3f);
  EXPECT_FLOAT_EQ(motion::entrance_curve(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(motion::entrance_curve(0.0f), 0.02f);
}

}  // namespace
