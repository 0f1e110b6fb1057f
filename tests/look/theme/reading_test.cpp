#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/stored_form.hpp"
#include "theme/visualizer.hpp"
#include "look/theme/theme_support.hpp"

namespace {

using namespace theme;
namespace sf = theme::stored_form;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The text reads, and what it reads as passes the check; the same value
// parsed first reads to an equal record.
template <class T, class Check>
void reads(const char* text, Check check) {
  SCOPED_TRACE(text);
  const auto r = sf::read<T>(text);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  check(*r);
  const auto v = sf::read_value<T>(nlohmann::ordered_json::parse(text));
  ASSERT_TRUE(v.has_value()) << v.error().text();
  check(*v);
}

// The text does not read, and the error holds the given words.
template <class T>
void refuses(const char* text, const char* error) {
  SCOPED_TRACE(text);
  const auto r = sf::read<T>(text);
  ASSERT_FALSE(r.has_value()) << "read although it should not";
  EXPECT_NE(r.error().text().find(error), std::string::npos) << r.error().text();
}

TEST(Reading, EffectParameterRecords) {
  reads<ActivityTheme>(R"({"trace":{}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.trace, TraceFxParams{}); });
  reads<ActivityTheme>(R"({"sphere":{}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.sphere.origin_y, 0.14f); });
  reads<ActivityTheme>(R"({"pulse":[1.2,0.8]})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.pulse.size, 1.2f);
    EXPECT_EQ(a.pulse.brightness, 0.8f);
    EXPECT_EQ(a.pulse.speed, 1.0f);
  });
  refuses<ActivityTheme>(R"({"pulse":[1,2,3,4]})", "trailing characters");
  reads<ActivityTheme>(R"({"neon":[2]})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.neon.thickness, 2.0f);
    EXPECT_EQ(a.neon.speed, 1.0f);
  });
  refuses<ActivityTheme>(R"({"neon":[1,1,1,1]})", "trailing characters");
  reads<ActivityTheme>(R"({"rotate":{"speed":2}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.rotate.speed, 2.0f); });
  reads<ActivityTheme>(R"({"sphere":{"origin_y":1e39}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.sphere.origin_y, kInf);
    EXPECT_EQ(a.sanitized().sphere.origin_y, 0.14f);
  });
  reads<ActivityTheme>(R"({"tide":{"speed":1e300}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().tide.speed, 1.0f); });
  reads<ActivityTheme>(R"({"tide":{"speed":1e30}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().tide.speed, 3.0f); });
  reads<ActivityTheme>(R"({"trace":{"count":2.5}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.trace.count, 2.5f);
    EXPECT_EQ(a.sanitized().trace.count, 3.0f);
  });
  reads<ActivityTheme>(R"({"dash":{"density":-40}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.sanitized().dash.density, 6.0f); });
  reads<ActivityTheme>(R"({"metal":{"preset":"gold"}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.metal.preset, MetalPreset::gold);
  });
  reads<ActivityTheme>(R"({"metal":{"preset":{"gold":null}}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.metal.preset, MetalPreset::gold);
  });
  refuses<ActivityTheme>(R"({"metal":{"preset":"Gold"}})", "unknown variant `Gold`");
  refuses<ActivityTheme>(R"({"metal":{"preset":{"gold":null,"silver":null}}})", "");
  reads<ActivityTheme>(R"({"motes":{"shape":"star"}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.motes.shape, MoteShape::star); });
  reads<ActivityTheme>(R"({"motes":{"shape":{"star":null}}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.motes.shape, MoteShape::star); });
  reads<ActivityTheme>(R"({"motes":{}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.motes.shape, MoteShape::sphere);
    EXPECT_EQ(a.motes.falloff, 2.0f);
    EXPECT_EQ(a.motes.wobble, 0.55f);
  });
  refuses<ActivityTheme>(R"({"motes":{"shape":"Star"}})", "unknown variant `Star`");
  refuses<ActivityTheme>(R"({"motes":{"shape":"circle"}})", "unknown variant `circle`");
  refuses<ActivityTheme>(R"({"motes":{"shape":3}})", "expected value");
  refuses<ActivityTheme>(R"({"motes":{"shape":{"star":null,"square":null}}})", "");
  reads<ActivityTheme>(R"({"rotate":{"color":"red","Thickness":7}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.rotate, RotateFxParams{}); });
  refuses<ActivityTheme>(R"({"scan":{"brightness":null}})", "invalid type: null, expected f32");
  refuses<ActivityTheme>(R"({"scan":{"speed":"2"}})", "invalid type: string \"2\", expected f32");
  refuses<ActivityTheme>(R"({"scan":{"speed":true}})", "invalid type");
  refuses<ActivityTheme>(R"({"scan":{"speed":1,"speed":2}})", "duplicate field `speed`");
  refuses<ActivityTheme>(R"({"scan":3})", "invalid type");
  refuses<ActivityTheme>(R"({"scan":"x"})", "invalid type");
  refuses<ActivityTheme>(R"({"scan":null})", "invalid type");
}

TEST(Reading, ActivityThemeStatesAndEffects) {
  reads<ActivityTheme>(R"({})", [](const ActivityTheme& a) { EXPECT_EQ(a, ActivityTheme{}); });
  reads<ActivityTheme>(R"({"working":{}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.working.effect, ActivityFx::glow);
  });
  reads<ActivityTheme>(R"({"idle":{"effect":"trace"}})", [](const ActivityTheme& a) {
    EXPECT_EQ(a.idle.effect, ActivityFx::trace);
    EXPECT_EQ(a.working.effect, ActivityFx::trace);
  });
  reads<ActivityTheme>(R"({"idle":{"effect":{"glow":null}}})",
                       [](const ActivityTheme& a) { EXPECT_EQ(a.idle.effect, ActivityFx::glow); });
  refuses<ActivityTheme>(R"({"idle":{"effect":{"glow":null,"dash":null}}})", "");
  refuses<ActivityTheme>(R"({"idle":{"effect":{}}})", "");
  refuses<ActivityTheme>(
      R"({"idle":{"effect":"Glow"}})",
      "unknown variant `Glow`, expected one of `none`, `glow`, `sphere-pulse`, `pulse-inner`, "
      "`rotate`, `metal`, `electric`, `dash`, `trace`, `shimmer`, `flame`, `aurora`, `scan`, "
      "`neon`, `prism`, `ripple`, `ember`, `starlight`, `tide`, `motes`");
  refuses<ActivityTheme>(R"({"idle":{"effect":"pulse_inner"}})", "unknown variant");
  refuses<ActivityTheme>(R"({"idle":{"extra_effects":["glow","bogus"]}})",
                         "unknown variant `bogus`");
  reads<ActivityTheme>(R"({"idle":{"color":null}})",
                       [](const ActivityTheme& a) { EXPECT_FALSE(a.idle.color); });
  reads<ActivityTheme>(R"({"idle":["rotate",["metal","dash"],[1,2,3]]})", [](const ActivityTheme&
                                                                                 a) {
    EXPECT_EQ(a.idle.effect, ActivityFx::rotate);
    EXPECT_EQ(a.idle.extra_effects, (std::vector<ActivityFx>{ActivityFx::metal, ActivityFx::dash}));
    EXPECT_EQ(a.idle.color, (ThemeColor{1, 2, 3}));
  });
  refuses<ActivityTheme>(R"({"idle":["rotate",[],null,1]})", "trailing characters");
  reads<ActivityTheme>(R"({"synced":false})",
                       [](const ActivityTheme& a) { EXPECT_FALSE(a.synced); });
  refuses<ActivityTheme>(R"({"synced":0})", "expected a boolean");
  refuses<ActivityTheme>(R"({"idle":{},"idle":{}})", "duplicate field `idle`");
  reads<ActivityTheme>(R"([{"effect":"none"},{"effect":"neon"}])", [](const ActivityTheme& a) {
    EXPECT_EQ(a.idle.effect, ActivityFx::none);
    EXPECT_EQ(a.working.effect, ActivityFx::neon);
    EXPECT_EQ(a.complete.effect, ActivityFx::sphere_pulse);
  });
  refuses<ActivityTheme>("true", "invalid type: boolean `true`, expected struct ActivityTheme");
  reads<WorkspaceActivityTheme>(
      R"({})", [](const WorkspaceActivityTheme& w) { EXPECT_EQ(w, WorkspaceActivityTheme{}); });
  reads<WorkspaceActivityTheme>(R"({"follow_agents":false,"custom":null})",
                                [](const WorkspaceActivityTheme& w) {
                                  EXPECT_FALSE(w.follow_agents);
                                  EXPECT_TRUE(w.sanitized().follow_agents);
                                });
  reads<WorkspaceActivityTheme>(R"({"scale":2})", [](const WorkspaceActivityTheme& w) {
    EXPECT_EQ(w.sanitized().scale, 1.0f);
  });
  reads<WorkspaceActivityTheme>(R"({"scale":1e40})",
                                [](const WorkspaceActivityTheme& w) { EXPECT_EQ(w.scale, kInf); });
  reads<WorkspaceActivityTheme>(R"([false,0.3,{"working":{}}])",
                                [](const WorkspaceActivityTheme& w) {
                                  EXPECT_FALSE(w.follow_agents);
                                  EXPECT_EQ(w.scale, 0.3f);
                                  ASSERT_TRUE(w.custom);
                                  EXPECT_EQ(w.custom->working.effect, ActivityFx::glow);
                                  EXPECT_EQ(w.custom->idle.effect, ActivityFx::glow);
                                  EXPECT_EQ(w.custom->needs_response.effect, ActivityFx::motes);
                                });
  refuses<WorkspaceActivityTheme>(R"([true,0.5,null,1])", "trailing characters");
  refuses<WorkspaceActivityTheme>(R"({"scale":null})", "invalid type: null");
}

TEST(Reading, VisualizerRecords) {
  const VisualizerParameters aurora =
      VisualizerParameters::for_visualizer(BackgroundVisualizer::aurora);
  reads<VisualizerParameters>(R"({})",
                              [&](const VisualizerParameters& v) { EXPECT_EQ(v, aurora); });
  reads<VisualizerParameters>(R"({"density":2})", [&](const VisualizerParameters& v) {
    EXPECT_EQ(v.density, 2.0f);
    EXPECT_EQ(v.scale, aurora.scale);
  });
  reads<VisualizerParameters>(R"({"switches":{"one":true}})", [](const VisualizerParameters& v) {
    EXPECT_TRUE(v.switches.one);
    EXPECT_FALSE(v.switches.two || v.switches.three || v.switches.four);
  });
  reads<VisualizerParameters>(R"([0.1,0.2,0.3])", [&](const VisualizerParameters& v) {
    EXPECT_EQ(v.density, 0.1f);
    EXPECT_EQ(v.trail, 0.3f);
    EXPECT_EQ(v.glow, aurora.glow);
  });
  refuses<VisualizerParameters>(R"([0,0,0,0,0,0,0,[],"style-1",[],1])", "trailing characters");
  refuses<VisualizerParameters>(R"({"glow":0.1,"glow":0.2})", "duplicate field `glow`");
  reads<VisualizerParameters>(R"({"sparkle":9})",
                              [&](const VisualizerParameters& v) { EXPECT_EQ(v, aurora); });
  reads<VisualizerParameters>(R"({"ribbon_style":"style2"})", [](const VisualizerParameters& v) {
    EXPECT_EQ(v.ribbon_style, RibbonStyle::style_2);
  });
  reads<VisualizerParameters>(R"({"ribbon_style":"style-3"})", [](const VisualizerParameters& v) {
    EXPECT_EQ(v.ribbon_style, RibbonStyle::style_3);
  });
  reads<VisualizerParameters>(R"({"ribbon_style":"Style 3"})", [](const VisualizerParameters& v) {
    EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1);
  });
  reads<VisualizerParameters>(R"({"ribbon_style":"tile"})", [](const VisualizerParameters& v) {
    EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1);
  });
  reads<VisualizerParameters>(R"({"ribbon_style":""})", [](const VisualizerParameters& v) {
    EXPECT_EQ(v.ribbon_style, RibbonStyle::style_1);
  });
  reads<VisualizerParameters>(
      R"({"ribbon_style":{"style3":null}})",
      [](const VisualizerParameters& v) { EXPECT_EQ(v.ribbon_style, RibbonStyle::style_3); });
  refuses<VisualizerParameters>(R"({"ribbon_style":2})", "invalid type");
  refuses<VisualizerParameters>(R"({"ribbon_style":null})", "invalid type");
  reads<VisualizerParameters>(R"({"ribbons":{"noise_speed":0.9}})",
                              [](const VisualizerParameters& v) {
                                EXPECT_EQ(v.ribbons.noise_speed, 0.9f);
                                EXPECT_EQ(v.ribbons.particle_amount, 0.62f);
                              });
  refuses<VisualizerParameters>(R"({"ribbons":[0,0,0,0,0,0,0,0]})", "trailing characters");
  refuses<VisualizerParameters>(R"({"switches":[true,false,true,false,true]})",
                                "trailing characters");
  reads<BackgroundMedia>(R"({})", [](const BackgroundMedia& m) {
    EXPECT_EQ(m.file.name(), "");
    EXPECT_EQ(m.fit, MediaFit::cover);
    EXPECT_EQ(m.opacity, 0.7f);
    EXPECT_TRUE(m.play);
  });
  reads<BackgroundMedia>(R"({"file":"../x.mp4","fit":"tile"})", [](const BackgroundMedia& m) {
    EXPECT_EQ(m.file.name(), "../x.mp4");
    EXPECT_EQ(m.fit, MediaFit::tile);
  });
  refuses<BackgroundMedia>(R"({"fit":"stretch"})",
                           "unknown variant `stretch`, expected one of `cover`, `contain`, `tile`");
  refuses<BackgroundMedia>(R"({"file":null})", "invalid type: null, expected a string");
  refuses<BackgroundMedia>(R"(["a.png","contain",0.5,false,1])", "trailing characters");
  reads<ComposeWaveParams>(R"({})",
                           [](const ComposeWaveParams& c) { EXPECT_EQ(c, ComposeWaveParams{}); });
  reads<ComposeWaveParams>(R"({"speed":0,"thickness":3})", [](const ComposeWaveParams& c) {
    EXPECT_EQ(c.sanitized().speed, 0.15f);
    EXPECT_EQ(c.sanitized().thickness, 2.5f);
  });
  refuses<ComposeWaveParams>(R"([1,1,1,1])", "trailing characters");
  reads<BackgroundVisualizer>(R"("digital-rain")", [](const BackgroundVisualizer& v) {
    EXPECT_EQ(v, BackgroundVisualizer::data_rain_2);
    EXPECT_EQ(sf::write_text(v), R"("data-rain-2")");
  });
  reads<BackgroundVisualizer>(R"({"nebula":null})", [](const BackgroundVisualizer& v) {
    EXPECT_EQ(v, BackgroundVisualizer::nebula);
  });
  refuses<BackgroundVisualizer>(R"({"nebula":1})", "");
  refuses<BackgroundVisualizer>(R"({"nebula":null,"aurora":null})", "");
  refuses<BackgroundVisualizer>(R"("Aurora")",
                                "unknown variant `Aurora`, expected one of `none`, `aurora`, "
                                "`data-rain-2`, `digital-rain`, `pulse-grid`");
  refuses<BackgroundVisualizer>(R"(" aurora")", "unknown variant");
  reads<AudioColorPulse>(R"("frequency-blend")", [](const AudioColorPulse& p) {
    EXPECT_EQ(p, AudioColorPulse::frequency_blend);
  });
  refuses<AudioColorPulse>(R"("Off")", "unknown variant `Off`");
}

