// The terminal view's scrolling: smooth settling, drag autoscroll, the
// scrollback bar and who owns the wheel.
#include <gtest/gtest.h>

#include <cmath>

#include "termview/termview.hpp"

using termview::SmoothScroll;

namespace {

// A view over `history` lines of scrollback that clamps like the grid.
struct View {
  long offset = 0;
  long history = 100;
  int move(int n) {
    const long before = offset;
    offset = std::clamp(offset + n, 0L, history);
    return int(offset - before);
  }
};

}  // namespace

TEST(SmoothScroll, ThreeWheelLinesSettleOnThreeWithoutOvershoot) {
  SmoothScroll s;
  View v;
  ASSERT_TRUE(termview::scrollback_wheel(s, 3, 0, 0, 100, false));
  EXPECT_EQ(s.pending, 3.0f);
  const float dt = 1.0f / 60;
  auto mover = [&](int n) { return v.move(n); };
  termview::settle_smooth_scroll(s, dt, true, mover);
  EXPECT_EQ(v.offset, 1);
  EXPECT_NEAR(s.offset, -0.27f, 0.01f);
  float drawn = float(v.offset) + s.offset;
  int frames = 1;
  while (!s.idle() && frames < 100) {
    termview::settle_smooth_scroll(s, dt, true, mover);
    const float now = float(v.offset) + s.offset;
    EXPECT_GE(now, drawn) << "frame " << frames;
    EXPECT_LE(now, 3.0f) << "frame " << frames;
    drawn = now;
    ++frames;
  }
  EXPECT_EQ(frames, 19);
  EXPECT_EQ(v.offset, 3);
  EXPECT_EQ(s.offset, 0.0f);
}

TEST(SmoothScroll, StopsAtTheEndWithinAFractionOfARow) {
  SmoothScroll s{10, 0};
  View v{0, 2};
  for (int i = 0; i < 50; ++i) termview::settle_smooth_scroll(s, 0.05f, true, [&](int n) { return v.move(n); });
  EXPECT_EQ(v.offset, 2);
  EXPECT_EQ(s.pending, 0.0f);
  EXPECT_LE(std::fabs(s.offset), 0.95f);
}

TEST(SmoothScroll, AnInvisibleBodyAppliesEverythingAtOnce) {
  SmoothScroll s{2.4f, 0.3f};
  View v;
  EXPECT_FALSE(termview::settle_smooth_scroll(s, 0.016f, false, [&](int n) { return v.move(n); }));
  EXPECT_EQ(v.offset, 3);
  EXPECT_TRUE(s.idle());
}

TEST(SmoothScroll, WheelAtTheTopChainsOnlyWhenAsked) {
  SmoothScroll s;
  // At the top of 100 lines, scrolling up cannot move.
  EXPECT_TRUE(termview::scrollback_wheel(s, 3, 1, 100, 100, false));  // consumed: the grid stays
  EXPECT_FALSE(termview::scrollback_wheel(s, 3, 1, 100, 100, true));  // left to the grid
  EXPECT_EQ(s.pending, 0.0f);
  // Down from there moves.
  EXPECT_TRUE(termview::scrollback_wheel(s, -3, -1, 100, 100, true));
  EXPECT_EQ(s.pending, -3.0f);
}

TEST(SmoothScroll, DragAutoscrollSpeeds) {
  const float body_top = 100, body_bottom = 500, cell = 20, second = 1;
  // Per second (dt is clamped to 0.05 s, so twenty steps make a second).
  auto per_second = [&](float y) { return termview::autoscroll_lines(y, body_top, body_bottom, cell, 0.05f) * 20 / second; };
  EXPECT_NEAR(per_second(body_top + 6 - 3 * cell), 36.0f, 1e-3);
  EXPECT_NEAR(per_second(body_top + 6 - 5 * cell), 60.0f, 1e-3);
  EXPECT_NEAR(per_second(body_top + 6 - 9 * cell), 60.0f, 1e-3);
  EXPECT_NEAR(per_second(body_bottom - 6 + 3 * cell), -36.0f, 1e-3);
  EXPECT_EQ(per_second(300), 0.0f);
  EXPECT_EQ(termview::autoscroll_lines(NAN, body_top, body_bottom, cell, 0.05f), 0.0f);
  EXPECT_NEAR(termview::autoscroll_lines(0, body_top, body_bottom, cell, 1.0f), 60.0f * 0.05f, 1e-4);
}

