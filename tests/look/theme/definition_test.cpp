#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "theme/custom_themes.hpp"
#include "theme/definition.hpp"
#include "theme/stored_form.hpp"
#include "look/theme/theme_support.hpp"

namespace {

using namespace theme;
using nlohmann::ordered_json;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ThemeDefinition read_ok(std::string_view text) {
  auto r = stored_form::read<ThemeDefinition>(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : ThemeDefinition{};
}

TEST(ThemeDefinition, MissingMembersTakeDefaultsButCuesReadSoft) {
  ThemeDefinition expected;
  expected.update_sound = ActivitySound::soft;
  expected.complete_sound = ActivitySound::soft;
  EXPECT_EQ(read_ok("{}"), expected);
  EXPECT_EQ(read_ok("[]"), expected);

  const ThemeDefinition x = read_ok(R"({"id":"x"})");
  EXPECT_EQ(x.id, "x");
  EXPECT_EQ(x.name, "Graphite Glass");
  EXPECT_EQ(x.palette, ThemePalette{});

  const ThemeDefinition nebula = read_ok(R"({"visualizer":"nebula","label":"ignored"})");
  EXPECT_EQ(nebula.visualizer, BackgroundVisualizer::nebula);
  EXPECT_EQ(nebula.visualizer_parameters, VisualizerParameters::for_visualizer(BackgroundVisualizer::aurora));
}

TEST(ThemeDefinition, OlderMaterialWordsReadAsGlass) {
  for (const char* word : {R"("frosted")", R"("transparent")", R"({"frosted":null})"}) {
    const ThemeDefinition t = read_ok(std::string(R"({"material":)") + word + "}");
    EXPECT_EQ(t.material, GlassMaterial::glass) << word;
    EXPECT_NE(stored_form::write_text(t).find(R"("material":"glass")"), std::string::npos);
  }
  EXPECT_EQ(read_ok(R"({"material":"solid"})").material, GlassMaterial::solid);
}

TEST(ThemeDefinition, WrittenFormKeepsTableOrderAndOmitsOnlyRecordingCues) {
  ThemeDefinition t;
  const ordered_json j = stored_form::write(t);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "id", "name", "palette", "material", "chrome_opacity", "frost", "frost_saturation",
      "terminal_opacity", "terminal_content_opacity", "role_tint", "visualizer",
      "visualizer_intensity", "visualizer_blur", "motion_speed", "audio_reactive",
      "audio_sensitivity", "audio_smoothing", "audio_affects_motion", "audio_affects_lighting",
      "audio_affects_colors", "audio_color_response_strength", "audio_color_pulse",
      "audio_color_pulse_strength", "working_sound", "update_sound", "complete_sound",
      "custom_working_sound", "custom_update_sound", "custom_complete_sound",
      "custom_record_start_sound", "custom_record_stop_sound", "background_media",
      "ocean_gerstner", "visualizer_parameters", "guide", "activity", "workspace_activity",
      "compose_wave", "agent_bevel", "agent_gap"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(j["custom_working_sound"].is_null());
  EXPECT_EQ(stored_form::write_text(t).substr(0, 56), R"({"id":"graphite-glass","name":"Graphite Glass","palette")");
  EXPECT_NE(stored_form::write_text(t).find(R"("chrome_opacity":0.8799999952316284)"), std::string::npos);

  t.record_start_sound = ActivitySound::whip;
  const ordered_json with_cue = stored_form::write(t);
  EXPECT_EQ(with_cue["record_start_sound"], "whip");
  EXPECT_FALSE(with_cue.contains("record_stop_sound"));

  auto back = stored_form::read_value<ThemeDefinition>(with_cue);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  EXPECT_EQ(stored_form::read_value<ThemeDefinition>(stored_form::write(ThemeDefinition{})).value(),
            ThemeDefinition{});
}

TEST(ThemeDefinition, MalformedRecordsFailWhole) {
  const char* bad[] = {
      R"({"id":"a","id":"b"})",
      R"({"frost":null})",
      R"({"frost":"1"})",
      R"({"id":5})",
      R"({"material":"plasma"})",
      R"({"working_sound":"bell"})",
      R"({"palette":{"background":{"r":1}}})",
      R"("graphite")",
  };
  for (const char* text : bad) EXPECT_FALSE(stored_form::read<ThemeDefinition>(text).has_value()) << text;
  // Forty-two values at most in the array form.
  ordered_json many = ordered_json::array();
  const ordered_json written = stored_form::write(ThemeDefinition{});
  for (const auto& v : written) many.push_back(v);
  many.insert(many.begin() + 29, nullptr);  // record_start_sound
  many.insert(many.begin() + 30, nullptr);  // record_stop_sound
  ASSERT_EQ(many.size(), 42u);
  EXPECT_TRUE(stored_form::read_value<ThemeDefinition>(many).has_value());
  many.push_back(1);
  EXPECT_FALSE(stored_form::read_value<ThemeDefinition>(many).has_value());

  // The strict list reader fails as a whole on one bad record.
  EXPECT_FALSE(stored_form::read<std::vector<ThemeDefinition>>(
                   R"([{"id":"a"},{"id":"b","chrome_opacity":"high"},{"id":"c"}])")
                   .has_value());
}

TEST(ThemeDefinition, EqualityComparesEveryField) {
  ThemeDefinition a;
  ThemeDefinition b;
  b.agent_gap = 0.5f;
  EXPECT_NE(a, b);
  a.frost = kNaN;
  b = a;
  EXPECT_NE(a, b);
  ThemeDefinition z;
  z.agent_gap = -0.0f;
  EXPECT_EQ(z, ThemeDefinition{});
  // Copies share nothing.
  ThemeDefinition c = ThemeDefinition{};
  ThemeDefinition d = c;
  d.activity.working.extra_effects.push_back(ActivityFx::glow);
  d.name += "!";
  EXPECT_EQ(c, ThemeDefinition{});
}

TEST(ThemeSanitizer, IdentityTexts) {
  struct Case {
    std::string id, name, want_id, want_name;
  };
  const std::string a80(80, 'a');
  const std::string accent79 = std::string(79, 'n') + "\xc3\xa9";  // 81 bytes, é across byte 80
  const Case cases[] = {
      {"   ", "", "custom-theme", "Untitled theme"},
      {" a ", "\t\n", " a ", "Untitled theme"},
      {"\xe2\x80\x83", "x", "custom-theme", "x"},  // an em space is white space
      {a80, std::string(100, 'b'), a80, std::string(80, 'b')},
      {"ok", accent79, "ok", std::string(79, 'n')},
  };
  for (const auto& c : cases) {
    ThemeDefinition t;
    t.id = c.id;
    t.name = c.name;
    const ThemeDefinition s = t.sanitized();
    EXPECT_EQ(s.id, c.want_id);
    EXPECT_EQ(s.name, c.want_name);
  }
}

TEST(ThemeSanitizer, NumbersClampAndNonFiniteFallBack) {
  struct Case {
    float ThemeDefinition::*field;
    float in;
    float want;
  };
  using T = ThemeDefinition;
  const Case cases[] = {
      {&T::chrome_opacity, 0.05f, 0.18f},  {&T::chrome_opacity, kNaN, 0.88f},
      {&T::chrome_opacity, kInf, 0.88f},   {&T::chrome_opacity, -kInf, 0.88f},
      {&T::frost, 1.5f, 1.0f},             {&T::frost, -0.5f, 0.0f},
      {&T::terminal_content_opacity, 0.01f, 0.08f},
      {&T::audio_sensitivity, 0.0f, 0.01f}, {&T::audio_sensitivity, 100.0f, 16.0f},
      {&T::motion_speed, 0.0f, 0.15f},     {&T::agent_gap, 30.0f, 24.0f},
      {&T::agent_gap, -5.0f, 0.0f},        {&T::agent_bevel, 3.0f, 2.5f},
      {&T::frost_saturation, kNaN, 1.8f},  {&T::terminal_opacity, kNaN, 0.9f},
      {&T::visualizer_blur, kInf, 0.0f},   {&T::audio_smoothing, kNaN, 0.68f},
      {&T::audio_color_pulse_strength, 9.0f, 2.5f}, {&T::agent_bevel, kNaN, 1.0f},
  };
  for (const auto& c : cases) {
    ThemeDefinition t;
    t.*(c.field) = c.in;
    EXPECT_EQ(t.sanitized().*(c.field), c.want) << c.in;
  }
}

TEST(ThemeSanitizer, NestedRecordsNamesAndLegacySwitch) {
  ThemeDefinition t;
  t.ocean_gerstner = true;
  t.visualizer = BackgroundVisualizer::ocean;
  EXPECT_EQ(t.sanitized().visualizer, BackgroundVisualizer::ocean_deep);
  EXPECT_FALSE(t.sanitized().ocean_gerstner);
  t.visualizer = BackgroundVisualizer::aurora;
  EXPECT_EQ(t.sanitized().visualizer, BackgroundVisualizer::aurora);
  EXPECT_FALSE(t.sanitized().ocean_gerstner);

  ThemeDefinition s;
  s.update_sound = ActivitySound::whip;
  s.custom_update_sound = CustomSound::unchecked("../x.wav");
  s.custom_working_sound = CustomSound::unchecked("chime.wav");
  s.background_media = BackgroundMedia{};
  s.background_media->file = CustomSound::unchecked("c:clip.mp4");
  ThemeDefinition out = s.sanitized();
  EXPECT_FALSE(out.custom_update_sound.has_value());
  EXPECT_EQ(out.update_sound, ActivitySound::whip);
  EXPECT_EQ(out.custom_working_sound->name(), "chime.wav");
  EXPECT_FALSE(out.background_media.has_value());

  s.background_media->file = CustomSound::unchecked("clip.mp4");
  s.background_media->opacity = 2.0f;
  EXPECT_EQ(s.sanitized().background_media->opacity, 1.0f);
  s.background_media->opacity = kNaN;
  EXPECT_EQ(s.sanitized().background_media->opacity, 0.7f);

  ThemeDefinition g;
  for (auto [in, want] : {std::pair{-1.0f, 0.0f}, {2.0f, 1.0f}, {kNaN, 0.5f}}) {
    g.guide.parameters.glow = in;
    EXPECT_EQ(g.sanitized().guide.parameters.glow, want);
  }

  ThemeDefinition w;
  w.workspace_activity.follow_agents = false;
  EXPECT_TRUE(w.sanitized().workspace_activity.follow_agents);
  w.workspace_activity.custom = ActivityTheme{};
  EXPECT_FALSE(w.sanitized().workspace_activity.follow_agents);

  EXPECT_EQ(ThemeDefinition{}.sanitized(), ThemeDefinition{});
}

// Random records, bad numbers included: sanitizing is idempotent, and a
// sanitized record survives the stored form unchanged.
TEST(ThemeSanitizer, SanitizedRecordsAreStableAndRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    ThemeDefinition t;
    theme_test::fill(t, rng);
    const ThemeDefinition once = t.sanitized();
    EXPECT_EQ(once.sanitized(), once);
    auto back = stored_form::read_value<ThemeDefinition>(stored_form::write(once));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, once);
  }
}

