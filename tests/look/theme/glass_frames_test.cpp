// The themed glass frames: builders, the backdrop decision, the substrate
// scope and the finish painters.
#include <gtest/gtest.h>

#include <imgui.h>

#include <stdexcept>

#include "support/gui_context.hpp"
#include "theme/active.hpp"
#include "theme/backdrop.hpp"
#include "theme/chrome.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"

namespace {

using namespace theme;

ThemeDefinition glass_theme(float frost = 1.0f) {
  ThemeDefinition t;
  t.material = GlassMaterial::glass;
  t.frost = frost;
  t.chrome_opacity = 1.0f;
  return t;
}

struct HookCall {
  std::array<float, 4> rect{};
  Color32 substrate;
  float radius = 0, saturation = 0;
};
std::vector<HookCall> g_calls;

bool recording_hook(ImGuiContext*, ImDrawList*, std::array<float, 4> rect, Color32 substrate, float radius,
                    float saturation) {
  g_calls.push_back({rect, substrate, radius, saturation});
  return true;
}

class GlassFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    set_active(glass_theme());
    g_calls.clear();
    set_pane_backdrop_hook(recording_hook);
    PANE_SUBSTRATE = 0;
    NO_PANE_BACKDROP = 0;
  }
  void TearDown() override {
    set_pane_backdrop_hook(nullptr);
    set_active(ThemeDefinition{});
  }

  // Runs f inside a toolkit window in one frame.
  template <class F>
  void in_window(F&& f) {
    gui_.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("glass");
      f();
      ImGui::End();
      return 0;
    });
  }

  test_support::GuiContext gui_;
};