TEST(Reading, GuideTheme) {
  reads<GuideTheme>(R"({})", [](const GuideTheme& g) { EXPECT_EQ(g, GuideTheme{}); });
  reads<GuideTheme>(R"({"style":"witch-orb"})", [](const GuideTheme& g) {
    EXPECT_EQ(g.style, GuideVisualStyle::singularity);
    EXPECT_NE(sf::write_text(g).find(R"("style":"singularity")"), std::string::npos);
  });
  refuses<GuideTheme>(R"({"style":"Iris"})", "unknown variant `Iris`");
  reads<GuideTheme>(R"({"style":{"iris":null}})",
                    [](const GuideTheme& g) { EXPECT_EQ(g.style, GuideVisualStyle::iris); });
  refuses<GuideTheme>(R"({"palette_mode":"Theme"})", "unknown variant `Theme`");
  reads<GuideTheme>(R"({"palette_mode":"theme"})", [](const GuideTheme& g) {
    EXPECT_EQ(g.palette_mode, GuidePaletteMode::theme);
  });
  reads<GuideTheme>(R"({"parameters":{"eye_scale":0.3}})", [](const GuideTheme& g) {
    EXPECT_EQ(g.parameters.orb_scale, 0.3f);
    EXPECT_EQ(g.parameters.energy, 0.74f);
  });
  refuses<GuideTheme>(R"({"parameters":{"orb_scale":0.3,"eye_scale":0.4}})",
                      "duplicate field `orb_scale`");
  reads<GuideTheme>(R"({"parameters":{"glow":1}})",
                    [](const GuideTheme& g) { EXPECT_EQ(g.parameters.glow, 1.0f); });
  refuses<GuideTheme>(R"({"parameters":{"glow":"1"}})", "invalid type: string");
  refuses<GuideTheme>(R"({"parameters":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8]})", "trailing characters");
  reads<GuideTheme>(R"({"color_overrides":{"primary":[1,2,3],"highlight":null}})",
                    [](const GuideTheme& g) {
                      EXPECT_EQ(g.color_overrides.primary, (ThemeColor{1, 2, 3}));
                      EXPECT_FALSE(g.color_overrides.highlight);
                    });
  refuses<GuideTheme>(R"({"color_overrides":{"primary":{"r":1,"g":2}}})", "missing field `b`");
  reads<GuideTheme>(R"(["iris"])", [](const GuideTheme& g) {
    EXPECT_EQ(g.style, GuideVisualStyle::iris);
    EXPECT_EQ(g.palette_mode, GuidePaletteMode::classic);
  });
  refuses<GuideTheme>(R"(["iris",{},{},"classic",null])", "trailing characters");
  refuses<GuideTheme>(R"("iris")", "invalid type");
}