TEST(CustomThemes, OneBadEntryKeepsTheOthersAndSurvivesASave) {
  const ordered_json stored = ordered_json::parse(R"([
    {"id":"mine","name":"Mine"},
    {"id":"broken","frost":null},
    {"id":"second","agent_gap":3},
    {"id":"odd","material":"plasma"},
    {"id":"corvanthe"},
    {"id":"mine","name":"Duplicate"}
  ])");
  const CustomThemesRead read = read_custom_themes_keeping_unreadable(stored);
  ASSERT_EQ(read.themes.size(), 2u);
  EXPECT_EQ(read.themes[0].name, "Mine");
  EXPECT_EQ(read.themes[1].agent_gap, 3.0f);
  ASSERT_EQ(read.unreadable.size(), 2u);
  EXPECT_EQ(read.errors.size(), 2u);

  // Saving writes the good themes and keeps the unreadable ones as they were.
  const ordered_json saved = write_custom_themes(read.themes, read.unreadable);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[2], stored[1]);
  EXPECT_EQ(saved[3], stored[3]);
  const CustomThemesRead again = read_custom_themes_keeping_unreadable(saved);
  EXPECT_EQ(again.themes, read.themes);
  EXPECT_EQ(again.unreadable, read.unreadable);

  // Not a list at all: nothing readable, but nothing thrown away either.
  const CustomThemesRead odd = read_custom_themes_keeping_unreadable(ordered_json{{"id", "x"}});
  EXPECT_TRUE(odd.themes.empty());
  EXPECT_EQ(write_custom_themes({}, odd.unreadable)[0]["id"], "x");
}

