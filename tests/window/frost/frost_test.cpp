// The frost compositor and pane backdrops on a real GL context, offscreen,
// read back as floats.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "frost/frost.hpp"
#include "support/egl_context.hpp"
#include "support/gui_context.hpp"
#include "toolkit.hpp"

namespace {

using frost::BindGroup;
using frost::Frost;
using frost::FrostUniforms;
using frost::PaneBackdrop;
using frost::Targets;
using vitrel::renderer::CallbackPaintInfo;
using vitrel::renderer::CallbackResources;
using vitrel::renderer::ScreenMetrics;

constexpr int kW = 160, kH = 120;
const std::array<theme::Color32, 4> kCorners{theme::Color32{200, 40, 40, 255}, theme::Color32{40, 200, 40, 255},
                                             theme::Color32{40, 40, 200, 255}, theme::Color32{220, 220, 40, 255}};

TEST(FrostSizes, HalfAndQuarterRoundUpFromAtLeastOne) {
  struct Case {
    std::uint32_t w, h;
    frost::TargetSizes want;
  };
  const Case cases[] = {
      {0, 0, {1, 1, 1, 1, 1, 1}},
      {1, 1, {1, 1, 1, 1, 1, 1}},
      {5, 8, {5, 8, 3, 4, 2, 2}},
      {1600, 1000, {1600, 1000, 800, 500, 400, 250}},
      {1001, 679, {1001, 679, 501, 340, 251, 170}},
  };
  for (const auto& c : cases) EXPECT_EQ(frost::target_sizes(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(FrostSizes, UniformBlocksAreTheDocumentedBytes) {
  const auto g = frost::gradient_uniforms(
      {theme::Color32{255, 0, 51, 7}, theme::Color32{}, theme::Color32{}, theme::Color32{0, 0, 0, 255}});
  EXPECT_EQ(g.corners[0], (std::array<float, 4>{1.0f, 0.0f, 0.2f, 1.0f}));  // alpha byte ignored
  EXPECT_EQ(g.corners[1][3], 1.0f);
  EXPECT_FLOAT_EQ(frost::blur_spacing(18), 18 / 5.656854f / 3.2307692f);
}

class FrostGl : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = std::make_unique<test_support::EglContext>(kW, kH);
    if (!gl_->ok()) GTEST_SKIP() << "no offscreen GL: " << gl_->error();
  }

  Frost& frost() { return Frost::get(resources_); }

  // A run over the gradient with vertical bars of the given colours drawn
  // by scissored clears.
  std::shared_ptr<BindGroup> run(std::uint64_t frame, float canvas_blur, float backdrop_blur) {
    return frost().run(frame, kW, kH, {0, 0, 1, 1}, kCorners, canvas_blur, backdrop_blur, [] {
      glEnable(GL_SCISSOR_TEST);
      const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
      for (int i = 0; i * 8 < kW; ++i) {
        glScissor(i * 8, 0, 8, kH);
        glClearColor(colours[i % 4][0], colours[i % 4][1], colours[i % 4][2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    });
  }

  // The target filled with one colour, then the group composited over it.
  std::vector<float> composite(const BindGroup& group, std::array<float, 4> under = {0.1f, 0.2f, 0.3f, 1.0f}) {
    gl_->clear();
    glClearColor(under[0], under[1], under[2], under[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    frost().draw_composite(group, kW, kH);
    glFinish();
    return gl_->read();
  }

  static const float* at(const std::vector<float>& px, int x, int y) {
    return px.data() + (std::size_t(y) * kW + x) * 4;
  }

  std::unique_ptr<test_support::EglContext> gl_;
  CallbackResources resources_;
};

TEST_F(FrostGl, ProgramsBuildAndTheSharedInstanceIsKept) {
  ASSERT_EQ(Frost::find(resources_), nullptr);  // consumers never create it
  Frost& f = frost();
  EXPECT_TRUE(f.usable()) << f.failure();
  EXPECT_EQ(&Frost::get(resources_), &f);
  EXPECT_EQ(f.slot(), 0u);
  EXPECT_EQ(f.frame(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FrostGl, WhichBlursRunDecidesCanvasAndBackdrop) {
  // Both radii below 1: no blur; the canvas is the sharp scene.
  auto g = run(1, 0.9f, 0.5f);
  ASSERT_TRUE(g);
  const Targets& t0 = *frost().targets()[0];
  EXPECT_EQ(frost().canvas(), t0.texture(Targets::Scene));
  EXPECT_EQ(g->texture(), t0.texture(Targets::Scene));
  EXPECT_FALSE(frost().backdrop());
  EXPECT_EQ(g->uniforms().finish, (std::array<float, 4>{1, 0, 0, 0}));

  // Canvas only (a new frame): q0, and still no backdrop.
  g = run(2, 4, 0);
  const Targets& t = *frost().targets()[0];
  EXPECT_EQ(frost().canvas(), t.texture(Targets::Q0));
  EXPECT_FALSE(frost().backdrop());

  // Backdrop only: the canvas is sharp, the backdrop is q2.
  g = run(3, 0, 18);
  EXPECT_EQ(frost().canvas(), t.texture(Targets::Scene));
  EXPECT_EQ(frost().backdrop(), t.texture(Targets::Q2));
}

TEST_F(FrostGl, RunsOfAFrameTakeSlotsAndANewFrameStartsOver) {
  run(7, 0, 18);
  run(7, 0, 18);
  EXPECT_EQ(frost().slot(), 2u);
  ASSERT_EQ(frost().targets().size(), 2u);
  EXPECT_NE(frost().targets()[0]->texture(Targets::Scene), frost().targets()[1]->texture(Targets::Scene));
  frost().pane_cache()[frost::PaneKey{}] = frost().backdrop_for({0, 0, 10, 10}, {}, 0, 1);
  const std::uint32_t kept = frost().targets()[0]->texture(Targets::Scene);
  run(8, 0, 0);
  EXPECT_EQ(frost().slot(), 1u);
  EXPECT_EQ(frost().frame(), 8u);
  EXPECT_TRUE(frost().pane_cache().empty());
  EXPECT_FALSE(frost().backdrop());
  EXPECT_EQ(frost().targets()[0]->texture(Targets::Scene), kept);  // same size: reused
  EXPECT_EQ(frost().targets().size(), 2u);                          // the list only grows
}

TEST_F(FrostGl, RunLeavesTheCallersGlStateAlone) {
  GLuint fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, reinterpret_cast<GLint*>(&fb));
  glViewport(3, 4, 50, 60);
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 30, 40);
  run(1, 4, 18);
  GLint now = 0, vp[4], sc[4];
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &now);
  glGetIntegerv(GL_VIEWPORT, vp);
  glGetIntegerv(GL_SCISSOR_BOX, sc);
  EXPECT_EQ(GLuint(now), fb);
  EXPECT_EQ((std::array<GLint, 4>{vp[0], vp[1], vp[2], vp[3]}), (std::array<GLint, 4>{3, 4, 50, 60}));
  EXPECT_EQ((std::array<GLint, 4>{sc[0], sc[1], sc[2], sc[3]}), (std::array<GLint, 4>{1, 2, 30, 40}));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(FrostGl, NoBackdropGivesNoBindGroup) {
  EXPECT_FALSE(frost().backdrop_for({0, 0, 10, 10}, {}, 4, 1));
  run(1, 4, 0);
  EXPECT_FALSE(frost().backdrop_for({0, 0, 10, 10}, {}, 4, 1));
}

TEST_F(FrostGl, BackdropUniformsClampRadiusAndSaturation) {
  run(1, 0, 18);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto g = frost().backdrop_for({1, 2, 3, 4}, theme::Color32{51, 0, 0, 255}, nan, 7);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->uniforms().step_scale, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(g->uniforms().shape_px, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(g->uniforms().finish, (std::array<float, 4>{3, 1, 0, 0}));
  EXPECT_EQ(g->uniforms().bounds, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(g->uniforms().substrate, (std::array<float, 4>{0.2f, 0, 0, 1}));
  EXPECT_EQ(frost().backdrop_for({0, 0, 1, 1}, {}, -3, -1)->uniforms().finish[0], 0.0f);
  EXPECT_EQ(frost().backdrop_for({0, 0, 1, 1}, {}, -3, -1)->uniforms().step_scale[3], 0.0f);
}

TEST_F(FrostGl, CompositeTouchesOnlyItsRoundedShapeAndStaysPremultiplied) {
  run(1, 0, 18);
  const std::array<float, 4> rect{30, 20, 130, 100};
  auto g = frost().backdrop_for(rect, theme::Color32{20, 10, 0, 60}, 12, 1.8f);
  ASSERT_TRUE(g);
  const auto px = composite(*g);
  std::size_t inside_changed = 0, outside_changed = 0, bad = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float* p = at(px, x, y);
      const bool changed = std::abs(p[0] - 0.1f) > 1e-3f || std::abs(p[1] - 0.2f) > 1e-3f ||
                           std::abs(p[2] - 0.3f) > 1e-3f || std::abs(p[3] - 1.0f) > 1e-3f;
      const bool outside = x < 29 || x > 130 || y < 19 || y > 100;
      const bool in_corner = x < 31 && y < 21;  // cut away by the radius
      if (outside || in_corner) outside_changed += changed;
      else if (x > 45 && x < 115 && y > 35 && y < 85) inside_changed += changed;
      bad += p[0] > p[3] + 1e-5f || p[1] > p[3] + 1e-5f || p[2] > p[3] + 1e-5f;
    }
  }
  EXPECT_EQ(outside_changed, 0u);
  EXPECT_GT(inside_changed, 69u * 49u * 9 / 10);
  EXPECT_EQ(bad, 0u);

  // On a transparent target the output itself is a valid premultiplied
  // colour, even with a substrate brighter than its alpha.
  g = frost().backdrop_for(rect, theme::Color32{255, 255, 255, 10}, 12, 3);
  const auto alone = composite(*g, {0, 0, 0, 0});
  for (std::size_t i = 0; i < alone.size(); i += 4) {
    ASSERT_LE(alone[i], alone[i + 3] + 1e-5f) << i;
    ASSERT_LE(alone[i + 1], alone[i + 3] + 1e-5f) << i;
    ASSERT_LE(alone[i + 2], alone[i + 3] + 1e-5f) << i;
  }
}

TEST_F(FrostGl, LargeRadiusMakesACapsule) {
  run(1, 0, 18);
  auto g = frost().backdrop_for({40, 40, 120, 60}, {}, 500, 1);  // half the short side is 10
  const auto px = composite(*g, {0, 0, 0, 0});
  EXPECT_EQ(at(px, 41, 41)[3], 0.0f);       // outside the round end
  EXPECT_GT(at(px, 80, 50)[3], 0.99f);      // the middle
  EXPECT_GT(at(px, 42, 50)[3], 0.99f);      // the round end's middle
}

TEST_F(FrostGl, SaturationZeroIsGreyAndAboveThreeActsAsThree) {
  run(1, 0, 18);
  const std::array<float, 4> rect{10, 10, 150, 110};
  const auto grey = composite(*frost().backdrop_for(rect, {}, 0, 0), {0, 0, 0, 0});
  for (int y = 12; y < 108; ++y) {
    for (int x = 12; x < 148; ++x) {
      const float* p = at(grey, x, y);
      ASSERT_NEAR(p[0], p[1], 1e-4f);
      ASSERT_NEAR(p[1], p[2], 1e-4f);
    }
  }
  const auto three = composite(*frost().backdrop_for(rect, {}, 0, 3), {0, 0, 0, 0});
  const auto nine = composite(*frost().backdrop_for(rect, {}, 0, 9), {0, 0, 0, 0});
  EXPECT_EQ(three, nine);
  const auto one = composite(*frost().backdrop_for(rect, {}, 0, 1), {0, 0, 0, 0});
  EXPECT_NE(one, three);
}

TEST_F(FrostGl, NegativeFadeDepthFadesOutAboveTheBottomEdge) {
  run(1, 0, 18);
  FrostUniforms u;
  u.shape_px = {0, 20, float(kW), 100};
  u.finish = {1, 1, -24, 0};
  u.bounds = {0, 0, 1, 1};
  BindGroup g(*frost().backdrop(), frost().sampler(), u, "test fade");
  const auto px = composite(g, {0, 0, 0, 0});
  const int x = kW / 2;
  EXPECT_NEAR(at(px, x, 99)[3], 1.0f, 0.02f);   // at the bottom edge
  EXPECT_NEAR(at(px, x, 88)[3], 0.5f, 0.08f);   // half-way up the fade
  EXPECT_EQ(at(px, x, 70)[3], 0.0f);            // above the 24 pixels
  EXPECT_EQ(at(px, x, 21)[3], 0.0f);
}

TEST_F(FrostGl, BlurredBackdropSmoothsTheStripes) {
  auto sharp = run(1, 0, 18);
  const auto canvas = composite(*sharp, {0, 0, 0, 0});
  auto g = frost().backdrop_for({0, 0, float(kW), float(kH)}, {}, 0, 1);
  const auto blurred = composite(*g, {0, 0, 0, 0});
  // Neighbouring stripes' pure colours in the sharp canvas; mixed in the
  // backdrop.
  const float* c = at(canvas, 4, 60);
  EXPECT_NEAR(c[0], 1, 1e-3f);
  EXPECT_NEAR(c[1], 0, 1e-3f);
  const float* b = at(blurred, 4, 60);
  EXPECT_GT(b[1], 0.05f);
  EXPECT_LT(b[0], 0.95f);
}

TEST_F(FrostGl, ABrokenProgramLeavesTheCompositorUnusableButHarmless) {
  frost::ProgramSources broken = frost::ProgramSources::built_in();
  broken.composite_frag = "void main() { frag_color = undefined_thing; }\n";
  auto f = std::make_shared<Frost>(broken);
  EXPECT_FALSE(f->usable());
  EXPECT_NE(f->failure().find("wendrix frost composite"), std::string::npos) << f->failure();
  resources_.insert(f);
  EXPECT_FALSE(run(1, 4, 18));
  EXPECT_FALSE(f->backdrop_for({0, 0, 10, 10}, {}, 0, 1));
  PaneBackdrop p;
  p.rect = {0, 0, 50, 50};
  p.frame_id = 1;
  p.prepare(ScreenMetrics{kW, kH, 1.0f}, resources_);
  gl_->clear();
  p.paint(CallbackPaintInfo{{0, 0, float(kW), float(kH)}, {0, 0, float(kW), float(kH)}, 1.0f, {kW, kH}},
          resources_);
  glFinish();
  for (float v : gl_->read()) ASSERT_EQ(v, 0.0f);
}

// ---- pane backdrops ---------------------------------------------------------

PaneBackdrop pane(std::array<float, 4> rect, std::uint64_t frame) {
  PaneBackdrop p;
  p.rect = rect;
  p.radius = 8;
  p.saturation = 1.5f;
  p.substrate = theme::Color32{1, 2, 3, 4};
  p.frame_id = frame;
  return p;
}

TEST_F(FrostGl, PanesWithoutACompositorDrawNothing) {
  PaneBackdrop p = pane({10, 10, 50, 50}, 1);
  const ScreenMetrics screen{kW, kH, 1.0f};
  p.prepare(screen, resources_);
  EXPECT_EQ(Frost::find(resources_), nullptr);
  gl_->clear();
  p.paint(CallbackPaintInfo{{0, 0, float(kW), float(kH)}, {0, 0, float(kW), float(kH)}, 1.0f, {kW, kH}},
          resources_);
  glFinish();
  for (float v : gl_->read()) ASSERT_EQ(v, 0.0f);
}

TEST_F(FrostGl, IdenticalPanesShareOneCacheEntry) {
  run(5, 0, 18);
  const ScreenMetrics screen{kW, kH, 1.0f};
  PaneBackdrop a = pane({10, 10, 50, 50}, 5), b = pane({10, 10, 50, 50}, 5), c = pane({60, 10, 100, 50}, 5);
  EXPECT_EQ(a.key(), b.key());
  EXPECT_NE(a.key(), c.key());
  EXPECT_EQ(a.key()[6], 0x04030201u);
  a.prepare(screen, resources_);
  b.prepare(screen, resources_);
  c.prepare(screen, resources_);
  EXPECT_EQ(frost().pane_cache().size(), 2u);

  gl_->clear();
  const CallbackPaintInfo info{{0, 0, float(kW), float(kH)}, {0, 0, float(kW), float(kH)}, 1.0f, {kW, kH}};
  a.paint(info, resources_);
  glFinish();
  const auto px = gl_->read();
  EXPECT_GT(at(px, 30, 30)[3], 0.99f);
  EXPECT_EQ(at(px, 80, 30)[3], 0.0f);  // c was cached but not painted
}

TEST_F(FrostGl, ABackdropOfAnEarlierFrameIsNeverShown) {
  run(5, 0, 18);
  const ScreenMetrics screen{kW, kH, 1.0f};
  PaneBackdrop same = pane({10, 10, 50, 50}, 5);
  same.prepare(screen, resources_);
  ASSERT_EQ(frost().pane_cache().size(), 1u);
  // Frame 6 has no run: its first pane drops the old backdrop and cache.
  PaneBackdrop later = pane({10, 10, 50, 50}, 6);
  later.prepare(screen, resources_);
  EXPECT_FALSE(frost().backdrop());
  EXPECT_TRUE(frost().pane_cache().empty());
  gl_->clear();
  later.paint(CallbackPaintInfo{{0, 0, float(kW), float(kH)}, {0, 0, float(kW), float(kH)}, 1.0f, {kW, kH}},
              resources_);
  glFinish();
  for (float v : gl_->read()) ASSERT_EQ(v, 0.0f);
}

TEST(PaneBackdropShape, ScalesToPixelsAndRejectsEmptyRectangles) {
  test_support::GuiContext gui;
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  gui.frame(0.016f, [] { return 0; });
  auto shape = frost::pane_backdrop_shape(gui.ctx, {10, 20, 210, 120}, theme::Color32{9, 8, 7, 6}, 8, 1.25f);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->rect, (vitrel::renderer::Rect{0, 0, 800, 600}));  // the whole content area
  auto& p = dynamic_cast<PaneBackdrop&>(shape->callback->object());
  EXPECT_EQ(p.rect, (std::array<float, 4>{20, 40, 420, 240}));  // 400 x 200 pixels
  EXPECT_EQ(p.radius, 16.0f);
  EXPECT_EQ(p.saturation, 1.25f);
  EXPECT_EQ(p.substrate, (theme::Color32{9, 8, 7, 6}));
  EXPECT_EQ(p.frame_id, toolkit::pass_number(gui.ctx));

  ImGui::GetIO().DisplayFramebufferScale = ImVec2(0.001f, 0.001f);
  shape = frost::pane_backdrop_shape(gui.ctx, {0, 0, 100, 100}, {}, 10, 1);
  ASSERT_TRUE(shape);
  EXPECT_FLOAT_EQ(dynamic_cast<PaneBackdrop&>(shape->callback->object()).rect[2], 1.0f);  // 0.01

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& r : {std::array<float, 4>{10, 10, 10, 20}, std::array<float, 4>{10, 10, 20, 5},
                        std::array<float, 4>{nan, 0, 10, 10}, std::array<float, 4>{0, 0, 10, nan}}) {
    EXPECT_FALSE(frost::pane_backdrop_shape(gui.ctx, r, {}, 4, 1));
  }
}

}  // namespace
