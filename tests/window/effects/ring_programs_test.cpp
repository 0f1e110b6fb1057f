// The sixteen border programs drawn offscreen through the real callback
// steps, read back as floats.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/ring_fx_renderer.hpp"
#include "support/egl_context.hpp"

namespace {

using namespace ring_fx_renderer;
using vitrel::renderer::CallbackPaintInfo;
using vitrel::renderer::CallbackResources;
using vitrel::renderer::ScreenMetrics;

constexpr int kW = 320, kH = 240;
const Rect kCard{60, 50, 260, 170};
constexpr float kRadius = 30;  // large, so the quad's corners lie outside the outline

class RingPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = std::make_unique<test_support::EglContext>(kW, kH);
    if (!gl_->ok()) GTEST_SKIP() << "no offscreen GL: " << gl_->error();
  }

  RingCallback callback(std::uint8_t effect, float time = 2.0f, float strength = 1.0f, bool no_bleed = false) {
    RingPainter p;
    p.clip = Rect{0, 0, float(kW), float(kH)};
    RingRequest r;
    r.rect = kCard;
    r.corner_radius = kRadius;
    r.color = theme::Color32{230, 160, 60, 255};
    r.time = time;
    r.strength = strength;
    r.width_scale = 1;
    r.effect = effect;
    r.no_bleed = no_bleed ? 1 : 0;
    auto q = build_ring(p, r, theme::ActivityTheme());
    EXPECT_TRUE(q);
    RingCallback cb = q->callback;
    cb.pass = pass_;
    return cb;
  }

  // Prepares and paints the callbacks as the renderer does, on a clear
  // target.
  std::vector<float> draw(std::vector<RingCallback> cbs) {
    gl_->clear();
    const ScreenMetrics screen{kW, kH, 1.0f};
    for (auto& cb : cbs) cb.prepare(screen, resources_);
    for (auto& cb : cbs) {
      CallbackPaintInfo info{cb.rect, Rect{0, 0, float(kW), float(kH)}, 1.0f, {kW, kH}};
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, kW, kH);
      cb.paint(info, resources_);
    }
    glFinish();
    return gl_->read();
  }

  static const float* at(const std::vector<float>& px, int x, int y) {
    return px.data() + (std::size_t(y) * kW + x) * 4;
  }

  // Signed distance from a pixel centre to the card's rounded outline.
  static float card_sd(int x, int y) {
    const float cx = (kCard.min_x + kCard.max_x) / 2, cy = (kCard.min_y + kCard.max_y) / 2;
    const float hx = (kCard.max_x - kCard.min_x) / 2, hy = (kCard.max_y - kCard.min_y) / 2;
    const float qx = std::abs(x + 0.5f - cx) - hx + kRadius, qy = std::abs(y + 0.5f - cy) - hy + kRadius;
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - kRadius;
  }

  std::unique_ptr<test_support::EglContext> gl_;
  CallbackResources resources_;
  std::uint64_t pass_ = 1;
};

TEST_F(RingPrograms, EveryProgramBuildsAndDrawsSoundPixels) {
  for (std::uint8_t code = 0; code < kEffectCount; ++code) {
    SCOPED_TRACE(std::string(effect_name(code)));
    ++pass_;
    const auto px = draw({callback(code)});
    const RingState* st = resources_.get<RingState>();
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->failures.empty()) << st->failures.front();
    EXPECT_NE(st->programs[code], 0u);
    std::size_t lit = 0, bad = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
      const float a = px[i + 3];
      bool sound = std::isfinite(a) && a >= 0 && a <= 1;
      for (int c = 0; c < 3; ++c) sound = sound && std::isfinite(px[i + c]) && px[i + c] >= 0 && px[i + c] <= a + 1e-6f;
      bad += !sound;
      lit += a > 0.01f;
    }
    EXPECT_EQ(bad, 0u) << "pixels with NaN or a channel above alpha";
    EXPECT_GT(lit, 100u) << "the effect drew almost nothing";
  }
}

TEST_F(RingPrograms, InnerProgramsStayInsideTheRoundedOutline) {
  // Motes fade out within 1 point past the outline.
  const std::pair<std::uint8_t, float> inner[] = {{0, 0.5f},  {1, 0.5f},  {3, 0.5f}, {5, 0.5f},
                                                  {8, 0.5f},  {11, 0.5f}, {14, 0.5f}, {15, 1.0f}};
  for (auto [code, margin] : inner) {
    SCOPED_TRACE(std::string(effect_name(code)));
    for (float time : {0.7f, 2.0f, 5.3f}) {
      ++pass_;
      const auto px = draw({callback(code, time)});
      std::size_t outside = 0, inside_lit = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const float a = at(px, x, y)[3];
          if (card_sd(x, y) > margin) outside += a != 0.0f;
          else inside_lit += a > 0.01f;
        }
      }
      EXPECT_EQ(outside, 0u) << "at time " << time;
      EXPECT_GT(inside_lit, 0u);
    }
  }
}