TEST(CustomThemes, NonFiniteNumbersNeverReachTheStoredList) {
  ThemeDefinition t;
  t.id = "nan";
  t.chrome_opacity = kNaN;
  t.frost = kInf;
  t.guide.parameters.glow = kNaN;
  const ordered_json saved = write_custom_themes({t}, {});
  EXPECT_EQ(saved[0]["chrome_opacity"].get<double>(), static_cast<double>(0.88f));
  const CustomThemesRead read = read_custom_themes_keeping_unreadable(saved);
  ASSERT_EQ(read.themes.size(), 1u);
  EXPECT_TRUE(read.unreadable.empty());
  EXPECT_EQ(read.themes[0].frost, 1.0f);
  EXPECT_EQ(read.themes[0].guide.parameters.glow, 0.5f);

  // Numbers too large for 32 bits read as infinities and are repaired.
  const CustomThemesRead big =
      read_custom_themes_keeping_unreadable(ordered_json::parse(R"([{"id":"big","agent_gap":1e300}])"));
  ASSERT_EQ(big.themes.size(), 1u);
  EXPECT_EQ(big.themes[0].agent_gap, 0.0f);
}

TEST(CustomThemes, OlderThemesAreUpgradedOnLoad) {
  const ordered_json stored = ordered_json::parse(R"([
    {"id":"old","material":"transparent","visualizer":"flame",
     "palette":{"text":{"r":10,"g":20,"b":30}}},
    {"id":"frosty","material":"frosted","chrome_opacity":0.5},
    {"id":"plain","chrome_opacity":0.5},
    {"id":"set","chrome_opacity":0.5,"frost":0.25}
  ])");
  const CustomThemesRead read = read_custom_themes_keeping_unreadable(stored);
  ASSERT_EQ(read.themes.size(), 4u);
  const ThemeDefinition& old = read.themes[0];
  EXPECT_EQ(old.palette.terminal_foreground, (ThemeColor{10, 20, 30}));
  EXPECT_EQ(old.visualizer_parameters, VisualizerParameters::for_visualizer(BackgroundVisualizer::flame));
  EXPECT_EQ(old.frost, 0.0f);
  EXPECT_EQ(old.material, GlassMaterial::glass);
  EXPECT_EQ(read.themes[1].frost, 1.0f);
  // Frosted or without a material: frost on and the chrome as it was drawn.
  EXPECT_FLOAT_EQ(read.themes[1].chrome_opacity, 0.5f * 0.24f + 0.76f);
  EXPECT_FLOAT_EQ(read.themes[2].chrome_opacity, 0.5f * 0.24f + 0.76f);
  EXPECT_EQ(read.themes[2].frost, 1.0f);
  // A theme that stores its frost is left alone.
  EXPECT_FLOAT_EQ(read.themes[3].chrome_opacity, 0.5f);
  EXPECT_EQ(read.themes[3].frost, 0.25f);
}

}  // namespace
