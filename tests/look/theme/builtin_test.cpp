#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "theme/builtin.hpp"
#include "theme/stored_form.hpp"

namespace {

using namespace theme;

const ThemeDefinition& find(const std::vector<ThemeDefinition>& list, std::string_view id) {
  for (const auto& t : list) {
    if (t.id == id) return t;
  }
  ADD_FAILURE() << "no theme " << id;
  return list.front();
}

// The whole set, as stored: any change to a built-in theme shows here.
TEST(BuiltinThemes, MatchGoldenAndSanitizeToThemselves) {
  const auto list = builtin_themes();
  std::string golden = test_support::read_file(test_support::source_dir() / "tests/fixtures/theme/builtin_themes.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(stored_form::write_text(list, sjson::Style::Pretty), golden);
  for (const auto& t : list) EXPECT_EQ(t.sanitized(), t) << t.id;
  auto back = stored_form::read<std::vector<ThemeDefinition>>(golden);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, list);
}

TEST(BuiltinThemes, OrderIdsAndNames) {
  const auto list = builtin_themes();
  const std::vector<std::string> ids = {
      "graphite-glass", "corvanthe",      "emerald-stream", "arctic-haze",
      "violet-spectrum", "oceanic-depths", "neon-afterglow", "copper-circuit",
      "wildfire",       "campfire",       "night-sky",      "open-ocean",
      "default-terminals-dark", "default-terminals-light"};
  ASSERT_EQ(list.size(), ids.size());
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_TRUE(is_builtin_id(ids[i]));
    distinct.insert(list[i].id);
  }
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_FALSE(is_builtin_id("mine"));
  EXPECT_EQ(find(list, "oceanic-depths").name, "Deep Ocean");
}

TEST(BuiltinThemes, TerminalColoursAreDerived) {
  for (const auto& t : builtin_themes()) {
    ThemePalette p = t.palette;
    p.derive_terminal_palette();
    EXPECT_EQ(p, t.palette) << t.id;
  }
  const ThemeDefinition g = builtin_themes().front();
  EXPECT_EQ(g.palette.terminal_selection_background, rgb(0x3d5582));
  EXPECT_EQ(g.palette.terminal_ansi[9], rgb(0xfd9cab));
  EXPECT_EQ(g.palette, ThemePalette{});
}

TEST(BuiltinThemes, GraphiteDiffersFromTheDefaultThemeOnlyWhereListed) {
  ThemeDefinition g = builtin_themes().front();
  EXPECT_EQ(g.terminal_opacity, 0.08f);
  EXPECT_EQ(g.agent_bevel, 1.4f);
  EXPECT_EQ(g.activity.trace.count, 2.0f);
  EXPECT_EQ(g.activity.complete.effect, ActivityFx::shimmer);
  for (const auto* s : {&g.activity.working, &g.activity.needs_response, &g.activity.complete,
                        &g.activity.supervising}) {
    EXPECT_EQ(s->extra_effects, std::vector<ActivityFx>{ActivityFx::sphere_pulse});
  }
  EXPECT_TRUE(g.activity.idle.extra_effects.empty());
  const ThemeDefinition d;
  EXPECT_NE(g, d);
  g.terminal_opacity = d.terminal_opacity;
  g.agent_bevel = d.agent_bevel;
  g.activity = d.activity;
  EXPECT_EQ(g, d);
}

TEST(BuiltinThemes, MediaPlainThemesAndSwitches) {
  const auto list = builtin_themes();
  for (const auto& t : list) {
    if (t.id == "campfire") {
      ASSERT_TRUE(t.background_media.has_value());
      EXPECT_EQ(t.background_media->file.name(), "builtin-campfire.mp4");
      EXPECT_EQ(t.background_media->opacity, 0.62f);
      EXPECT_TRUE(t.background_media->play);
      EXPECT_EQ(t.background_media->fit, MediaFit::cover);
    } else {
      EXPECT_FALSE(t.background_media.has_value()) << t.id;
    }
    const auto& sw = t.visualizer_parameters.switches;
    EXPECT_EQ(sw.one && sw.two && sw.three && sw.four, t.id == "corvanthe") << t.id;
    EXPECT_EQ(t.visualizer_parameters, VisualizerParameters::for_visualizer(t.visualizer));
    EXPECT_FALSE(t.audio_reactive);
    EXPECT_EQ(t.material, GlassMaterial::glass);
    for (const auto* s : {&t.activity.idle, &t.activity.working, &t.activity.needs_response,
                          &t.activity.complete, &t.activity.supervising}) {
      EXPECT_FALSE(s->color.has_value());
    }
  }
  for (std::string_view id : {"default-terminals-dark", "default-terminals-light"}) {
    const ThemeDefinition& t = find(list, id);
    EXPECT_EQ(t.visualizer, BackgroundVisualizer::none);
    EXPECT_EQ(t.terminal_opacity, 0.9f);
    EXPECT_EQ(t.working_sound, ActivitySound::soft);
    EXPECT_EQ(t.update_sound, ActivitySound::soft);
    EXPECT_EQ(t.complete_sound, ActivitySound::soft);
    EXPECT_EQ(t.activity, ActivityTheme{});
  }
  const ThemeDefinition& neon = find(list, "neon-afterglow");
  EXPECT_EQ(neon.audio_color_pulse, AudioColorPulse::frequency_blend);
  EXPECT_EQ(neon.activity.working.effect, ActivityFx::electric);
  ActivityTheme plain = neon.activity;
  plain.idle.effect = ActivityFx::glow;
  plain.working.effect = ActivityFx::trace;
  plain.needs_response.effect = ActivityFx::motes;
  plain.complete.effect = ActivityFx::sphere_pulse;
  plain.supervising.effect = ActivityFx::pulse_inner;
  EXPECT_EQ(plain, ActivityTheme{});
}

TEST(BuiltinThemes, CallsShareNothing) {
  auto a = builtin_themes();
  const auto b = builtin_themes();
  EXPECT_EQ(a, b);
  a[0].name = "changed";
  a[0].activity.working.extra_effects.clear();
  EXPECT_EQ(b, builtin_themes());
}

TEST(CampfireVideo, WrittenWhenMissingOrOfAnotherSizeOnly) {
  const auto video = campfire_video();
  ASSERT_GT(video.size(), 1000u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(video.data()) + 4, 4), "ftyp");
  const auto dir = test_support::data_root() / "backgrounds";
  const auto file = dir / "builtin-campfire.mp4";

  install_campfire_video(dir);  // folder created with its parents
  ASSERT_EQ(std::filesystem::file_size(file), video.size());
  EXPECT_FALSE(std::filesystem::exists(dir / "builtin-campfire.mp4.part"));

  test_support::write_file(file, "short");
  install_campfire_video(dir);
  EXPECT_EQ(test_support::read_file(file),
            std::string(reinterpret_cast<const char*>(video.data()), video.size()));

  // The right size is never rewritten, whatever the bytes.
  test_support::write_file(file, std::string(video.size(), 'x'));
  install_campfire_video(dir);
  EXPECT_EQ(test_support::read_file(file), std::string(video.size(), 'x'));

  // A folder that cannot be created: nothing is written, nothing thrown.
  test_support::write_file(test_support::sandbox() / "plain-file", "x");
  install_campfire_video(test_support::sandbox() / "plain-file" / "backgrounds");
  EXPECT_FALSE(std::filesystem::exists(test_support::sandbox() / "plain-file" / "backgrounds"));
}

}  // namespace
