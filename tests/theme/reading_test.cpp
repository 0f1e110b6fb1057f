#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/stored_form.hpp"
#include "theme/visualizer.hpp"
#include "theme_support.hpp"

namespace {

using namespace theme;
namespace sf = theme::stored_form;

constexpr float kInf = std::numeric_limits<float>::infinity();

// One reading case: the text, and either a check of what it reads as or a
// piece of the error it must fail with.
template <class T>
struct Case {
  const char* text;
  std::function<void(const T&)> check;  // empty: must fail
  const char* error = "";
};

template <class T>
void run(const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = sf::read<T>(c.text);
    if (c.check) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      c.check(*r);
      // The same value parsed first reads the same way.
      const auto v = sf::read_value<T>(nlohmann::ordered_json::parse(c.text));
      ASSERT_TRUE(v.has_value()) << v.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << "read although it should not";
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(Reading, EffectParameterRecords) {
  run<ActivityTheme>({
      {R"({"trace":{}})", [](const ActivityTheme& a) { EXPECT_EQ(a.trace, TraceFxParams{}); }},
      {R"({"trace":{}})", [](const ActivityTheme& a) { EXPECT_EQ(a.trace.thickness, 0.5f); }},
      {R"({"sphere":{}})", [](const ActivityTheme& a) { EXPECT_EQ(a.sphere.origin_y, 0.14f); }},
      {R"({"pulse":[1.2,0.8]})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.pulse.size, 1.2f);
         EXPECT_EQ(a.pulse.brightness, 0.8f);
         EXPECT_EQ(a.pulse.speed, 1.0f);
       }},
      {R"({"pulse":[1,2,3,4]})", nullptr, "trailing characters"},
      {R"({"neon":[2]})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.neon.thickness, 2.0f);
         EXPECT_EQ(a.neon.speed, 1.0f);
       }},
      {R"({"neon":[1,1,1,1]})", nullptr, "trailing characters"},
      {R"({"rotate":{"speed":2}})", [](const ActivityTheme& a) { EXPECT_EQ(a.rotate.speed, 2.0f); }},
      {R"({"sphere":{"origin_y":1e39}})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.sphere.origin_y, kInf);
         EXPECT_EQ(a.sanitized().sphere.origin_y, 0.14f);
       }},
      {R"({"tide":{"speed":1e300}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().tide.speed, 1.0f); }},
      {R"({"tide":{"speed":1e30}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().tide.speed, 3.0f); }},
      {R"({"trace":{"count":2.5}})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.trace.count, 2.5f);
         EXPECT_EQ(a.sanitized().trace.count, 3.0f);
       }},
      {R"({"dash":{"density":-40}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().dash.density, 6.0f); }},
      {R"({"metal":{"preset":"gold"}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.metal.preset, MetalPreset::gold); }},
      {R"({"metal":{"preset":{"gold":null}}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.metal.preset, MetalPreset::gold); }},
      {R"({"metal":{"preset":"Gold"}})", nullptr, "unknown variant `Gold`"},
      {R"({"metal":{"preset":{"gold":null,"silver":null}}})", nullptr, ""},
      {R"({"motes":{"shape":"star"}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.motes.shape, MoteShape::star); }},
      {R"({"motes":{"shape":{"star":null}}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.motes.shape, MoteShape::star); }},
      {R"({"motes":{}})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.motes.shape, MoteShape::sphere);
         EXPECT_EQ(a.motes.falloff, 2.0f);
         EXPECT_EQ(a.motes.wobble, 0.55f);
       }},
      {R"({"motes":{"shape":"Star"}})", nullptr, "unknown variant `Star`"},
      {R"({"motes":{"shape":"circle"}})", nullptr, "unknown variant `circle`"},
      {R"({"motes":{"shape":3}})", nullptr, "expected value"},
      {R"({"motes":{"shape":{"star":null,"square":null}}})", nullptr, ""},
      {R"({"rotate":{"color":"red","Thickness":7}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.rotate, RotateFxParams{}); }},
      {R"({"scan":{"brightness":null}})", nullptr, "invalid type: null, expected f32"},
      {R"({"scan":{"speed":"2"}})", nullptr, "invalid type: string \"2\", expected f32"},
      {R"({"scan":{"speed":true}})", nullptr, "invalid type"},
      {R"({"scan":{"speed":1,"speed":2}})", nullptr, "duplicate field `speed`"},
      {R"({"scan":3})", nullptr, "invalid type"},
      {R"({"scan":"x"})", nullptr, "invalid type"},
      {R"({"scan":null})", nullptr, "invalid type"},
  });
}

TEST(Reading, ActivityThemeStatesAndEffects) {
  run<ActivityTheme>({
      {R"({})", [](const ActivityTheme& a) { EXPECT_EQ(a, ActivityTheme{}); }},
      {R"({"working":{}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.working.effect, ActivityFx::glow); }},
      {R"({"idle":{"effect":"trace"}})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.idle.effect, ActivityFx::trace);
         EXPECT_EQ(a.working.effect, ActivityFx::trace);
       }},
      {R"({"idle":{"effect":{"glow":null}}})",
       [](const ActivityTheme& a) { EXPECT_EQ(a.idle.effect, ActivityFx::glow); }},
      {R"({"idle":{"effect":{"glow":null,"dash":null}}})", nullptr, ""},
      {R"({"idle":{"effect":{}}})", nullptr, ""},
      {R"({"idle":{"effect":"Glow"}})", nullptr,
       "unknown variant `Glow`, expected one of `none`, `glow`, `sphere-pulse`, `pulse-inner`, "
       "`rotate`, `metal`, `electric`, `dash`, `trace`, `shimmer`, `flame`, `aurora`, `scan`, "
       "`neon`, `prism`, `ripple`, `ember`, `starlight`, `tide`, `motes`"},
      {R"({"idle":{"effect":"pulse_inner"}})", nullptr, "unknown variant"},
      {R"({"idle":{"extra_effects":["glow","bogus"]}})", nullptr, "unknown variant `bogus`"},
      {R"({"idle":{"color":null}})", [](const ActivityTheme& a) { EXPECT_FALSE(a.idle.color); }},
      {R"({"idle":["rotate",["metal","dash"],[1,2,3]]})",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.idle.effect, ActivityFx::rotate);
         EXPECT_EQ(a.idle.extra_effects, (std::vector<ActivityFx>{ActivityFx::metal, ActivityFx::dash}));
         EXPECT_EQ(a.idle.color, (ThemeColor{1, 2, 3}));
       }},
      {R"({"idle":["rotate",[],null,1]})", nullptr, "trailing characters"},
      {R"({"synced":false})", [](const ActivityTheme& a) { EXPECT_FALSE(a.synced); }},
      {R"({"synced":0})", nullptr, "expected a boolean"},
      {R"({"idle":{},"idle":{}})", nullptr, "duplicate field `idle`"},
      {R"([{"effect":"none"},{"effect":"neon"}])",
       [](const ActivityTheme& a) {
         EXPECT_EQ(a.idle.effect, ActivityFx::none);
         EXPECT_EQ(a.working.effect, ActivityFx::neon);
         EXPECT_EQ(a.complete.effect, ActivityFx::sphere_pulse);
       }},
      {"true", nullptr, "invalid type: boolean `true`, expected struct ActivityTheme"},
  });
  run<WorkspaceActivityTheme>({
      {R"({})", [](const WorkspaceActivityTheme& w) { EXPECT_EQ(w, WorkspaceActivityTheme{}); }},
      {R"({"follow_agents":false,"custom":null})",
       [](const WorkspaceActivityTheme& w) {
         EXPECT_FALSE(w.follow_agents);
         EXPECT_TRUE(w.sanitized().follow_agents);
       }},
      {R"({"scale":2})", [](const WorkspaceActivityTheme& w) { EXPECT_EQ(w.sanitized().scale, 1.0f); }},
      {R"({"scale":1e40})", [](const WorkspaceActivityTheme& w) { EXPECT_EQ(w.scale, kInf); }},
      {R"([false,0.3,{"working":{}}])",
       [](const WorkspaceActivityTheme& w) {
         EXPECT_FALSE(w.follow_agents);
         EXPECT_EQ(w.scale, 0.3f);
         ASSERT_TRUE(w.custom);
         EXPECT_EQ(w.custom->working.effect, ActivityFx::glow);
         EXPECT_EQ(w.custom->idle.effect, ActivityFx::glow);
         EXPECT_EQ(w.custom->needs_response.effect, ActivityFx::motes);
       }},
      {R"([true,0.5,null,1])", nullptr, "trailing characters"},
      {R"({"scale":null})", nullptr, "invalid type: null"},
  });
}

TEST(Reading, VisualizerRecords) {
  const VisualizerParameters aurora = VisualizerParameters::for_visualizer(BackgroundVisualizer::aurora);
  run<VisualizerParameters>({
      {R"({})", [&](const VisualizerParameters& v) { EXPECT_EQ(v, aurora); }},
      {R"({"density":2})",
       [&](const VisualizerParameters& v) {
         EXPECT_EQ(v.density, 2.0f);
         EXPECT_EQ(v.scale, aurora.scale);
       }},
      {R"({"switches":{"one":true}})",
       [](const VisualizerParameters& v) {
         EXPECT_TRUE(v.switches.one);
         EXPECT_FALSE(v.switches.two || v.switches.three || v.switches.four);
       }},
      {R"([0.1,0.2,0.3])",
       [&](const VisualizerParameters& v) {
         EXPECT_EQ(v.density, 0.1f);
         EXPECT_EQ(v.trail, 0.3f);
         EXPECT_EQ(v.glow, aurora.glow);
       }},
      {R"([0,0,0,0,0,0,0,[],"style-1",[],1])", nullptr, "trailing characters"},
      {R"({"glow":0.1,"glow":0.2})", nullptr, "duplicate field `glow`"},
      {R"({"sparkle":9})", [&](const VisualizerParameters& v) { EXPECT_EQ(v, aurora); }},
      {R"({"ribbon_style":"style2"})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_2); }},
      {R"({"ribbon_style":"style-3"})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_3); }},
      {R"({"ribbon_style":"Style 3"})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1); }},
      {R"({"ribbon_style":"tile"})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1); }},
      {R"({"ribbon_style":""})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1); }},
      {R"({"ribbon_style":{"style3":null}})",
       [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_3); }},
      {R"({"ribbon_style":2})", nullptr, "invalid type"},
      {R"({"ribbon_style":null})", nullptr, "invalid type"},
      {R"({"ribbons":{"noise_speed":0.9}})",
       [](const VisualizerParameters& v) {
         EXPECT_EQ(v.ribbons.noise_speed, 0.9f);
         EXPECT_EQ(v.ribbons.particle_amount, 0.62f);
       }},
      {R"({"ribbons":[0,0,0,0,0,0,0,0]})", nullptr, "trailing characters"},
      {R"({"switches":[true,false,true,false,true]})", nullptr, "trailing characters"},
  });
  run<BackgroundMedia>({
      {R"({})",
       [](const BackgroundMedia& m) {
         EXPECT_EQ(m.file.name(), "");
         EXPECT_EQ(m.fit, MediaFit::cover);
         EXPECT_EQ(m.opacity, 0.7f);
         EXPECT_TRUE(m.play);
       }},
      {R"({"file":"../x.mp4","fit":"tile"})",
       [](const BackgroundMedia& m) {
         EXPECT_EQ(m.file.name(), "../x.mp4");
         EXPECT_EQ(m.fit, MediaFit::tile);
       }},
      {R"({"fit":"stretch"})", nullptr, "unknown variant `stretch`, expected one of `cover`, `contain`, `tile`"},
      {R"({"file":null})", nullptr, "invalid type: null, expected a string"},
      {R"(["a.png","contain",0.5,false,1])", nullptr, "trailing characters"},
  });
  run<ComposeWaveParams>({
      {R"({})", [](const ComposeWaveParams& c) { EXPECT_EQ(c, ComposeWaveParams{}); }},
      {R"({"speed":0,"thickness":3})",
       [](const ComposeWaveParams& c) {
         EXPECT_EQ(c.sanitized().speed, 0.15f);
         EXPECT_EQ(c.sanitized().thickness, 2.5f);
       }},
      {R"([1,1,1,1])", nullptr, "trailing characters"},
  });
  run<BackgroundVisualizer>({
      {R"("digital-rain")",
       [](const BackgroundVisualizer& v) {
         EXPECT_EQ(v, BackgroundVisualizer::data_rain_2);
         EXPECT_EQ(sf::write_text(v), R"("data-rain-2")");
       }},
      {R"({"nebula":null})", [](const BackgroundVisualizer& v) { EXPECT_EQ(v, BackgroundVisualizer::nebula); }},
      {R"({"nebula":1})", nullptr, ""},
      {R"({"nebula":null,"aurora":null})", nullptr, ""},
      {R"("Aurora")", nullptr, "unknown variant `Aurora`, expected one of `none`, `aurora`, `data-rain-2`, `digital-rain`, `pulse-grid`"},
      {R"(" aurora")", nullptr, "unknown variant"},
  });
  run<AudioColorPulse>({
      {R"("frequency-blend")",
       [](const AudioColorPulse& p) { EXPECT_EQ(p, AudioColorPulse::frequency_blend); }},
      {R"("Off")", nullptr, "unknown variant `Off`"},
  });
}

TEST(Reading, GuideTheme) {
  run<GuideTheme>({
      {R"({})", [](const GuideTheme& g) { EXPECT_EQ(g, GuideTheme{}); }},
      {R"({"style":"witch-orb"})",
       [](const GuideTheme& g) {
         EXPECT_EQ(g.style, GuideVisualStyle::singularity);
         EXPECT_NE(sf::write_text(g).find(R"("style":"singularity")"), std::string::npos);
       }},
      {R"({"style":"Iris"})", nullptr, "unknown variant `Iris`"},
      {R"({"style":{"iris":null}})", [](const GuideTheme& g) { EXPECT_EQ(g.style, GuideVisualStyle::iris); }},
      {R"({"palette_mode":"Theme"})", nullptr, "unknown variant `Theme`"},
      {R"({"palette_mode":"theme"})",
       [](const GuideTheme& g) { EXPECT_EQ(g.palette_mode, GuidePaletteMode::theme); }},
      {R"({"parameters":{"eye_scale":0.3}})",
       [](const GuideTheme& g) {
         EXPECT_EQ(g.parameters.orb_scale, 0.3f);
         EXPECT_EQ(g.parameters.energy, 0.74f);
       }},
      {R"({"parameters":{"orb_scale":0.3,"eye_scale":0.4}})", nullptr, "duplicate field `orb_scale`"},
      {R"({"parameters":{"glow":1}})", [](const GuideTheme& g) { EXPECT_EQ(g.parameters.glow, 1.0f); }},
      {R"({"parameters":{"glow":"1"}})", nullptr, "invalid type: string"},
      {R"({"parameters":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8]})", nullptr, "trailing characters"},
      {R"({"color_overrides":{"primary":[1,2,3],"highlight":null}})",
       [](const GuideTheme& g) {
         EXPECT_EQ(g.color_overrides.primary, (ThemeColor{1, 2, 3}));
         EXPECT_FALSE(g.color_overrides.highlight);
       }},
      {R"({"color_overrides":{"primary":{"r":1,"g":2}}})", nullptr, "missing field `b`"},
      {R"(["iris"])",
       [](const GuideTheme& g) {
         EXPECT_EQ(g.style, GuideVisualStyle::iris);
         EXPECT_EQ(g.palette_mode, GuidePaletteMode::classic);
       }},
      {R"(["iris",{},{},"classic",null])", nullptr, "trailing characters"},
      {R"("iris")", nullptr, "invalid type"},
  });
}

TEST(Reading, PaletteAndColours) {
  run<ThemePalette>({
      {R"({"accent":{"r":1,"g":2,"b":3}})",
       [](const ThemePalette& p) {
         ThemePalette want;
         want.accent = ThemeColor{1, 2, 3};
         EXPECT_EQ(p, want);
         EXPECT_EQ(p.terminal_cursor, ThemePalette{}.terminal_cursor);  // reading never derives
       }},
      {R"({"text":[0,255,7]})", [](const ThemePalette& p) { EXPECT_EQ(p.text, (ThemeColor{0, 255, 7})); }},
      {R"({"text":{"b":3,"r":1,"g":2,"alpha":9}})",
       [](const ThemePalette& p) { EXPECT_EQ(p.text, (ThemeColor{1, 2, 3})); }},
      {R"({"text":[1,2]})", nullptr, "invalid length 2"},
      {R"({"text":[1,2,3,4]})", nullptr, "trailing characters"},
      {R"({"text":[256,0,0]})", nullptr, "invalid value: integer `256`, expected u8"},
      {R"({"text":[-1,0,0]})", nullptr, "invalid value: integer `-1`, expected u8"},
      {R"({"text":[12.5,0,0]})", nullptr, "invalid type: floating point `12.5`, expected u8"},
      {R"({"text":{"r":1,"g":2}})", nullptr, "missing field `b`"},
      {R"({"text":{"r":1,"r":1,"g":2,"b":3}})", nullptr, "duplicate field `r`"},
      {R"({"text":"#ffffff"})", nullptr, "invalid type"},
      {R"({"terminal_ansi":[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],
                            [0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]})",
       nullptr, "invalid length 15"},
      {R"({"terminal_ansi":[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],
                            [0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]})",
       nullptr, "invalid length 17"},
      {R"([[1,1,1],[2,2,2]])",
       [](const ThemePalette& p) {
         EXPECT_EQ(p.background, (ThemeColor{1, 1, 1}));
         EXPECT_EQ(p.background_top, (ThemeColor{2, 2, 2}));
         EXPECT_EQ(p.surface, ThemePalette{}.surface);
       }},
      {R"({"accent":{"r":1,"g":2,"b":3},"accent":{"r":1,"g":2,"b":3}})", nullptr, "duplicate field `accent`"},
  });
}

TEST(Reading, SoundsAndFileNames) {
  run<ActivitySound>({
      {R"({"whip":null})", [](const ActivitySound& s) { EXPECT_EQ(s, ActivitySound::whip); }},
      {R"("Soft")", nullptr, "unknown variant `Soft`"},
      {R"("bell")", nullptr, "unknown variant `bell`"},
      {R"(null)", nullptr, "expected value"},
  });
  run<std::optional<CustomSound>>({
      {R"(null)", [](const std::optional<CustomSound>& s) { EXPECT_FALSE(s); }},
      {R"("../x.wav")", [](const std::optional<CustomSound>& s) { EXPECT_EQ(s->name(), "../x.wav"); }},
      {R"(7)", nullptr, "invalid type: integer `7`, expected a string"},
  });
}

// Writing and reading back gives an equal record, for sanitized records of
// every kind and for unsanitized ones (whose non-finite numbers are written
// as their fallback, so the result reads back and sanitizes the same).
template <class T>
void round_trip(std::mt19937& rng, T (*sanitize)(const T&)) {
  T raw;
  theme_test::fill(raw, rng);
  const T clean = sanitize(raw);
  for (auto style : {sjson::Style::Compact, sjson::Style::Pretty}) {
    const std::string text = sf::write_text(clean, style);
    const auto back = sf::read<T>(text);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
    ASSERT_EQ(*back, clean) << text;
    const auto from_value = sf::read_value<T>(sf::write(clean));
    ASSERT_TRUE(from_value.has_value());
    ASSERT_EQ(*from_value, clean);
  }
  const std::string text = sf::write_text(raw);
  const auto back = sf::read<T>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
  ASSERT_EQ(sanitize(*back), clean) << text;
}

template <class T>
T table_sanitized(const T& v) {
  T out = v;
  fields::sanitize(out);
  return out;
}

TEST(Reading, WriteReadRoundTrips) {
  std::mt19937 rng(7);
  for (int i = 0; i < 150; ++i) {
    round_trip<ActivityTheme>(rng, +[](const ActivityTheme& a) { return a.sanitized(); });
    round_trip<WorkspaceActivityTheme>(rng, +[](const WorkspaceActivityTheme& w) { return w.sanitized(); });
    round_trip<VisualizerParameters>(rng, +[](const VisualizerParameters& v) { return v.sanitized(); });
    round_trip<GuideTheme>(rng, +[](const GuideTheme& g) { return g.sanitized(); });
    round_trip<ComposeWaveParams>(rng, +[](const ComposeWaveParams& c) { return c.sanitized(); });
    round_trip<BackgroundMedia>(rng, table_sanitized<BackgroundMedia>);
    round_trip<ThemePalette>(rng, table_sanitized<ThemePalette>);
  }
}

TEST(Reading, WrittenStyleOmitsEmptyExtrasAndNullsColour) {
  ActivityModeStyle s;
  s.effect = ActivityFx::ember;
  const std::string text = sf::write_text(s);
  EXPECT_EQ(text, R"({"effect":"ember","color":null})");
  EXPECT_EQ(*sf::read<ActivityModeStyle>(text), s);
  s.extra_effects = {ActivityFx::glow};
  EXPECT_EQ(sf::write_text(s), R"({"effect":"ember","extra_effects":["glow"],"color":null})");
}

}  // namespace