TEST_F(GlassFrames, BackdropWantedTable) {
  struct Case {
    const char* what;
    float frost;
    std::uint8_t fill_alpha;
    bool allowed;
    std::uint32_t substrate_alpha;
    bool want;
  };
  const Case cases[] = {
      {"no fill", 1, 0, true, 0, false},          {"translucent", 1, 239, true, 0, true},
      {"opaque", 1, 255, true, 0, false},         {"thinnest", 1, 1, true, 0, true},
      {"frost 0.05", 0.05f, 200, true, 0, false}, {"frost 0.06", 0.06f, 239, true, 0, true},
      {"not allowed", 1, 200, false, 0, false},   {"substrate 239", 1, 200, true, 239, true},
      {"substrate 240", 1, 200, true, 240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_active(glass_theme(c.frost));
    PANE_SUBSTRATE = c.substrate_alpha << 24;
    EXPECT_EQ(pane_backdrop_wanted(gui_.ctx, c.fill_alpha, c.allowed), c.want);
  }
  PANE_SUBSTRATE = 0;
  set_active(glass_theme(1));
  {
    NoPaneBackdrop off;
    EXPECT_FALSE(pane_backdrop_wanted(gui_.ctx, 200, true));
  }
  EXPECT_TRUE(pane_backdrop_wanted(gui_.ctx, 200, true));
  ThemeDefinition solid = glass_theme(1);
  solid.material = GlassMaterial::solid;
  set_active(solid);
  EXPECT_FALSE(pane_backdrop_wanted(gui_.ctx, 200, true));
  set_active(glass_theme(1));
  test_support::GuiContext second;
  toolkit::mark_secondary_window(second.ctx);
  EXPECT_FALSE(pane_backdrop_wanted(second.ctx, 200, true));
}

TEST_F(GlassFrames, SubstrateCompositesAndComesBack) {
  EXPECT_EQ(composite_substrate(Color32{10, 20, 30, 128}, 0), pack_substrate(Color32{10, 20, 30, 128}));
  // 200 x 127 / 255 = 99.6 -> 99 (floored), then added; capped at 255.
  EXPECT_EQ(composite_substrate(Color32{100, 0, 0, 128}, pack_substrate(Color32{200, 200, 0, 200})),
            pack_substrate(Color32{199, 99, 0, 227}));
  // A fill brighter than its alpha cannot push a channel past 255.
  EXPECT_EQ(composite_substrate(Color32{255, 0, 0, 128}, pack_substrate(Color32{255, 0, 0, 255})),
            pack_substrate(Color32{255, 0, 0, 255}));
  {
    PaneSubstrate none(Color32{});
    EXPECT_EQ(PANE_SUBSTRATE, 0u);
  }
  PANE_SUBSTRATE = 0x11223344;
  try {
    PaneSubstrate s(Color32{1, 1, 1, 100});
    EXPECT_NE(PANE_SUBSTRATE, 0x11223344u);
    throw std::runtime_error("content failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(PANE_SUBSTRATE, 0x11223344u);
}

TEST_F(GlassFrames, NestedFramesSeeTheOuterFillAndRestoreIt) {
  PANE_SUBSTRATE = pack_substrate(Color32{5, 5, 5, 20});
  std::uint32_t seen_inner = 0, seen_outer = 0;
  in_window([&] {
    PlaneFrame outer = toolbar_frame();
    outer.fill = Color32{0, 0, 100, 250};  // nearly opaque: nothing inside gets a backdrop
    outer.show([&] {
      seen_outer = PANE_SUBSTRATE;
      inset_frame().show([&] { seen_inner = PANE_SUBSTRATE; });
    });
  });
  EXPECT_EQ(PANE_SUBSTRATE, pack_substrate(Color32{5, 5, 5, 20}));
  EXPECT_GE(seen_outer >> 24, 240u);
  EXPECT_NE(seen_inner, seen_outer);
  // Only the outer frame's backdrop decision came through, with the
  // substrate it sits on (the restored outer value).
  EXPECT_TRUE(g_calls.empty());  // the outer fill is opaque-ish (250 > 239)

  g_calls.clear();
  in_window([&] {
    inset_frame().show([&] { inset_frame().show([] {}); });
  });
  ASSERT_EQ(g_calls.size(), 2u);
  // The inner frame sits on the outer fill laid over the old substrate.
  EXPECT_EQ(g_calls[0].substrate,
            unpack_substrate(composite_substrate(inset_frame().fill, pack_substrate(Color32{5, 5, 5, 20}))));
  EXPECT_EQ(g_calls[1].substrate, (Color32{5, 5, 5, 20}));
  EXPECT_EQ(g_calls[1].radius, 4.0f);
  EXPECT_EQ(g_calls[1].saturation, glass_scalars().frost_saturation);
  EXPECT_EQ(g_calls[1].rect[0], 8.0f);  // the window's padding
}

TEST_F(GlassFrames, ContentThatThrowsStillRestoresTheSubstrate) {
  PANE_SUBSTRATE = 77;
  gui_.frame(0.016f, [&] {
    ImGui::Begin("glass");
    EXPECT_THROW(inset_frame().show([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(PANE_SUBSTRATE, 77u);
    // What the content left open.
    ImGui::PopTextWrapPos();
    ImGui::Unindent(10);
    ImGui::EndGroup();
    ImGui::End();
    return 0;
  });
}

TEST_F(GlassFrames, ShowReturnsTheRectangleAndTheContentsValue) {
  InnerResponse<int> r{};
  in_window([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    r = inset_frame().show([] {
      ImGui::Dummy(ImVec2(10, 20));
      return 42;
    });
    ImGui::PopStyleVar();
  });
  EXPECT_EQ(r.inner, 42);
  EXPECT_FLOAT_EQ(r.max.y - r.min.y, 8 + 20 + 8);
  EXPECT_FLOAT_EQ(r.min.x, 8);
}

TEST_F(GlassFrames, BuildersFollowTheTable) {
  const RuntimePalette p = palette();
  struct Case {
    const char* name;
    PlaneFrame f;
    Color32 fill, stroke;
    float ml, mt;
    PlaneBevel bevel;
    bool backdrop;
    FrameShadow shadow;
  };
  const FrameShadow none{};
  const Case cases[] = {
      {"inset", inset_frame(), alpha(p.inset, 168), alpha(p.border, 88), 10, 8, PlaneBevel::BevelOnly, true, none},
      {"toolbar", toolbar_frame(), alpha(p.surface_raised, 168), alpha(p.border, 98), 10, 7,
       PlaneBevel::BevelAndGrain, true, none},
      {"topbar", topbar_frame(), alpha(p.surface_raised, workspace_titlebar_alpha(210)), alpha(p.border, 106), 14, 11,
       PlaneBevel::BevelAndGrain, true, FrameShadow{0, 9, 24, 0, Color32{0, 0, 0, 50}}},
      {"sidebar", sidebar_frame(), alpha(p.panel, 232), alpha(p.border, 104), 14, 14, PlaneBevel::BevelAndGrain, true,
       FrameShadow{10, 8, 32, 0, Color32{0, 0, 0, 66}}},
      {"usage card", usage_card_frame(), alpha(p.surface, 216), alpha(p.border, 100), 12, 8,
       PlaneBevel::BevelAndGrain, true, none},
      {"workspace title bar", workspace_titlebar_frame(), alpha(p.surface_raised, workspace_titlebar_alpha(168)),
       alpha(p.border, 98), 10, 7, PlaneBevel::BevelAndGrain, true, none},
      {"compact", selectable_compact_inset_frame(false), alpha(p.inset, 168), alpha(p.border, 88), 8, 5,
       PlaneBevel::BevelOnly, true, none},
      {"compact selected", selectable_compact_inset_frame(true), alpha(mix_towards(p.inset, p.accent, 0.14f), 184),
       alpha(p.accent, 160), 8, 5, PlaneBevel::BevelOnly, true, none},
      {"modal", modal_frame(), alpha(p.surface_raised, 244), alpha(p.border, 140), 16, 16, PlaneBevel::Plain, false,
       FrameShadow{0, 18, 38, 0, Color32{0, 0, 0, 128}}},
      {"modal viewport", modal_viewport_frame(), alpha(p.surface_raised, 244), alpha(p.border, 140), 16, 16,
       PlaneBevel::Plain, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.f.fill, c.fill);
    EXPECT_EQ(c.f.stroke, c.stroke);
    EXPECT_EQ(c.f.stroke_width, 1.0f);
    EXPECT_EQ(c.f.margin_left, c.ml);
    EXPECT_EQ(c.f.margin_right, c.ml);
    EXPECT_EQ(c.f.margin_top, c.mt);
    EXPECT_EQ(c.f.margin_bottom, c.mt);
    EXPECT_EQ(c.f.corner_radius, 4.0f);
    EXPECT_EQ(c.f.bevel, c.bevel);
    EXPECT_EQ(c.f.backdrop, c.backdrop);
    EXPECT_EQ(c.f.shadow, c.shadow);
  }
  EXPECT_EQ(mix_towards(Color32{0, 100, 255, 255}, Color32{255, 0, 255, 255}, 0.14f), (Color32{36, 86, 255, 255}));
}

TEST_F(GlassFrames, AgentCards) {
  const Color32 activity{200, 100, 0, 9};
  ThemeDefinition t = glass_theme();
  t.agent_gap = 0.2f;
  t.agent_bevel = 0;
  set_active(t);
  const PlaneFrame tiled = agent_card_frame(activity, false, true);
  EXPECT_EQ(tiled.stroke_width, 0.0f);
  EXPECT_EQ(tiled.stroke, Color32{});
  EXPECT_EQ(tiled.shadow, FrameShadow{});
  EXPECT_EQ(tiled.corner_radius, 0.0f);
  const PlaneFrame loose = agent_card_frame(activity, false, false);
  EXPECT_EQ(loose.stroke, (Color32{66, 66, 66, 66}));
  EXPECT_EQ(loose.shadow, (FrameShadow{0, 14, 30, 0, Color32{0, 0, 0, 102}}));
  EXPECT_EQ(loose.corner_radius, 0.0f);
  EXPECT_EQ(loose.margin_left, 10.0f);
  EXPECT_EQ(loose.bevel, PlaneBevel::AgentBevel);
  EXPECT_EQ(loose.fill, alpha(mix_towards(palette().panel, Color32{200, 100, 0, 255}, 0.055f), 228));
  const PlaneFrame selected = agent_card_frame(activity, true, false);
  EXPECT_EQ(selected.stroke, alpha(Color32{200, 100, 0, 255}, 208));
  EXPECT_EQ(selected.fill, alpha(mix_towards(palette().panel, Color32{200, 100, 0, 255}, 0.09f), 228));

  t.agent_bevel = 2.5f;
  set_active(t);
  EXPECT_EQ(agent_card_frame(activity, false, true).corner_radius, 10.0f);
  EXPECT_EQ(agent_bevel_finish(2.5f), (BevelFinish{60, 15}));
  EXPECT_EQ(agent_bevel_finish(4.0f), (BevelFinish{80, 18}));
  EXPECT_FALSE(agent_bevel_finish(0.02f));
}

TEST(BevelEdge, SquareCornersDrawAShortenedLine) {
  const auto pts = bevel_edge_points(ImVec2(0, 0), ImVec2(100, 50), 6, 1.4f);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].x, 6.0f);
  EXPECT_EQ(pts[0].y, 1.0f);
  EXPECT_EQ(pts[1].x, 94.0f);
  EXPECT_EQ(pts[1].y, 1.0f);
  EXPECT_TRUE(bevel_edge_points(ImVec2(0, 0), ImVec2(12, 50), 6, 1.4f).empty());  // not wider than two depths
  EXPECT_TRUE(bevel_edge_points(ImVec2(0, 0), ImVec2(100, 50), 0, 4).empty());
  EXPECT_TRUE(bevel_edge_points(ImVec2(0, 0), ImVec2(2, 50), 6, 4).empty());  // no inner rectangle
}

TEST(BevelEdge, RoundedCornersRunDownTheSides) {
  const auto pts = bevel_edge_points(ImVec2(0, 0), ImVec2(100, 50), 6, 4);
  ASSERT_EQ(pts.size(), 20u);
  EXPECT_EQ(pts.front().x, 1.0f);
  EXPECT_EQ(pts.front().y, 6.0f);
  EXPECT_EQ(pts.back().x, 99.0f);
  EXPECT_EQ(pts.back().y, 6.0f);
  EXPECT_NEAR(pts[1].x, 1.0f, 1e-4f);  // the arc starts at 180 degrees (r = 3)
  EXPECT_NEAR(pts[1].y, 4.0f, 1e-4f);
  EXPECT_NEAR(pts[9].x, 4.0f, 1e-4f);  // and the top-left one ends at 270
  EXPECT_NEAR(pts[9].y, 1.0f, 1e-4f);
}

TEST(GlassDiffusion, CountsAndDeterminism) {
  const auto small = glass_diffusion_dots(ImVec2(10, 10), ImVec2(110, 110), 1);
  EXPECT_EQ(small.size(), 8u);
  const auto large = glass_diffusion_dots(ImVec2(0, 0), ImVec2(1000, 1000), 1);
  ASSERT_EQ(large.size(), 46u);
  const auto again = glass_diffusion_dots(ImVec2(0, 0), ImVec2(1000, 1000), 1);
  for (std::size_t i = 0; i < large.size(); ++i) {
    EXPECT_EQ(large[i].centre.x, again[i].centre.x);
    EXPECT_EQ(large[i].centre.y, again[i].centre.y);
    EXPECT_GE(large[i].centre.x, 0.0f);
    EXPECT_LT(large[i].centre.x, 1000.0f);
  }
  EXPECT_EQ(large[0].radius, 0.8f);
  EXPECT_EQ(large[0].alpha, 16);
  EXPECT_EQ(large[1].radius, 0.45f);
  EXPECT_EQ(large[1].alpha, 8);
  EXPECT_FALSE(glass_diffusion_dots(ImVec2(0, 0), ImVec2(100, 100), 0.05f).empty());  // above 0.02
  EXPECT_TRUE(glass_diffusion_dots(ImVec2(0, 0), ImVec2(100, 100), 0.02f).empty());
  EXPECT_TRUE(glass_diffusion_dots(ImVec2(0, 0), ImVec2(0, 100), 1).empty());
  // Moves with the rectangle.
  const auto moved = glass_diffusion_dots(ImVec2(11, 10), ImVec2(111, 110), 1);
  EXPECT_NE(moved[1].centre.x - 1, small[1].centre.x);
}

}  // namespace
