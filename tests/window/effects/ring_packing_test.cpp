// Queuing a border effect: the request and the theme's records packed into
// the callback and its 160-byte uniform block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/ring_fx_renderer.hpp"
#include "graph/graph_canvas.hpp"
#include "support/gui_context.hpp"

namespace {

using namespace ring_fx_renderer;
using theme::ActivityTheme;

RingPainter painter() {
  RingPainter p;
  p.clip = Rect{0, 0, 1000, 800};
  return p;
}

RingRequest request(RingEffect e) {
  RingRequest r;
  r.rect = Rect{100, 100, 300, 220};
  r.corner_radius = 8;
  r.color = theme::Color32{200, 100, 50, 255};
  r.time = 2;
  r.strength = 1;
  r.width_scale = 1;
  r.effect = std::uint8_t(e);
  return r;
}

RingCallback built(const RingRequest& r, const ActivityTheme& t = ActivityTheme(), RingPainter p = painter()) {
  auto q = build_ring(p, r, t);
  EXPECT_TRUE(q);
  return q ? q->callback : RingCallback{};
}

TEST(RingPacking, WidthScaleIsClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, float> cases[] = {{0, 0.05f}, {-3, 0.05f}, {10, 4}, {inf, 1}, {-inf, 1},
                                           {std::nanf(""), 1}, {1.5f, 1.5f}};
  ActivityTheme t;
  t.dash.thickness = 1;
  for (auto [given, w] : cases) {
    SCOPED_TRACE(given);
    RingRequest r = request(RingEffect::dash);
    r.width_scale = given;
    // dash: k = 8, thickness record 1 -> max(8 w, 2 w)
    EXPECT_FLOAT_EQ(built(r, t).thickness, 8 * w);
  }
}

TEST(RingPacking, ThicknessNeverBelowTwiceTheWidthScale) {
  ActivityTheme t;
  t.motes.thickness = 0.1f;  // below the record's range: 6.6 x 0.1 < 2
  RingRequest r = request(RingEffect::motes);
  r.width_scale = 0.5f;
  EXPECT_FLOAT_EQ(built(r, t).thickness, 1.0f);
  t.motes.thickness = 1;
  EXPECT_FLOAT_EQ(built(r, t).thickness, 0.5f * 6.6f);
}

TEST(RingPacking, TraceCountRounds) {
  ActivityTheme t;
  for (auto [count, pulses] : {std::pair{0.4f, 1.0f}, {20.6f, 16.0f}, {2.5f, 3.0f}, {2.0f, 2.0f}}) {
    t.trace.count = count;
    EXPECT_EQ(built(request(RingEffect::trace), t).extra_y, pulses) << count;
  }
}

TEST(RingPacking, PerEffectParametersAndPads) {
  ActivityTheme t;  // default records
  RingCallback c = built(request(RingEffect::electric), t);
  // clamp(18 + 16 x 0.35 + 10 x 0.78, 14, 42) = 31.4
  EXPECT_NEAR(c.pad, 31.4f, 1e-4);
  EXPECT_EQ(c.extra_x, c.pad);
  EXPECT_FLOAT_EQ(c.extra_y, 0.78f);
  EXPECT_FLOAT_EQ(c.param, 0.35f);
  EXPECT_FLOAT_EQ(c.thickness, 9);
  EXPECT_NEAR(c.rect.min_x, 100 - 31, 1e-4);  // grown by the pad, snapped
  EXPECT_NEAR(c.rect.max_y, 220 + 31, 1e-4);

  c = built(request(RingEffect::rotate), t);
  EXPECT_EQ(c.pad, 0);
  EXPECT_FLOAT_EQ(c.param, 0.12f);
  EXPECT_EQ(c.rect, (Rect{100, 100, 300, 220}));

  c = built(request(RingEffect::motes), t);
  EXPECT_EQ(c.extra_x, 0);  // sphere
  EXPECT_FLOAT_EQ(c.extra_y, 0.55f);
  EXPECT_FLOAT_EQ(c.extra_zw[0], 2.0f);
  EXPECT_FLOAT_EQ(c.extra_zw[1], 0.35f);

  // Time scales by speed; brightness by strength, capped at 2.
  t.neon.speed = 2;
  t.neon.brightness = 1.5f;
  RingRequest r = request(RingEffect::neon);
  r.strength = 3;
  c = built(r, t);
  EXPECT_FLOAT_EQ(c.time, 4);
  EXPECT_FLOAT_EQ(c.brightness, 2);
  r.time = std::numeric_limits<float>::infinity();
  EXPECT_EQ(built(r, t).time, 0);

  // Aurora and prism carry the theme's colours; the rest zeros.
  const auto a = built(request(RingEffect::aurora), t).palette;
  EXPECT_EQ(a[0], gpu_color(theme::palette().accent, false));
  EXPECT_EQ(a[2], gpu_color(theme::palette().cyan, false));
  EXPECT_EQ(a[3], a[0]);
  EXPECT_EQ(built(request(RingEffect::scan), t).palette[1], (std::array<float, 4>{}));
}

TEST(RingPacking, NoBleedKeepsTheQuadOnTheRectangle) {
  RingRequest r = request(RingEffect::neon);
  r.no_bleed = 1;
  auto q = build_ring(painter(), r, ActivityTheme());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->callback.rect, r.rect);
  EXPECT_EQ(q->callback.pad, 0);
  EXPECT_EQ(q->clip, r.rect);
  // Without it the clip grows with the quad.
  r.no_bleed = 0;
  q = build_ring(painter(), r, ActivityTheme());
  EXPECT_LT(q->clip.min_x, r.rect.min_x);
}

