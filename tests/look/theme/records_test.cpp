#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/visualizer.hpp"
#include "look/theme/theme_support.hpp"

namespace {

using namespace theme;
using nlohmann::json;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

json fixture(const std::string& name) {
  return json::parse(test_support::read_file(test_support::source_dir() / "tests/fixtures/theme" / name));
}

// Checks one record's number fields against the ranges written down for it:
// table entries, the defaults of a fresh record, and what sanitizing does to
// values below, above, inside the range and to NaN and the infinities.
template <class R>
void check_ranges(const std::string& record, const json& entries, R (*sanitize)(const R&)) {
  SCOPED_TRACE(record);
  std::size_t numbers = 0;
  fields::for_each_field<R>([&](const auto& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, fields::Number<R>>) ++numbers;
  });
  ASSERT_EQ(numbers, entries.size());
  for (const json& e : entries) {
    const std::string name = e["field"];
    SCOPED_TRACE(name);
    bool found = false;
    fields::for_each_field<R>([&](const auto& f) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, fields::Number<R>>) {
        if (f.name != name) return;
        found = true;
        const float def = e["default"].get<float>();
        const float lo = e["lo"].get<float>();
        const float hi = e["hi"].get<float>();
        const float fallback = e["fallback"].get<float>();
        EXPECT_EQ(f.def, def);
        EXPECT_EQ(f.range.lo, lo);
        EXPECT_EQ(f.range.hi, hi);
        EXPECT_EQ(f.range.fallback, fallback);
        EXPECT_EQ(f.whole, e["whole"].get<bool>());
        EXPECT_EQ(R{}.*(f.member), def);

        const float mid = f.whole ? std::round((lo + hi) / 2) : (lo + hi) / 2;
        const std::pair<float, float> cases[] = {
            {lo - 1.0f, lo}, {hi + 1.0f, hi}, {lo, lo},       {hi, hi},      {mid, mid},
            {1e30f, hi},     {-1e30f, lo},    {kNaN, fallback}, {kInf, fallback}, {-kInf, fallback},
        };
        for (auto [in, want] : cases) {
          R r;
          r.*(f.member) = in;
          EXPECT_EQ(sanitize(r).*(f.member), want) << "from " << in;
        }
      }
    });
    EXPECT_TRUE(found);
  }
}

template <class R>
R sanitized_by_table(const R& r) {
  R out = r;
  fields::sanitize(out);
  return out;
}

// An effect record checked through the activity theme that holds it, which
// is where the record's sanitizing happens.
template <class P>
void check_effect_record(const json& all) {
  const std::string key(fields::Of<P>::key);
  check_ranges<P>(key, all.at(key), +[](const P& p) {
    ActivityTheme a;
    fields::for_each_field<ActivityTheme>([&](const auto& f) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, fields::Value<ActivityTheme, P>>) {
        a.*(f.member) = p;
        a = a.sanitized();
        a.synced = true;
      }
    });
    P out{};
    fields::for_each_field<ActivityTheme>([&](const auto& f) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, fields::Value<ActivityTheme, P>>) {
        out = a.*(f.member);
      }
    });
    return out;
  });
}

TEST(ThemeRecords, EveryParameterFollowsItsWrittenRange) {
  const json all = fixture("parameter_ranges.json");
  check_effect_record<PulseFxParams>(all);
  check_effect_record<SpherePulseFxParams>(all);
  check_effect_record<RotateFxParams>(all);
  check_effect_record<MetalFxParams>(all);
  check_effect_record<ElectricFxParams>(all);
  check_effect_record<DashFxParams>(all);
  check_effect_record<TraceFxParams>(all);
  check_effect_record<ShimmerFxParams>(all);
  check_effect_record<FlameFxParams>(all);
  check_effect_record<AuroraFxParams>(all);
  check_effect_record<ScanFxParams>(all);
  check_effect_record<NeonFxParams>(all);
  check_effect_record<PrismFxParams>(all);
  check_effect_record<RippleFxParams>(all);
  check_effect_record<EmberFxParams>(all);
  check_effect_record<StarlightFxParams>(all);
  check_effect_record<TideFxParams>(all);
  check_effect_record<MotesFxParams>(all);
  check_ranges<VisualizerParameters>("visualizer_parameters", all.at("visualizer_parameters"),
                                     +[](const VisualizerParameters& v) { return v.sanitized(); });
  check_ranges<RibbonParameters>("ribbons", all.at("ribbons"), +[](const RibbonParameters& r) {
    VisualizerParameters v;
    v.ribbons = r;
    return v.sanitized().ribbons;
  });
  check_ranges<ComposeWaveParams>("compose_wave", all.at("compose_wave"),
                                  +[](const ComposeWaveParams& c) { return c.sanitized(); });
  check_ranges<GuideVisualParameters>("guide_parameters", all.at("guide_parameters"),
                                      +[](const GuideVisualParameters& p) {
                                        GuideTheme g;
                                        g.parameters = p;
                                        return g.sanitized().parameters;
                                      });
  check_ranges<WorkspaceActivityTheme>("workspace_activity", all.at("workspace_activity"),
                                       +[](const WorkspaceActivityTheme& w) { return w.sanitized(); });
  check_ranges<BackgroundMedia>("background_media", all.at("background_media"),
                                sanitized_by_table<BackgroundMedia>);
  EXPECT_EQ(all.size(), 24u);
}

