#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "theme/active.hpp"

namespace {

using namespace theme;

ThemeDefinition glass(float chrome = 1.0f) {
  ThemeDefinition t;
  t.material = GlassMaterial::glass;
  t.chrome_opacity = chrome;
  return t;
}

ThemeDefinition solid() {
  ThemeDefinition t;
  t.material = GlassMaterial::solid;
  return t;
}

TEST(ThemeScalars, AlphaPremultipliesAndIgnoresTheInputAlpha) {
  const Color32 c{200, 100, 51, 7};
  EXPECT_EQ(alpha(c, 0), (Color32{0, 0, 0, 0}));
  EXPECT_EQ(alpha(c, 255), (Color32{200, 100, 51, 255}));
  // floor(c * a / 255 + 0.5) in single precision.
  EXPECT_EQ(alpha(c, 128), (Color32{100, 50, 26, 128}));
  EXPECT_EQ(alpha(Color32{255, 255, 255, 255}, 8), (Color32{8, 8, 8, 8}));
}

TEST(ThemeScalars, ThemedAlphaThinsOnlyGlass) {
  EXPECT_EQ(scalars::themed_alpha(solid(), 10), 255);
  EXPECT_EQ(scalars::themed_alpha(glass(0.5f), 10), 5);
  EXPECT_EQ(scalars::themed_alpha(glass(1.7f), 10), 10);
  EXPECT_EQ(scalars::themed_alpha(glass(-1.0f), 200), 0);
}

TEST(ThemeScalars, TerminalBackgroundAndSurfaceAlpha) {
  ThemeDefinition t = glass();
  t.palette.terminal_background = rgb(0x102030);
  t.terminal_opacity = 0.0f;
  EXPECT_EQ(scalars::terminal_bg(t), (Color32{}));
  EXPECT_EQ(scalars::cli_surface_alpha(t), 0);
  t.terminal_opacity = 1.2f;
  EXPECT_EQ(scalars::terminal_bg(t), (Color32{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(scalars::cli_surface_alpha(t), 255);
  t.terminal_opacity = -0.5f;
  EXPECT_EQ(scalars::cli_surface_alpha(t), 0);
  ThemeDefinition s = solid();
  s.palette.terminal_background = rgb(0x102030);
  s.terminal_opacity = 0.0f;
  EXPECT_EQ(scalars::terminal_bg(s), (Color32{0x10, 0x20, 0x30, 255}));
}

TEST(ThemeScalars, TerminalContentAlphaHasAFloor) {
  ThemeDefinition t = glass();
  t.terminal_content_opacity = 0.0f;
  EXPECT_EQ(scalars::terminal_content_alpha(t), 20);
  t.terminal_content_opacity = 0.5f;
  EXPECT_EQ(scalars::terminal_content_alpha(t), 128);
  EXPECT_EQ(scalars::terminal_content_alpha(solid()), 255);
}

TEST(ThemeScalars, ConversationBackgroundFollowsTheOverride) {
  ThemeDefinition s = solid();
  s.palette.surface = rgb(0x406080);
  EXPECT_EQ(scalars::conversation_bg(s, 0), (Color32{}));
  EXPECT_EQ(scalars::conversation_bg(s, 150), (Color32{0x40, 0x60, 0x80, 255}));
  EXPECT_EQ(scalars::conversation_bg(s, ACP_SURFACE_OPACITY_UNSET), (Color32{0x40, 0x60, 0x80, 255}));
  EXPECT_EQ(scalars::conversation_bg(s, 50).a, 128);
  ThemeDefinition g = glass();
  g.palette.surface = rgb(0x406080);
  g.terminal_opacity = 0.5f;
  EXPECT_EQ(scalars::conversation_bg(g, ACP_SURFACE_OPACITY_UNSET).a, 128);
}

TEST(ThemeScalars, InputBackgroundOverrideEncoding) {
  EXPECT_EQ(scalars::input_bg_override(0), std::nullopt);
  EXPECT_EQ(scalars::input_bg_override(0xFFFFFFFFu), std::nullopt);
  // The presence bit with colour 0 is a fully transparent override.
  EXPECT_EQ(scalars::input_bg_override(std::uint64_t{1} << 32), std::optional<Color32>(Color32{}));
  EXPECT_EQ(scalars::input_bg_override(encode_input_bg(10, 20, 30, 255)), std::optional<Color32>(Color32{10, 20, 30, 255}));
  EXPECT_EQ(scalars::input_bg_override(encode_input_bg(200, 100, 50, 128)),
            std::optional<Color32>(Color32{100, 50, 25, 128}));
}

TEST(ThemeScalars, OverrideAtomicsReachTheReaders) {
  ACP_SURFACE_OPACITY.store(0, std::memory_order_release);
  EXPECT_EQ(conversation_bg(), (Color32{}));
  ACP_SURFACE_OPACITY.store(ACP_SURFACE_OPACITY_UNSET, std::memory_order_release);
  EXPECT_EQ(conversation_bg().a, cli_surface_alpha());
  ACP_INPUT_BG.store(encode_input_bg(1, 2, 3, 255), std::memory_order_release);
  EXPECT_EQ(conversation_input_bg_override(), std::optional<Color32>(Color32{1, 2, 3, 255}));
  ACP_INPUT_BG.store(0, std::memory_order_release);
  EXPECT_EQ(conversation_input_bg_override(), std::nullopt);
}

TEST(ThemeScalars, WorkspaceTitlebarAlpha) {
  ThemeDefinition t = glass(0.3f);
  t.frost = 0.5f;
  EXPECT_EQ(scalars::workspace_titlebar_alpha(t, 168), 108);
  t.frost = 0.0f;
  EXPECT_EQ(scalars::workspace_titlebar_alpha(t, 168), 216);
  t.frost = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(scalars::workspace_titlebar_alpha(t, 168), 216);
  EXPECT_EQ(scalars::workspace_titlebar_alpha(solid(), 168), 255);
}

TEST(ThemeScalars, ActiveThemeTintsAndNumbers) {
  ThemeDefinition t = solid();
  t.palette.accent = rgb(0xff0000);
  t.palette.accent_secondary = rgb(0x00ff00);
  t.palette.warning = rgb(0xffffff);
  t.role_tint = true;
  t.agent_gap = 6.0f;
  t.agent_bevel = 1.5f;
  set_active(t);
  EXPECT_TRUE(role_tint_enabled());
  EXPECT_EQ(role_tint_user(), (Color32{0, 42, 0, 42}));
  EXPECT_EQ(role_tint_assistant(), (Color32{20, 0, 0, 20}));
  EXPECT_EQ(terminal_search_hit(), (Color32{112, 112, 112, 112}));
  EXPECT_EQ(terminal_search_ruler(), (Color32{154, 154, 154, 154}));
  EXPECT_EQ(terminal_search_current(), (Color32{242, 242, 242, 242}));
  EXPECT_EQ(wendrix_gap(), 6.0f);
  EXPECT_EQ(agent_bevel_amount(), 1.5f);
  EXPECT_EQ(themed_alpha(10), 255);
  EXPECT_EQ(terminal_content_alpha(), 255);
}

TEST(ThemeScalars, PinnedAnimationTime) {
  using shotdump_animation_time::pin_from;
  struct Case {
    std::optional<std::string_view> text;
    std::optional<float> pin;
  };
  const Case cases[] = {
      {" 7201.5 ", 1.5f}, {"-1", 3599.0f}, {"0", 0.0f},          {"12.25", 12.25f},
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"soon", std::nullopt}, {"inf", std::nullopt},
      {"-inf", std::nullopt},       {"NaN", std::nullopt}, {"1.5s", std::nullopt}, {"0x10", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pin_from(c.text), c.pin) << (c.text ? std::string(*c.text) : "(absent)");
  }
}

TEST(ThemeScalars, LiveAnimationClockWrapsEachHour) {
  EXPECT_EQ(animation_time_at(1.5), 1.5f);
  EXPECT_EQ(animation_time_at(7201.5), 1.5f);
  EXPECT_EQ(animation_time_at(-1.0), 3599.0f);
}

}  // namespace
