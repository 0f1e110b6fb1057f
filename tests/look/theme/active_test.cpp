#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio_reactive.hpp"
#include "theme/active.hpp"
#include "theme/builtin.hpp"
#include "theme/companion_snapshot.hpp"

// Each test runs in its own process (ctest), so the active theme starts
// fresh; the first test needs that.
namespace {

using namespace theme;
namespace tb = core::companion::theme_bridge;

Color32 c32(std::uint32_t hex) { return opaque(rgb(hex)); }

ThemeDefinition builtin(std::string_view id) {
  for (auto& t : builtin_themes()) {
    if (t.id == id) return t;
  }
  return {};
}

tb::Rgb rgb3(std::uint32_t hex) {
  const ThemeColor c = rgb(hex);
  return tb::Rgb{c.r, c.g, c.b};
}

TEST(ActiveTheme, BeforeAnyPublishItIsTheDefaultTheme) {
  ASSERT_EQ(THEME_REVISION.load(), 0u) << "needs a fresh process";
  const RuntimePalette p = palette();
  EXPECT_EQ(p.background, c32(0x05070b));
  EXPECT_EQ(p.panel, c32(0x0e1119));
  EXPECT_EQ(p.inset, c32(0x06090d));
  EXPECT_EQ(p.terminal_background, c32(0x070a0e));
  for (const Color32& c : p.terminal_ansi) EXPECT_EQ(c.a, 255);
  EXPECT_EQ(p.text.a, 255);
  EXPECT_EQ(active_theme(), ThemeDefinition{}.sanitized());
  EXPECT_EQ(active_theme().terminal_opacity, 0.9f);
  EXPECT_EQ(THEME_REVISION.load(), 0u);
}

TEST(ActiveTheme, RuntimePaletteBlends) {
  ThemeDefinition t;
  t.palette.background_top = rgb(0x000000);
  t.palette.surface = rgb(0x646464);
  t.palette.background = rgb(0x000032);
  t.palette.terminal_background = rgb(0x64ff33);
  const RuntimePalette p = RuntimePalette::from_definition(t);
  EXPECT_EQ(p.panel, c32(0x242424));
  EXPECT_EQ(p.inset, c32(0x3e9e33));
  EXPECT_EQ(p.background, c32(0x000032));
}

TEST(ActiveTheme, EveryPublishCountsAndIsSanitized) {
  const std::uint64_t r0 = THEME_REVISION.load();
  ThemeDefinition t = builtin("corvanthe");
  t.chrome_opacity = 5.0f;
  set_active(t);
  EXPECT_EQ(THEME_REVISION.load(), r0 + 1);
  EXPECT_EQ(active_theme(), t.sanitized());
  EXPECT_EQ(active_theme().chrome_opacity, 1.0f);
  EXPECT_EQ(palette(), RuntimePalette::from_definition(t));
  set_active(t);
  EXPECT_EQ(THEME_REVISION.load(), r0 + 2);

  // Performance mode on and off republishes the source, sanitized again.
  set_performance_mode(PerformanceAppearance::dark);
  EXPECT_EQ(THEME_REVISION.load(), r0 + 3);
  set_performance_mode(std::nullopt);
  EXPECT_EQ(THEME_REVISION.load(), r0 + 4);
  EXPECT_EQ(active_theme(), t.sanitized());
}

TEST(ActiveTheme, PerformanceModeSubstitutesAPlainThemeKeepingSounds) {
  set_performance_mode(PerformanceAppearance::dark);  // before any publish: only stored
  EXPECT_EQ(THEME_REVISION.load(), 0u);
  ThemeDefinition t = builtin("campfire");
  t.audio_reactive = true;
  t.audio_color_pulse = AudioColorPulse::primary_accent;
  t.working_sound = ActivitySound::whip;
  t.record_stop_sound = ActivitySound::tide;
  t.custom_update_sound = CustomSound::unchecked("ping.wav");
  t.custom_complete_sound = CustomSound::unchecked("../escape.wav");
  set_active(t);
  EXPECT_EQ(THEME_REVISION.load(), 1u);
  const ThemeDefinition a = active_theme();
  EXPECT_EQ(a.id, "default-terminals-dark");
  EXPECT_EQ(a.material, GlassMaterial::solid);
  EXPECT_EQ(a.frost, 0.0f);
  EXPECT_EQ(a.visualizer, BackgroundVisualizer::none);
  EXPECT_FALSE(a.background_media.has_value());
  EXPECT_FALSE(a.audio_reactive);
  EXPECT_EQ(a.audio_color_pulse, AudioColorPulse::off);
  for (const auto* s : {&a.activity.idle, &a.activity.working, &a.activity.needs_response,
                        &a.activity.complete, &a.activity.supervising}) {
    EXPECT_EQ(s->effect, ActivityFx::none);
    EXPECT_TRUE(s->extra_effects.empty());
  }
  EXPECT_EQ(a.working_sound, ActivitySound::whip);
  EXPECT_EQ(a.update_sound, ActivitySound::ember);
  EXPECT_EQ(a.record_stop_sound, ActivitySound::tide);
  EXPECT_EQ(a.custom_update_sound->name(), "ping.wav");
  EXPECT_FALSE(a.custom_complete_sound.has_value());  // sanitized away
  EXPECT_FALSE(audio_reactive::enabled());

  set_performance_mode(PerformanceAppearance::dark);  // unchanged: nothing happens
  EXPECT_EQ(THEME_REVISION.load(), 1u);
  set_performance_mode(PerformanceAppearance::light);
  EXPECT_EQ(THEME_REVISION.load(), 2u);
  EXPECT_EQ(active_theme().id, "default-terminals-light");

  // Off again: the user's theme, whose audio reaction now switches the
  // analyser on.
  set_performance_mode(std::nullopt);
  EXPECT_EQ(THEME_REVISION.load(), 3u);
  EXPECT_EQ(active_theme().id, "campfire");
  EXPECT_TRUE(audio_reactive::enabled());
  EXPECT_EQ(audio_reactive::status(), "Connecting to the default playback device");
  t.audio_reactive = false;
  set_active(t);
  EXPECT_FALSE(audio_reactive::enabled());
  EXPECT_EQ(audio_reactive::status(), "Audio response is off");
  EXPECT_EQ(audio_reactive::analyser_starts(), 1);
}

// Readers on several threads while one thread publishes two very different
// themes: every copy is wholly one theme or the other.
TEST(ActiveTheme, ReadersNeverSeeATornThemeOrPalette) {
  const ThemeDefinition a = builtin("default-terminals-dark").sanitized();
  const ThemeDefinition b = builtin("default-terminals-light").sanitized();
  const RuntimePalette pa = RuntimePalette::from_definition(a);
  const RuntimePalette pb = RuntimePalette::from_definition(b);
  set_active(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        if (r == 0) {
          const ThemeDefinition t = active_theme();
          if (!(t == a) && !(t == b)) ++torn;
        } else {
          const RuntimePalette p = palette();
          if (!(p == pa) && !(p == pb)) ++torn;
          const std::uint8_t alpha = cli_surface_alpha();
          if (alpha != 230) ++torn;  // both themes: glass, terminal opacity 0.9
        }
        ++reads;
      }
    });
  }
  // Publish until the readers have read plenty while publishes were going on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int publishes = 0;
  while ((publishes < 200 || reads.load() < 2000) && std::chrono::steady_clock::now() < deadline) {
    set_active(publishes % 2 == 0 ? b : a);
    ++publishes;
  }
  if (publishes % 2 == 1) set_active(a);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(reads.load(), 2000);
  EXPECT_EQ(active_theme(), a);
}