TEST_F(RingPrograms, HaloProgramsSpillPastTheOutline) {
  for (std::uint8_t code : {2, 4, 6, 7, 9, 10, 12, 13}) {
    SCOPED_TRACE(std::string(effect_name(code)));
    ++pass_;
    const auto px = draw({callback(code)});
    std::size_t outside = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) outside += card_sd(x, y) > 1.5f && at(px, x, y)[3] > 0.002f;
    }
    EXPECT_GT(outside, 0u);
  }
}

TEST_F(RingPrograms, WithoutBleedHaloProgramsStayInsideTheOutline) {
  for (std::uint8_t code : {2, 4, 6, 7, 9, 10, 12, 13}) {
    SCOPED_TRACE(std::string(effect_name(code)));
    ++pass_;
    const auto px = draw({callback(code, 2.0f, 1.0f, true)});
    std::size_t outside = 0, inside = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const float a = at(px, x, y)[3];
        if (card_sd(x, y) > 1.0f) outside += a != 0.0f;
        else inside += a > 0.01f;
      }
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 0u);
  }
}

TEST_F(RingPrograms, StrengthAboveTwoRendersAsTwo) {
  for (std::uint8_t code = 0; code < kEffectCount; ++code) {
    SCOPED_TRACE(std::string(effect_name(code)));
    RingCallback two = callback(code), three = two;
    two.brightness = 2;
    three.brightness = 3;
    ++pass_;
    const auto a = draw({two});
    ++pass_;
    const auto b = draw({three});
    EXPECT_EQ(a, b);
  }
}

TEST_F(RingPrograms, AZeroSizeQuadIsOnePoint) {
  for (std::uint8_t code = 0; code < kEffectCount; ++code) {
    SCOPED_TRACE(std::string(effect_name(code)));
    RingCallback cb = callback(code);
    cb.rect = Rect{100, 100, 100, 100};
    ++pass_;
    const auto px = draw({cb});
    for (float v : px) ASSERT_TRUE(std::isfinite(v));
    // The program itself, on a real area but told its size is 0: finite.
    const RingState* st = resources_.get<RingState>();
    Uniforms u = cb.uniforms(ScreenMetrics{kW, kH, 1.0f}, true);
    u.rect_ndc = {-0.5f, 0.5f, 0.5f, -0.5f};
    u.resolution_time[0] = 0;
    u.resolution_time[1] = 0;
    GLuint buf = 0;
    glGenBuffers(1, &buf);
    glBindBuffer(GL_UNIFORM_BUFFER, buf);
    glBufferData(GL_UNIFORM_BUFFER, sizeof u, &u, GL_STATIC_DRAW);
    gl_->clear();
    glViewport(0, 0, kW, kH);
    glUseProgram(st->programs[code]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, buf);
    glBindVertexArray(st->vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDeleteBuffers(1, &buf);
    for (float v : gl_->read()) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST_F(RingPrograms, DrawsLiveUntilTheNextFramesPrepare) {
  const ScreenMetrics screen{kW, kH, 1.0f};
  RingCallback a = callback(0);
  a.key = 1001;
  a.pass = 7;
  a.prepare(screen, resources_);
  RingState* st = resources_.get<RingState>();
  ASSERT_TRUE(st->draws.count(1001));
  const std::uint32_t buffer = st->draws.at(1001).uniform_buffer;
  // A frame with no rings prepares nothing: the draw stays.
  EXPECT_TRUE(st->draws.count(1001));
  RingCallback b = callback(3);
  b.key = 1002;
  b.pass = 9;
  b.prepare(screen, resources_);
  EXPECT_FALSE(st->draws.count(1001));
  ASSERT_TRUE(st->draws.count(1002));
  EXPECT_EQ(st->draws.at(1002).uniform_buffer, buffer);  // reused
  EXPECT_EQ(st->draws.at(1002).effect, 3);
  // A callback without a draw paints nothing.
  gl_->clear();
  a.paint(CallbackPaintInfo{a.rect, a.rect, 1.0f, {kW, kH}}, resources_);
  for (float v : gl_->read()) ASSERT_EQ(v, 0.0f);
}

TEST_F(RingPrograms, ABrokenProgramIsLoggedAndItsRingsSkipped) {
  std::array<const char*, kEffectCount> sources{};
  for (std::uint8_t i = 0; i < kEffectCount; ++i) sources[i] = effect_source(i);
  sources[9] = "vec4 fs_main(vec2 p, vec2 f) { return undefined_thing; }\n";
  auto st = RingState::build(&sources);
  ASSERT_EQ(st->failures.size(), 1u);
  EXPECT_NE(st->failures[0].find("neon-border"), std::string::npos) << st->failures[0];
  EXPECT_NE(st->failures[0].find("undefined_thing"), std::string::npos) << st->failures[0];
  EXPECT_EQ(st->programs[9], 0u);
  for (std::uint8_t i = 0; i < kEffectCount; ++i) {
    if (i != 9) EXPECT_NE(st->programs[i], 0u);
  }
  resources_.insert(st);
  ++pass_;
  const auto px = draw({callback(9)});
  for (float v : px) ASSERT_EQ(v, 0.0f);
  ++pass_;
  const auto ok = draw({callback(2)});
  EXPECT_NE(ok, px);
}

}  // namespace
