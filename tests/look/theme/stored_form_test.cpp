#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/stored_form.hpp"
#include "theme/visualizer.hpp"

namespace {

using namespace theme;
using nlohmann::ordered_json;

std::string fixture_text(const std::string& name) {
  std::string s = test_support::read_file(test_support::source_dir() / "tests/fixtures/theme" / name);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The whole default activity theme, floats printed as their single-precision
// value widened to double precision.
TEST(StoredForm, DefaultActivityThemeMatchesGolden) {
  EXPECT_EQ(stored_form::write_text(ActivityTheme{}, sjson::Style::Pretty),
            fixture_text("default_activity_theme.json"));
  const auto back = stored_form::read<ActivityTheme>(fixture_text("default_activity_theme.json"));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, ActivityTheme{});
}

TEST(StoredForm, FloatsAreWrittenWidened) {
  EXPECT_EQ(stored_form::write_text(GuideVisualParameters{}).substr(0, 29), R"({"energy":0.7400000095367432,)");
  EXPECT_EQ(stored_form::write_text(TraceFxParams{}),
            R"({"thickness":0.5,"brightness":1.0,"speed":1.0,"length":0.2199999988079071,"count":1.0})");
}

TEST(StoredForm, OptionalMembersAndShortForms) {
  ActivityModeStyle s;
  EXPECT_EQ(stored_form::write_text(s), R"({"effect":"glow","color":null})");
  s.extra_effects = {ActivityFx::sphere_pulse};
  s.color = ThemeColor{1, 2, 3};
  EXPECT_EQ(stored_form::write_text(s),
            R"({"effect":"glow","extra_effects":["sphere-pulse"],"color":{"r":1,"g":2,"b":3}})");
  EXPECT_EQ(stored_form::write_text(GuideTheme{}),
            R"({"style":"singularity","parameters":{"energy":0.7400000095367432,)"
            R"("turbulence":0.5799999833106995,"glow":0.8199999928474426,"orb_scale":0.6200000047683716,)"
            R"("particle_density":0.550000011920929,"depth":0.7200000286102295,"motion":0.5},)"
            R"("color_overrides":{"primary":null,"secondary":null,"highlight":null},)"
            R"("palette_mode":"classic"})");
  EXPECT_EQ(stored_form::write_text(WorkspaceActivityTheme{}),
            R"({"follow_agents":true,"scale":0.5,"custom":null})");
  EXPECT_EQ(stored_form::write_text(AuroraFxParams{}),
            R"({"thickness":1.0,"brightness":1.0,"speed":1.0,"spread":0.6200000047683716})");
}

TEST(StoredForm, NonFiniteNumbersAreWrittenAsTheirFallback) {
  TraceFxParams t;
  t.thickness = std::nanf("");
  t.count = std::numeric_limits<float>::infinity();
  const ordered_json j = stored_form::write(t);
  EXPECT_EQ(j["thickness"].get<double>(), 0.5);
  EXPECT_EQ(j["count"].get<double>(), 1.0);
  VisualizerParameters v;
  v.glow = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(stored_form::write(v)["glow"].get<double>(), 0.5);
}

}  // namespace