TEST(ThemeRecords, TraceCountRoundsHalvesAwayBeforeClamping) {
  const std::pair<float, float> cases[] = {{2.5f, 3}, {0.4f, 1}, {6.5f, 6}, {7.6f, 6}, {-2.5f, 1},
                                           {3.49f, 3}, {kNaN, 1}, {kInf, 1}};
  for (auto [in, want] : cases) {
    ActivityTheme a;
    a.trace.count = in;
    EXPECT_EQ(a.sanitized().trace.count, want) << in;
  }
}

TEST(ThemeRecords, NamedClampsOfTheEffectRecords) {
  ActivityTheme a;
  a.dash.density = 40;
  a.rotate.beam_width = 0.5f;
  a.sphere.origin_y = kInf;
  a.prism.blend = -0.5f;
  a.motes.falloff = 10;
  a.scan.wake = 0.01f;
  a.neon.brightness = 9;
  a.aurora.thickness = 0.1f;
  a.electric.speed = 1e30f;
  a.metal.preset = MetalPreset::gold;
  a.motes.shape = MoteShape::star;
  const ActivityTheme s = a.sanitized();
  EXPECT_EQ(s.dash.density, 28.0f);
  EXPECT_EQ(s.rotate.beam_width, 0.4f);
  EXPECT_EQ(s.sphere.origin_y, 0.14f);
  EXPECT_EQ(s.prism.blend, 0.0f);
  EXPECT_EQ(s.motes.falloff, 6.0f);
  EXPECT_EQ(s.scan.wake, 0.05f);
  EXPECT_EQ(s.neon.brightness, 2.5f);
  EXPECT_EQ(s.aurora.thickness, 0.4f);
  EXPECT_EQ(s.electric.speed, 3.0f);
  EXPECT_EQ(s.metal.preset, MetalPreset::gold);
  EXPECT_EQ(s.motes.shape, MoteShape::star);
  a.dash.density = 3;
  EXPECT_EQ(a.sanitized().dash.density, 6.0f);
}

TEST(ThemeRecords, EqualityIsIeeeEquality) {
  TraceFxParams a, b;
  a.speed = 0.0f;
  b.speed = -0.0f;
  EXPECT_EQ(a, b);
  a.speed = kNaN;
  EXPECT_FALSE(a == a);
  MotesFxParams m1, m2;
  m2.shape = MoteShape::square;
  EXPECT_FALSE(m1 == m2);

  ActivityTheme t1, t2;
  t1.flame.turbulence = 0.0f;
  t2.flame.turbulence = -0.0f;
  EXPECT_EQ(t1, t2);
  t2.idle.color = ThemeColor{1, 2, 3};
  EXPECT_FALSE(t1 == t2);

  VisualizerParameters v1, v2;
  v2.ribbons.particle_size = 0.1f;
  EXPECT_FALSE(v1 == v2);
  v1.glow = v2.glow = kNaN;
  v2.ribbons = v1.ribbons;
  EXPECT_FALSE(v1 == v2);
}

ActivityModeStyle style(ActivityFx effect, std::vector<ActivityFx> extra) {
  ActivityModeStyle s;
  s.effect = effect;
  s.extra_effects = std::move(extra);
  return s;
}

std::vector<ActivityFx> stack_of(const ActivityModeStyle& s) {
  const ActivityStack st = s.stack();
  return {st.begin(), st.end()};
}