TEST(RingPacking, DroppedRequests) {
  const ActivityTheme t;
  RingRequest r = request(RingEffect::rotate);
  r.rect = Rect{10, 10, 11, 100};  // 1 point wide
  EXPECT_FALSE(build_ring(painter(), r, t));
  r.rect = Rect{10, 10, 100, 11};
  EXPECT_FALSE(build_ring(painter(), r, t));
  r = request(RingEffect::rotate);
  r.strength = 0.001f;
  EXPECT_FALSE(build_ring(painter(), r, t));
  r = request(RingEffect::rotate);
  r.effect = 16;
  EXPECT_FALSE(build_ring(painter(), r, t));
  RingPainter hidden = painter();
  hidden.opacity = 0;
  EXPECT_FALSE(build_ring(hidden, request(RingEffect::rotate), t));
}

TEST(RingPacking, MetalPresetsDifferOnlyInColoursAndScale) {
  const MetalUniforms c = metal_preset_uniforms(theme::MetalPreset::chromatic, true);
  const MetalUniforms s = metal_preset_uniforms(theme::MetalPreset::silver, true);
  const MetalUniforms g = metal_preset_uniforms(theme::MetalPreset::gold, true);
  EXPECT_EQ(c.extra, (std::array<float, 4>{1.3962634f, 0.3f, 0.68f, 2.016f}));
  for (const MetalUniforms* m : {&s, &g}) {
    EXPECT_EQ(m->extra[0], c.extra[0]);
    EXPECT_EQ(m->extra[1], c.extra[1]);
    EXPECT_EQ(m->extra[2], c.extra[2]);
    EXPECT_EQ(m->extra[3], 2.025f);
    EXPECT_NE(m->palette, c.palette);
    EXPECT_EQ(m->palette[0], c.palette[0]);  // black
    EXPECT_EQ(m->palette[4], c.palette[4]);
  }
  EXPECT_FLOAT_EQ(c.palette[1][0], 0xAA / 255.0f);
  EXPECT_FLOAT_EQ(g.palette[3][2], 0x88 / 255.0f);
  EXPECT_EQ(g.palette[3][3], 1.0f);
  // A linear target gets (c / 255)^2.2.
  EXPECT_FLOAT_EQ(metal_preset_uniforms(theme::MetalPreset::chromatic, false).palette[1][0],
                  std::pow(0xAA / 255.0f, 2.2f));
  // Queued metal rings carry the preset.
  ActivityTheme t;
  t.metal.preset = theme::MetalPreset::gold;
  const RingCallback cb = built(request(RingEffect::metal), t);
  EXPECT_EQ(cb.extra_x, 1.3962634f);
  EXPECT_EQ(cb.extra_zw[1], 2.025f);
  EXPECT_EQ(cb.palette, metal_preset_uniforms(theme::MetalPreset::gold, false).palette);
}