TEST(Reading, PaletteAndColours) {
  reads<ThemePalette>(R"({"accent":{"r":1,"g":2,"b":3}})", [](const ThemePalette& p) {
    ThemePalette want;
    want.accent = ThemeColor{1, 2, 3};
    EXPECT_EQ(p, want);
    EXPECT_EQ(p.terminal_cursor, ThemePalette{}.terminal_cursor);  // reading never derives
  });
  reads<ThemePalette>(R"({"text":[0,255,7]})", [](const ThemePalette& p) {
    EXPECT_EQ(p.text, (ThemeColor{0, 255, 7}));
  });
  reads<ThemePalette>(R"({"text":{"b":3,"r":1,"g":2,"alpha":9}})", [](const ThemePalette& p) {
    EXPECT_EQ(p.text, (ThemeColor{1, 2, 3}));
  });
  refuses<ThemePalette>(R"({"text":[1,2]})", "invalid length 2");
  refuses<ThemePalette>(R"({"text":[1,2,3,4]})", "trailing characters");
  refuses<ThemePalette>(R"({"text":[256,0,0]})", "invalid value: integer `256`, expected u8");
  refuses<ThemePalette>(R"({"text":[-1,0,0]})", "invalid value: integer `-1`, expected u8");
  refuses<ThemePalette>(R"({"text":[12.5,0,0]})",
                        "invalid type: floating point `12.5`, expected u8");
  refuses<ThemePalette>(R"({"text":{"r":1,"g":2}})", "missing field `b`");
  refuses<ThemePalette>(R"({"text":{"r":1,"r":1,"g":2,"b":3}})", "duplicate field `r`");
  refuses<ThemePalette>(R"({"text":"#ffffff"})", "invalid type");
  refuses<ThemePalette>(
      R"({"terminal_ansi":[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],
                            [0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]})",
      "invalid length 15");
  refuses<ThemePalette>(
      R"({"terminal_ansi":[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],
                            [0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]})",
      "invalid length 17");
  reads<ThemePalette>(R"([[1,1,1],[2,2,2]])", [](const ThemePalette& p) {
    EXPECT_EQ(p.background, (ThemeColor{1, 1, 1}));
    EXPECT_EQ(p.background_top, (ThemeColor{2, 2, 2}));
    EXPECT_EQ(p.surface, ThemePalette{}.surface);
  });
  refuses<ThemePalette>(R"({"accent":{"r":1,"g":2,"b":3},"accent":{"r":1,"g":2,"b":3}})",
                        "duplicate field `accent`");
}