TEST(ActivityTheme, StackingAndSanitizingStyles) {
  using F = ActivityFx;
  struct Case {
    ActivityModeStyle in;
    std::vector<F> stack;
  };
  const Case cases[] = {
      {style(F::none, {F::pulse_inner, F::glow}), {F::pulse_inner, F::glow}},
      {style(F::glow, {F::glow, F::none, F::glow}), {F::glow}},
      {style(F::none, {}), {F::none}},
      {style(F::none, {F::none, F::none}), {F::none}},
      {style(F::rotate, {F::rotate, F::metal, F::metal, F::dash, F::trace, F::flame}),
       {F::rotate, F::metal, F::dash, F::trace}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stack_of(c.in), c.stack);
    ActivityTheme a;
    a.working = c.in;
    const ActivityModeStyle s = a.sanitized().working;
    EXPECT_EQ(s.effect, c.stack.front());
    EXPECT_EQ(s.extra_effects, std::vector<F>(c.stack.begin() + 1, c.stack.end()));
    EXPECT_EQ(s.stack(), c.in.stack());
  }
}

TEST(ActivityTheme, DefaultStatesAndWorkspaceRules) {
  const ActivityTheme a;
  EXPECT_EQ(a.idle.effect, ActivityFx::glow);
  EXPECT_EQ(a.working.effect, ActivityFx::trace);
  EXPECT_EQ(a.needs_response.effect, ActivityFx::motes);
  EXPECT_EQ(a.complete.effect, ActivityFx::sphere_pulse);
  EXPECT_EQ(a.supervising.effect, ActivityFx::pulse_inner);
  EXPECT_TRUE(a.synced);
  EXPECT_EQ(ActivityModeStyle{}.effect, ActivityFx::glow);
  EXPECT_EQ(a.sanitized(), a);

  WorkspaceActivityTheme w;
  EXPECT_TRUE(w.follow_agents);
  EXPECT_FALSE(w.custom.has_value());
  w.follow_agents = false;
  EXPECT_TRUE(w.sanitized().follow_agents);
  w.scale = 2;
  EXPECT_EQ(w.sanitized().scale, 1.0f);
  w.scale = 0;
  EXPECT_EQ(w.sanitized().scale, 0.15f);
  w.scale = kInf;
  EXPECT_EQ(w.sanitized().scale, 0.5f);

  ActivityTheme custom;
  custom.trace.count = 2.5f;
  custom.idle = style(ActivityFx::none, {ActivityFx::glow});
  w.custom = custom;
  const WorkspaceActivityTheme s = w.sanitized();
  EXPECT_FALSE(s.follow_agents);
  EXPECT_EQ(s.custom->trace.count, 3.0f);
  EXPECT_EQ(s.custom->idle.effect, ActivityFx::glow);
}

TEST(VisualizerParameters, SanitizingRepairsAndKeepsChoices) {
  VisualizerParameters v = VisualizerParameters::for_visualizer(BackgroundVisualizer::wave_ribbons);
  v.ribbon_style = RibbonStyle::style_3;
  v.density = -0.3f;
  v.glow = 1.7f;
  v.trail = kInf;
  v.ribbons.noise_speed = kNaN;
  v.ribbons.particle_amount = kNaN;
  const VisualizerParameters s = v.sanitized();
  EXPECT_EQ(s.density, 0.0f);
  EXPECT_EQ(s.glow, 1.0f);
  EXPECT_EQ(s.trail, 0.5f);
  EXPECT_EQ(s.ribbons.noise_speed, 0.42f);
  EXPECT_EQ(s.ribbons.particle_amount, 0.62f);
  EXPECT_EQ(s.switches, v.switches);
  EXPECT_EQ(s.ribbon_style, RibbonStyle::style_3);
}

TEST(VisualizerParameters, DefaultsOfNamedVisualizers) {
  using V = BackgroundVisualizer;
  const auto nebula = VisualizerParameters::for_visualizer(V::nebula);
  EXPECT_EQ(nebula.density, 0.54f);
  EXPECT_EQ(nebula.depth, 0.82f);
  EXPECT_EQ(nebula.switches, VisualizerSwitches{});
  EXPECT_EQ(nebula.ribbon_style, RibbonStyle::style_1);
  EXPECT_EQ(nebula.ribbons, RibbonParameters{});
  const auto ribbons = VisualizerParameters::for_visualizer(V::wave_ribbons);
  EXPECT_TRUE(ribbons.switches.one && ribbons.switches.two && ribbons.switches.three &&
              ribbons.switches.four);
  EXPECT_EQ(ribbons.color_mix, 0.0f);
  EXPECT_EQ(VisualizerParameters::for_visualizer(V::ocean),
            VisualizerParameters::for_visualizer(V::ocean_deep));
  EXPECT_EQ(VisualizerParameters::for_visualizer(V::none),
            VisualizerParameters::for_visualizer(V::custom));
  EXPECT_EQ(VisualizerParameters::for_visualizer(V::aurora), VisualizerParameters{});
}

