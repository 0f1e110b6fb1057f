// Activity kinds, colours, clocks and fades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/gui_context.hpp"
#include "theme/active.hpp"
#include "theme/activity.hpp"
#include "theme/definition.hpp"

namespace {

using namespace theme;
using Fx = ActivityFx;

ActivityTheme coloured_modes(ThemeColor c) {
  ActivityTheme t;
  for (ActivityModeStyle* s : {&t.idle, &t.working, &t.needs_response, &t.complete, &t.supervising}) s->color = c;
  return t;
}

ActivityStack stack_of(std::initializer_list<Fx> fx) {
  ActivityModeStyle s;
  s.effect = Fx::none;
  s.extra_effects = fx;
  return s.stack();
}

TEST(ActivityKind, StatusWords) {
  using K = ActivityKind;
  const std::pair<const char*, std::optional<K>> cases[] = {
      {"idle", K::idle},           {"QUEUED", K::idle},         {"waiting", K::idle},
      {"pending", K::idle},        {"Blocked", K::idle},        {"working", K::working},
      {"planning", K::working},    {"dispatched", K::working},  {"needs-response", K::needs_response},
      {"NeEdS-ReSpOnSe", K::needs_response},                    {"done", K::complete},
      {"complete", K::complete},   {"completed", K::complete},  {"Finished", K::complete},
      {"supervising", K::supervising},
      {" idle", std::nullopt},     {"idle ", std::nullopt},     {"", std::nullopt},
      {"attention", std::nullopt}, {"error", std::nullopt},     {"failed", std::nullopt},
      {"running", std::nullopt},   {"offline", std::nullopt},   {"needs_response", std::nullopt},
  };
  for (const auto& [word, kind] : cases) {
    SCOPED_TRACE(word);
    const auto got = ActivityKind::from_status(word);
    ASSERT_EQ(got.has_value(), kind.has_value());
    if (kind) EXPECT_EQ(got->value, kind->value);
  }
}

TEST(ActivityColor, PaletteWordsAndFallback) {
  const RuntimePalette p = palette();
  const ActivityTheme plain;  // no mode colours
  const std::pair<const char*, Color32> cases[] = {
      {"offline", p.text_muted},  {"running", p.accent},     {"supervising", p.accent},
      {"idle", p.cyan},           {"Blocked", p.cyan},       {"working", p.warning},
      {"dispatched", p.warning},  {"done", p.success},       {"FINISHED", p.success},
      {"error", p.error},         {"failed", p.error},       {"Attention", p.error},
      {"needs-response", Color32{255, 127, 212, 255}},
  };
  for (const auto& [word, colour] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(activity_color_with_style(word, true, plain), colour);
    EXPECT_EQ(activity_color_with_style(word, false, plain), colour);
  }
  for (const char* unknown : {"", "mystery", " idle"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(activity_color_with_style(unknown, true, plain), p.accent);
    EXPECT_EQ(activity_color_with_style(unknown, false, plain), p.text_muted);
  }
}

TEST(ActivityColor, ModeColoursWinOnlyForWordsWithAKind) {
  const RuntimePalette p = palette();
  const ActivityTheme t = coloured_modes(rgb(0x102030));
  const Color32 mode{0x10, 0x20, 0x30, 255};
  for (const char* w : {"idle", "Working", "needs-response", "completed", "supervising"}) {
    EXPECT_EQ(activity_color_with_style(w, false, t), mode) << w;
  }
  EXPECT_EQ(activity_color_with_style("attention", true, t), p.error);
  EXPECT_EQ(activity_color_with_style("error", true, t), p.error);
  EXPECT_EQ(activity_color_with_style("failed", true, t), p.error);
  EXPECT_EQ(activity_color_with_style("running", true, t), p.accent);
  EXPECT_EQ(activity_color_with_style("offline", true, t), p.text_muted);
  EXPECT_EQ(activity_color_with_style(" idle", false, t), p.text_muted);
}

TEST(ActivityColor, TintFollowsTheSameRule) {
  ThemeDefinition def;
  def.activity.working.color = rgb(0x123456);
  def.activity.idle.color = rgb(0x654321);
  set_active(def);
  const RuntimePalette p = palette();
  auto rgb_of = [](Color32 c) { return ThemeColor{c.r, c.g, c.b}; };
  EXPECT_EQ(activity_tint(0), rgb(0x123456));
  EXPECT_EQ(activity_tint(1), rgb_of(p.error));
  EXPECT_EQ(activity_tint(2), rgb_of(activity_color("completed", true)));
  EXPECT_EQ(activity_tint(3), rgb(0x654321));
  EXPECT_EQ(activity_tint(4), rgb_of(p.text_muted));
  EXPECT_EQ(activity_color("working", true), (Color32{0x12, 0x34, 0x56, 255}));
}

TEST(ActivityStack, StacksFromEffects) {
  const ActivityTheme t = theme_activity_stacked({}, std::vector<Fx>{Fx::none}, std::vector<Fx>{Fx::none, Fx::none},
                                                 std::vector<Fx>{Fx::rotate, Fx::none, Fx::rotate, Fx::glow},
                                                 std::vector<Fx>{Fx::dash, Fx::trace, Fx::scan, Fx::neon, Fx::tide});
  const ActivityStack none = stack_of({});
  EXPECT_EQ(none.count, 1);
  EXPECT_EQ(none.slots[0], Fx::none);
  EXPECT_EQ(t.idle.stack(), none);
  EXPECT_EQ(t.working.stack(), none);
  EXPECT_EQ(t.needs_response.stack(), none);
  EXPECT_EQ(t.complete.stack(), stack_of({Fx::rotate, Fx::glow}));
  EXPECT_EQ(t.supervising.stack().count, 4);
  EXPECT_TRUE(t.synced);

  EXPECT_EQ(ActivityStack::from_effects(Fx::none, Fx::none), none);
  EXPECT_EQ(ActivityStack::from_effects(Fx::glow, Fx::glow), stack_of({Fx::glow}));
  EXPECT_EQ(ActivityStack::from_effects(Fx::none, Fx::metal), stack_of({Fx::metal}));
  EXPECT_EQ(ActivityStack::from_effects(Fx::metal, Fx::none), stack_of({Fx::metal}));
  EXPECT_EQ(ActivityStack::from_effects(Fx::metal, Fx::glow), stack_of({Fx::metal, Fx::glow}));
  // Slots past the count do not take part in equality.
  ActivityStack a = stack_of({Fx::glow}), b = a;
  b.slots[2] = Fx::tide;
  EXPECT_EQ(a, b);
}

TEST(ActivityFade, FirstPaintIsDoneAndChangesRestart) {
  test_support::GuiContext gui;
  const ActivityStack glow = stack_of({Fx::glow}), rotate = stack_of({Fx::rotate});
  const Color32 red{200, 0, 0, 255}, blue{0, 0, 200, 255};
  auto fade = [&](float dt, const ActivityStack& s, Color32 c) {
    return gui.frame(dt, [&] { return activity_fade(gui.ctx, "card-1", s, c); });
  };
  ActivityFade f = fade(0.1f, glow, red);
  EXPECT_EQ(f.progress, 1.0f);
  EXPECT_EQ(f.from_color, red);
  // A colour change alone restarts.
  f = fade(0.1f, glow, blue);
  EXPECT_EQ(f.progress, 0.0f);
  EXPECT_EQ(f.from_color, red);
  EXPECT_EQ(f.from_stack, glow);
  f = fade(0.225f, glow, blue);  // half way: eased 0.5
  EXPECT_NEAR(f.progress, 0.5f, 1e-4);
  // A change during the fade starts from the previous target.
  f = fade(0.1f, rotate, blue);
  EXPECT_EQ(f.progress, 0.0f);
  EXPECT_EQ(f.from_color, blue);
  EXPECT_EQ(f.from_stack, glow);
  EXPECT_EQ(f.to_stack, rotate);
  // Painting the same again keeps it running to the end.
  f = fade(0.3f, rotate, blue);
  EXPECT_GT(f.progress, 0.5f);
  EXPECT_LT(f.progress, 1.0f);
  f = fade(0.2f, rotate, blue);
  EXPECT_EQ(f.progress, 1.0f);
  // Another element has its own state.
  EXPECT_EQ(gui.frame(0.1f, [&] { return activity_fade(gui.ctx, "card-2", glow, red); }).progress, 1.0f);
}

TEST(ActivityClock, UnsyncedElementsGetOffsetAndRate) {
  ASSERT_EQ(std::getenv("WENDRIX_SHOTDUMP_TIME"), nullptr);
  test_support::GuiContext gui;
  ActivityPaint paint;
  paint.theme.synced = false;
  const ActivityStack glow = stack_of({Fx::glow});
  const float t = gui.frame(2.0f, [&] { return paint.time(gui.ctx, "", glow); });
  EXPECT_NEAR(t, 8.037f + 2.0f * 1.004f, 1e-4);
  const std::uint64_t h = fnv1a64("");
  EXPECT_EQ(h % 17000, 8037u);
  EXPECT_EQ((h >> 32) % 350, 174u);
  paint.theme.synced = true;
  EXPECT_EQ(gui.frame(0.5f, [&] { return paint.time(gui.ctx, "any", glow); }), 2.5f);
}

TEST(ActivityClock, SpherePhaseNeverJumps) {
  test_support::GuiContext gui;
  ActivityPaint paint;  // synced
  paint.theme.sphere.speed = 2.0f;
  const ActivityStack sphere = stack_of({Fx::sphere_pulse});
  float p0 = gui.frame(1.0f, [&] { return paint.time(gui.ctx, "a", sphere); });
  EXPECT_FLOAT_EQ(p0, 2.0f);  // no state yet: t x speed
  // Two paints in one frame: one phase.
  auto [p1, p2] = gui.frame(0.05f, [&] {
    const float a = paint.time(gui.ctx, "a", sphere);
    return std::pair{a, paint.time(gui.ctx, "a", sphere)};
  });
  EXPECT_FLOAT_EQ(p1, 2.0f + 0.1f);
  EXPECT_EQ(p1, p2);
  // A minute hidden advances at most speed x 0.1.
  const float p3 = gui.frame(60.0f, [&] { return paint.time(gui.ctx, "a", sphere); });
  EXPECT_NEAR(p3 - p1, 0.2f, 1e-4);
  // A speed change does not jump.
  paint.theme.sphere.speed = 0.5f;
  const float p4 = gui.frame(0.05f, [&] { return paint.time(gui.ctx, "a", sphere); });
  EXPECT_NEAR(p4 - p3, 0.025f, 1e-4);
  // The scope keeps the surfaces' phases apart.
  ActivityPaint rows = paint;
  rows.scope = "workspace";
  EXPECT_NEAR(gui.frame(0.05f, [&] { return rows.time(gui.ctx, "a", sphere); }), 61.15f * 0.5f, 1e-3);
}

TEST(ActivityPaint, SurfacesPickTheirStyleSet) {
  ThemeDefinition def;
  def.activity.working.color = rgb(0x111111);
  def.workspace_activity.scale = 0.7f;
  def.workspace_activity.follow_agents = false;
  def.workspace_activity.custom.reset();

  ActivityPaint p = activity_paint_for(def, ActivitySurface::workspace);
  EXPECT_EQ(p.theme, def.activity);
  EXPECT_EQ(p.scope, "workspace");
  EXPECT_EQ(p.scale, 0.7f);

  ActivityTheme custom;
  custom.working.color = rgb(0x222222);
  def.workspace_activity.custom = custom;
  p = activity_paint_for(def, ActivitySurface::workspace);
  EXPECT_EQ(p.theme, custom);
  EXPECT_EQ(p.scope, "workspace");

  def.workspace_activity.follow_agents = true;
  p = activity_paint_for(def, ActivitySurface::workspace);
  EXPECT_EQ(p.theme, def.activity);
  EXPECT_EQ(p.scope, "");
  EXPECT_EQ(p.scale, 0.7f);

  p = activity_paint_for(def, ActivitySurface::agents);
  EXPECT_EQ(p.theme, def.activity);
  EXPECT_EQ(p.scope, "");
  EXPECT_EQ(p.scale, 1.0f);
}

TEST(ActivityAppearance, BaseAlphaAndBreathing) {
  ActivityTheme t = theme_activity_stacked(std::vector<Fx>{Fx::glow}, std::vector<Fx>{Fx::rotate}, {},
                                           std::vector<Fx>{Fx::sphere_pulse, Fx::glow}, std::vector<Fx>{Fx::dash});
  EXPECT_FALSE(activity_appearance("attention", false, t, 0));
  // Steady stacks keep the base alpha.
  auto a = activity_appearance("working", false, t, 3.3f);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->breathes);
  EXPECT_FLOAT_EQ(a->alpha, 0.40f);
  EXPECT_FLOAT_EQ(activity_appearance("Supervising", true, t, 1)->alpha, 0.50f);
  // Glow breathes: at time 0, u = 0.25, k = 0.5, so base + 0.14 x 0.5.
  a = activity_appearance("idle", false, t, 0);
  EXPECT_TRUE(a->breathes);
  EXPECT_NEAR(a->alpha, 0.34f + 0.07f, 1e-5);
  // The [none] stack breathes too; at the peak (u = h) the full amplitude.
  a = activity_appearance("needs-response", true, t, 8.5f * 0.25f);
  EXPECT_TRUE(a->breathes);
  EXPECT_NEAR(a->alpha, 0.66f + 0.14f, 1e-5);
  // With the sphere: amplitude depth x 0.4; attack shortens the rise.
  t.sphere.depth = 0.5f;
  t.sphere.attack = 1.0f;  // h = 0.1: the peak is at u = 0.1
  a = activity_appearance("done", false, t, 8.5f * (0.1f - 0.25f + 1.0f));
  EXPECT_NEAR(a->alpha, 0.48f + 0.2f, 1e-4);
}

}  // namespace