TEST(ScrollbackBar, GeometryAndVisibility) {
  termview::BarInputs in;
  in.body = {{0, 0}, {400, 224}};
  in.view_rows = 10;
  in.history = 0;
  EXPECT_FALSE(termview::scrollback_bar_layout(in));  // no history, no host bar
  in.host_bar = true;
  auto host = termview::scrollback_bar_layout(in);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->thumb_top, 0.0f);  // depth 0: at the top
  EXPECT_EQ(host->thumb_len, 224.0f);
  in.host_bar = false;
  in.history = 90;
  in.display_offset = 0;
  auto b = termview::scrollback_bar_layout(in);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->track.min.x, 392.0f);
  EXPECT_NEAR(b->thumb_len, 24.0f, 1e-4);  // 10/100 of 224 is under 24
  EXPECT_NEAR(b->thumb_top, 200.0f, 1e-4);  // at the bottom
  in.alt_screen = true;
  EXPECT_FALSE(termview::scrollback_bar_layout(in));
  in.alt_screen = false;
  in.shows_bar = false;
  EXPECT_FALSE(termview::scrollback_bar_layout(in));
  // A track shorter than 24 points is all thumb.
  in.shows_bar = true;
  in.body = {{0, 0}, {400, 20}};
  EXPECT_EQ(termview::scrollback_bar_layout(in)->thumb_len, 20.0f);

  EXPECT_TRUE(termview::bar_visible(false, false, false, false, 5));   // scrolled back
  EXPECT_FALSE(termview::bar_visible(false, false, false, false, 0));  // at the bottom, not hovered
  EXPECT_TRUE(termview::bar_visible(false, false, true, false, 0));    // host bar
  EXPECT_TRUE(termview::bar_visible(false, false, false, true, 0));    // body hovered
}

TEST(ScrollbackBar, AClickInTheEmptyTrackCentresTheThumb) {
  termview::BarInputs in;
  in.body = {{0, 0}, {400, 224}};
  in.view_rows = 10;
  in.history = 90;
  const auto b = *termview::scrollback_bar_layout(in);
  // Thumb at the bottom (200..224); click at y = 100 in the track.
  const float grab = termview::bar_grab(b, {396, 100});
  EXPECT_EQ(grab, 12.0f);
  // Top = 88 of 200 free: offset 90 - round(90 * 88 / 200) = 90 - 40 = 50.
  EXPECT_EQ(termview::bar_target(b, 90, grab, 100), 50u);
  // Taking the thumb keeps the point under the pointer.
  EXPECT_EQ(termview::bar_grab(b, {396, 205}), 5.0f);
  EXPECT_EQ(termview::bar_target(b, 90, 5, 205), 0u);
  // Dragging past the ends clamps.
  EXPECT_EQ(termview::bar_target(b, 90, 12, -500), 90u);
  EXPECT_EQ(termview::bar_target(b, 90, 12, 5000), 0u);
}

TEST(ScrollbackBar, ForwardedScrollDepth) {
  scroll_track::ForwardedScroll f;
  f.offset = 4;
  f.max_offset = 9;
  EXPECT_EQ(termview::forwarded_bar_depth(f), (std::array<std::size_t, 2>{9, 4}));
  f.settled = 2;
  EXPECT_EQ(termview::forwarded_bar_depth(f), (std::array<std::size_t, 2>{4, 4}));
}

TEST(WheelOwnership, SelectedOnlyChainingAndModifiers) {
  termview::WheelOwnership w;
  w.input = true;
  w.body_hovered = true;
  w.selected = false;
  w.bar_shown_active = true;
  w.scrolls_unselected = true;
  // Selected only: an unselected pane ignores the wheel even when hovered.
  EXPECT_FALSE(termview::wheel_handled(w));
  w.selected = true;
  EXPECT_TRUE(termview::wheel_handled(w));
  w.ctrl_or_command = true;
  EXPECT_FALSE(termview::wheel_handled(w));
  w.ctrl_or_command = false;
  w.grid_drag_bypass = true;  // an agent card is being dragged
  EXPECT_FALSE(termview::wheel_handled(w));
  w.grid_drag_bypass = false;
  // Without selected-only a hovered pane that scrolls unselected takes it.
  w.selected_only = false;
  w.selected = false;
  w.bar_shown_active = false;
  EXPECT_TRUE(termview::wheel_handled(w));
  w.scrolls_unselected = false;
  EXPECT_FALSE(termview::wheel_handled(w));
  w.input = false;
  w.selected = true;
  EXPECT_FALSE(termview::wheel_handled(w));
}