TEST(CompanionSnapshot, GraphiteGlass) {
  set_active(builtin("graphite-glass"));
  const tb::CompanionTheme s = companion_snapshot();
  EXPECT_EQ(s.id, "graphite-glass");
  EXPECT_EQ(s.revision, THEME_REVISION.load());
  EXPECT_EQ(s.plane_alpha, 139);
  EXPECT_EQ(s.topbar_alpha, 185);
  EXPECT_EQ(s.sidebar_alpha, 204);
  EXPECT_EQ(s.card_alpha, 201);
  EXPECT_EQ(s.input_alpha, 148);
  EXPECT_EQ(s.terminal_alpha, 20);
  EXPECT_EQ(s.material, tb::kMaterialFrosted);
  EXPECT_FALSE(s.light);
  EXPECT_EQ(s.bevel, 1.4f);
  EXPECT_EQ(s.panel, rgb3(0x0e1119));
  EXPECT_EQ(s.inset, rgb3(0x06090d));
  EXPECT_EQ(s.working_tint, rgb3(0xffc468));
  EXPECT_EQ(s.attention_tint, rgb3(0xff7f92));
  EXPECT_EQ(s.completed_tint, rgb3(0x63e6ad));
  EXPECT_EQ(s.waiting_tint, rgb3(0x5fd6ea));
  EXPECT_EQ(s.offline_tint, rgb3(0x697386));
  EXPECT_EQ(s.ansi[0], rgb3(0x0f1319));
  EXPECT_EQ(s.ansi[15], rgb3(0xf5f7fb));
  EXPECT_EQ(companion_snapshot(), s);  // no publish in between
  set_active(builtin("graphite-glass"));
  EXPECT_EQ(companion_snapshot().revision, s.revision + 1);
}