TEST(Reading, SoundsAndFileNames) {
  reads<ActivitySound>(R"({"whip":null})",
                       [](const ActivitySound& s) { EXPECT_EQ(s, ActivitySound::whip); });
  refuses<ActivitySound>(R"("Soft")", "unknown variant `Soft`");
  refuses<ActivitySound>(R"("bell")", "unknown variant `bell`");
  refuses<ActivitySound>(R"(null)", "expected value");
  reads<std::optional<CustomSound>>(R"(null)",
                                    [](const std::optional<CustomSound>& s) { EXPECT_FALSE(s); });
  reads<std::optional<CustomSound>>(R"("../x.wav")", [](const std::optional<CustomSound>& s) {
    EXPECT_EQ(s->name(), "../x.wav");
  });
  refuses<std::optional<CustomSound>>(R"(7)", "invalid type: integer `7`, expected a string");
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
    round_trip<ActivityTheme>(
        rng, +[](const ActivityTheme& a) { return a.sanitized(); });
    round_trip<WorkspaceActivityTheme>(
        rng, +[](const WorkspaceActivityTheme& w) { return w.sanitized(); });
    round_trip<VisualizerParameters>(
        rng, +[](const VisualizerParameters& v) { return v.sanitized(); });
    round_trip<GuideTheme>(
        rng, +[](const GuideTheme& g) { return g.sanitized(); });
    round_trip<ComposeWaveParams>(
        rng, +[](const ComposeWaveParams& c) { return c.sanitized(); });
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