TEST(RingPacking, UniformBlock) {
  EXPECT_EQ(sizeof(Uniforms), 160u);
  EXPECT_EQ(offsetof(Uniforms, rect_ndc), 0u);
  EXPECT_EQ(offsetof(Uniforms, resolution_time), 16u);
  EXPECT_EQ(offsetof(Uniforms, shape), 32u);
  EXPECT_EQ(offsetof(Uniforms, color), 48u);
  EXPECT_EQ(offsetof(Uniforms, palette), 64u);
  EXPECT_EQ(offsetof(Uniforms, extra), 144u);

  RingCallback cb = built(request(RingEffect::rotate));
  vitrel::renderer::ScreenMetrics screen{800, 600, 2.0f};  // 400 x 300 points
  Uniforms u = cb.uniforms(screen, true);
  EXPECT_FLOAT_EQ(u.rect_ndc[0], 2 * 200.0f / 800 - 1);
  EXPECT_FLOAT_EQ(u.rect_ndc[1], 1 - 2 * 200.0f / 600);
  EXPECT_FLOAT_EQ(u.rect_ndc[2], 2 * 600.0f / 800 - 1);
  EXPECT_FLOAT_EQ(u.rect_ndc[3], 1 - 2 * 440.0f / 600);
  EXPECT_EQ(u.resolution_time, (std::array<float, 4>{200, 120, 2 * 1.0f, 1}));
  EXPECT_EQ(u.shape, (std::array<float, 4>{8, 11, 0.12f, 0}));
  EXPECT_FLOAT_EQ(u.color[0], 200 / 255.0f);
  EXPECT_EQ(u.color[3], 1.0f);
  // A zero-size quad is 1 x 1 points.
  cb.rect = Rect{50, 50, 50, 50};
  u = cb.uniforms(screen, true);
  EXPECT_EQ(u.resolution_time[0], 1);
  EXPECT_EQ(u.resolution_time[1], 1);
}

TEST(RingPacking, LayerTransformAndPixelSnapping) {
  RingPainter p = painter();
  p.scale = 2;
  p.translate_x = 10.3f;
  p.translate_y = 0;
  p.pixels_per_point = 2;
  RingRequest r = request(RingEffect::trace);
  const RingCallback cb = built(r, ActivityTheme(), p);
  // trace pad: clamp(0.9 x 14 x 0.5 + 6, 10, 34) = 12.3 before the layer scale
  EXPECT_NEAR(cb.pad, 24.6f, 1e-4);
  EXPECT_EQ(cb.corner_radius, 16);
  EXPECT_NEAR(cb.thickness, 2 * 7, 1e-5);
  // (100 - 12.3) x 2 + 10.3 = 185.7 -> snapped to half points: 185.5
  EXPECT_FLOAT_EQ(cb.rect.min_x, 185.5f);
}

TEST(RingPacking, GraphCanvasClipsItsLayer) {
  test_support::GuiContext gui;
  RingPainter p = painter();
  p.ctx = gui.ctx;
  p.layer_id = 42;
  const RingRequest r = request(RingEffect::rotate);
  EXPECT_EQ(build_ring(p, r, ActivityTheme())->clip, r.rect);
  EXPECT_FALSE(graph_canvas::layer_clip(gui.ctx, 42));
  graph_canvas::set_layer_clip(gui.ctx, 42, graph_canvas::ClipRect{150, 0, 1000, 160});
  EXPECT_EQ(build_ring(p, r, ActivityTheme())->clip, (Rect{150, 100, 300, 160}));
  p.layer_id = 43;  // another layer: no clip
  EXPECT_EQ(build_ring(p, r, ActivityTheme())->clip, r.rect);
  graph_canvas::set_layer_clip(gui.ctx, 42, std::nullopt);
  EXPECT_FALSE(graph_canvas::layer_clip(gui.ctx, 42));
}

TEST(RingPacking, NamesAndCodes) {
  EXPECT_EQ(effect_name(0), "rotate");
  EXPECT_EQ(effect_name(15), "motes");
  EXPECT_EQ(pipeline_label(0), "rotate-beam");
  EXPECT_EQ(pipeline_label(1), "metal-fx");
  EXPECT_EQ(pipeline_label(13), "starlight-border");
  EXPECT_EQ(pipeline_label(15), "motes-field");
  EXPECT_EQ(ring_code(theme::ActivityFx::rotate), 0);
  EXPECT_EQ(ring_code(theme::ActivityFx::motes), 15);
  EXPECT_FALSE(ring_code(theme::ActivityFx::pulse_inner));
  EXPECT_FALSE(ring_code(theme::ActivityFx::glow));
}

}  // namespace