TEST(CompanionSnapshot, LightTransparentAndSolidThemes) {
  set_active(builtin("default-terminals-light"));
  tb::CompanionTheme s = companion_snapshot();
  EXPECT_TRUE(s.light);
  EXPECT_EQ(s.material, tb::kMaterialFrosted);
  EXPECT_EQ(s.terminal_alpha, 230);
  EXPECT_EQ(s.input_alpha, 158);

  set_active(builtin("emerald-stream"));
  s = companion_snapshot();
  EXPECT_EQ(s.material, tb::kMaterialTransparent);
  EXPECT_EQ(s.plane_alpha, 107);
  EXPECT_EQ(s.topbar_alpha, 143);

  ThemeDefinition solid = builtin("wildfire");
  solid.material = GlassMaterial::solid;
  solid.chrome_opacity = 0.3f;
  solid.activity.working.color = rgb(0x112233);
  solid.activity.complete.color = rgb(0x445566);
  set_active(solid);
  s = companion_snapshot();
  EXPECT_EQ(s.material, tb::kMaterialSolid);
  for (std::uint8_t a : {s.plane_alpha, s.topbar_alpha, s.sidebar_alpha, s.card_alpha, s.input_alpha,
                         s.terminal_alpha}) {
    EXPECT_EQ(a, 255);
  }
  EXPECT_EQ(s.working_tint, rgb3(0x112233));
  EXPECT_EQ(s.completed_tint, rgb3(0x445566));
  EXPECT_EQ(s.attention_tint, rgb3(0xff5c4a));
  EXPECT_EQ(s.offline_tint, rgb3(0x94664c));
}

TEST(CompanionSnapshot, UnmultipliesTranslucentColours) {
  EXPECT_EQ(unmultiply(Color32{10, 20, 30, 255}), (tb::Rgb{10, 20, 30}));
  EXPECT_EQ(unmultiply(Color32{10, 20, 30, 0}), (tb::Rgb{10, 20, 30}));
  EXPECT_EQ(unmultiply(Color32{64, 128, 127, 128}), (tb::Rgb{128, 255, 253}));
}

}  // namespace

#include <nlohmann/json.hpp>

#include "theme/stored_form.hpp"

namespace {

TEST(PerformanceMode, StoredForm) {
  using theme::PerformanceAppearance;
  using Mode = std::optional<PerformanceAppearance>;
  EXPECT_EQ(theme::stored_form::read<Mode>("null").value(), std::nullopt);
  EXPECT_EQ(theme::stored_form::read<Mode>(R"("dark")").value(), PerformanceAppearance::dark);
  EXPECT_EQ(theme::stored_form::read<Mode>(R"({"light":null})").value(), PerformanceAppearance::light);
  EXPECT_EQ(theme::stored_form::write_text(Mode{PerformanceAppearance::light}), R"("light")");
  EXPECT_EQ(theme::stored_form::write_text(Mode{}), "null");
  for (const char* bad : {R"("dim")", R"({})", R"({"dark":null,"light":null})", "3"}) {
    EXPECT_FALSE(theme::stored_form::read<Mode>(bad).has_value()) << bad;
  }
  const auto err = theme::stored_form::read<Mode>(R"("dim")").error().text();
  EXPECT_NE(err.find("`dark`"), std::string::npos) << err;
}

}  // namespace