// The names, tuned defaults and slider texts of every visualizer, in
// declaration order, against the fixture written down from the catalogue.
TEST(VisualizerParameters, EveryVisualizerMatchesItsGoldenEntry) {
  const json all = fixture("visualizers.json");
  ASSERT_EQ(all.size(), kVisualizerCount);
  const char* params[] = {"density", "scale", "trail", "glow", "variation", "color_mix", "depth"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json& e = all[i];
    const std::string wire = e["wire"];
    SCOPED_TRACE(wire);
    const auto v = visualizer_from_wire_name(wire);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*v), i);
    EXPECT_EQ(enum_spec(*v).wire_name(static_cast<std::uint8_t>(*v)), wire);
    EXPECT_EQ(label(*v), e["label"].get<std::string>());
    EXPECT_EQ(description(*v), e["description"].get<std::string>());

    const VisualizerParameters p = VisualizerParameters::for_visualizer(*v);
    const float values[] = {p.density, p.scale, p.trail, p.glow, p.variation, p.color_mix, p.depth};
    for (std::size_t k = 0; k < 7; ++k) {
      EXPECT_EQ(values[k], e["defaults"][params[k]].get<float>()) << params[k];
    }
    const bool on = e["defaults"]["switches"];
    EXPECT_EQ(p.switches.one, on);
    EXPECT_EQ(p.switches.four, on);
    EXPECT_EQ(p.ribbon_style, RibbonStyle::style_1);
    EXPECT_EQ(p.ribbons, RibbonParameters{});
    EXPECT_EQ(p.sanitized(), p);

    const auto specs = parameter_specs(*v);
    ASSERT_EQ(e["parameters"].size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
      const json& s = e["parameters"][k];
      EXPECT_EQ(s["parameter"].get<std::string>(), params[k]);
      EXPECT_EQ(static_cast<std::size_t>(specs[k].parameter), k);
      EXPECT_EQ(specs[k].label, s["label"].get<std::string>());
      EXPECT_EQ(specs[k].help, s["help"].get<std::string>());
    }
  }
}

TEST(VisualizerParameters, WireNamesAreExact) {
  EXPECT_EQ(visualizer_from_wire_name("digital-rain"), BackgroundVisualizer::data_rain_2);
  EXPECT_EQ(visualizer_from_wire_name("ocean-deep"), BackgroundVisualizer::ocean_deep);
  for (const char* bad : {"Aurora", " aurora", "aurora ", "", "data_rain_2"}) {
    EXPECT_FALSE(visualizer_from_wire_name(bad).has_value()) << bad;
  }
  const auto& spec = enum_spec(BackgroundVisualizer{});
  ASSERT_EQ(spec.accepted.size(), 24u);
  EXPECT_EQ(spec.accepted[2].name, "data-rain-2");
  EXPECT_EQ(spec.accepted[3].name, "digital-rain");
  EXPECT_EQ(spec.wire_name(2), "data-rain-2");

  const auto& ribbon = enum_spec(RibbonStyle{});
  const std::pair<const char*, RibbonStyle> styles[] = {
      {"style-2", RibbonStyle::style_2}, {"style2", RibbonStyle::style_2},
      {"style-3", RibbonStyle::style_3}, {"style3", RibbonStyle::style_3},
      {"style-1", RibbonStyle::style_1}, {"Style 3", RibbonStyle::style_1},
      {"tile", RibbonStyle::style_1},    {"", RibbonStyle::style_1}};
  for (auto [name, want] : styles) {
    EXPECT_EQ(ribbon.parse(name), static_cast<std::uint8_t>(want)) << name;
  }
  EXPECT_FALSE(enum_spec(MediaFit{}).parse("stretch").has_value());
  EXPECT_FALSE(enum_spec(AudioColorPulse{}).parse("Off").has_value());
}

TEST(VisualizerParameters, SliderSpecsOfSharedAndCustomVisualizers) {
  const auto ocean = parameter_specs(BackgroundVisualizer::ocean);
  const auto deep = parameter_specs(BackgroundVisualizer::ocean_deep);
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(ocean[k].label, deep[k].label);
    EXPECT_EQ(ocean[k].help, deep[k].help);
  }
  EXPECT_EQ(parameter_specs(BackgroundVisualizer::custom)[1].help,
            "Use Fit to choose how the frame is laid in.");
}

TEST(ComposeAndMedia, DefaultsAndClamps) {
  ComposeWaveParams c;
  EXPECT_EQ(c.brightness, 1.0f);
  c.speed = 0;
  c.thickness = 3;
  EXPECT_EQ(c.sanitized().speed, 0.15f);
  EXPECT_EQ(c.sanitized().thickness, 2.5f);

  const BackgroundMedia m;
  EXPECT_EQ(m.file.name(), "");
  EXPECT_EQ(m.fit, MediaFit::cover);
  EXPECT_EQ(m.opacity, 0.7f);
  EXPECT_TRUE(m.play);
}

TEST(GuideTheme, DefaultsSanitizingAndOrbColors) {
  const GuideTheme g;
  EXPECT_EQ(g.style, GuideVisualStyle::singularity);
  EXPECT_EQ(g.palette_mode, GuidePaletteMode::classic);
  EXPECT_EQ(g.color_overrides, GuideColorOverrides{});
  EXPECT_EQ(g.sanitized(), g);

  const std::pair<float, float> energy[] = {{1.7f, 1}, {-0.2f, 0}, {kNaN, 0.5f}, {-kInf, 0.5f}};
  for (auto [in, want] : energy) {
    GuideTheme t;
    t.parameters.energy = in;
    t.parameters.glow = in;
    EXPECT_EQ(t.sanitized().parameters.energy, want);
    EXPECT_EQ(t.sanitized().parameters.glow, want);
  }

  const auto iris = GuideVisualParameters::for_style(GuideVisualStyle::iris);
  EXPECT_EQ(iris.turbulence, 0.55f);
  EXPECT_EQ(iris.glow, 0.70f);
  EXPECT_EQ(iris.depth, 0.60f);
  EXPECT_EQ(iris.energy, 0.74f);
  EXPECT_EQ(GuideVisualParameters::for_style(GuideVisualStyle::singularity), GuideVisualParameters{});

  const auto& styles = enum_spec(GuideVisualStyle{});
  EXPECT_EQ(styles.parse("witch-orb"), 0);
  EXPECT_EQ(styles.parse("iris"), 1);
  EXPECT_FALSE(styles.parse("Iris").has_value());
  EXPECT_FALSE(enum_spec(GuidePaletteMode{}).parse("Theme").has_value());

  const ThemePalette palette;
  GuideTheme t;
  t.color_overrides.secondary = ThemeColor{1, 2, 3};
  GuideOrbColors c = orb_colors(t, palette);
  EXPECT_EQ(c.primary, palette.accent);
  EXPECT_EQ(c.secondary, (ThemeColor{1, 2, 3}));
  EXPECT_EQ(c.highlight, palette.cyan);
  EXPECT_EQ(c.error, palette.error);
  EXPECT_TRUE(c.classic);
  t.palette_mode = GuidePaletteMode::theme;
  EXPECT_FALSE(orb_colors(t, palette).classic);
}

// Sanitizing is a projection: a second pass changes nothing, whatever the
// input held (NaN, infinities, long effect lists, unsafe names).
TEST(ThemeRecords, SanitizingTwiceEqualsSanitizingOnce) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 400; ++i) {
    ActivityTheme a;
    theme_test::fill(a, rng);
    const ActivityTheme once = a.sanitized();
    ASSERT_EQ(once.sanitized(), once);
    EXPECT_EQ(once.idle.stack(), a.idle.stack());
    EXPECT_LE(once.working.extra_effects.size(), 3u);

    WorkspaceActivityTheme w;
    theme_test::fill(w, rng);
    const WorkspaceActivityTheme w1 = w.sanitized();
    ASSERT_EQ(w1.sanitized(), w1);

    VisualizerParameters v;
    theme_test::fill(v, rng);
    ASSERT_EQ(v.sanitized().sanitized(), v.sanitized());

    GuideTheme g;
    theme_test::fill(g, rng);
    ASSERT_EQ(g.sanitized().sanitized(), g.sanitized());

    ComposeWaveParams c;
    theme_test::fill(c, rng);
    ASSERT_EQ(c.sanitized().sanitized(), c.sanitized());
  }
}

}  // namespace
