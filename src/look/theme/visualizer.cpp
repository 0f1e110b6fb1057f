#include "theme/visualizer.hpp"

namespace theme {

namespace {

struct VisualizerInfo {
  std::string_view wire;
  std::string_view label;
  std::string_view description;
  std::array<float, 7> defaults;
  bool switches;
  std::array<std::array<std::string_view, 2>, 7> specs;  // label, help
};

// Per visualizer: names, tuned defaults and slider texts, in declaration order.
constexpr VisualizerInfo kVisualizers[] = {
    {"none", "None",
     "A quiet gradient with no animation.",
     {0.50f, 0.50f, 0.50f, 0.50f, 0.50f, 0.50f, 0.50f}, false,
     {{{"Density", "No effect is currently selected."},
       {"Scale", "No effect is currently selected."},
       {"Trail", "No effect is currently selected."},
       {"Glow", "No effect is currently selected."},
       {"Variation", "No effect is currently selected."},
       {"Color mix", "No effect is currently selected."},
       {"Depth", "No effect is currently selected."}}}},
    {"aurora", "Aurora",
     "Slow theme-colored light blooms.",
     {0.42f, 0.72f, 0.58f, 0.82f, 0.38f, 0.56f, 0.74f}, false,
     {{{"Bloom count", "Number of independent aurora lights."},
       {"Bloom size", "Radius of each diffused light bloom."},
       {"Ribbon span", "Horizontal spread of the moving light ribbons."},
       {"Luminance", "Brightness and softness of the aurora."},
       {"Drift variance", "Difference between each bloom's orbit."},
       {"Accent blend", "Balance between primary and secondary accents."},
       {"Layer depth", "Separation between foreground and distant blooms."}}}},
    {"data-rain-2", "Digital rain",
     "Alphanumeric streams falling through the grid, tinted by the active theme.",
     {0.72f, 0.38f, 0.66f, 0.78f, 0.62f, 0.20f, 0.54f}, false,
     {{{"Column density", "Spacing between repeating glyph columns; the tuned default keeps the original 16px grid."},
       {"Glyph size", "How much of each atlas tile fills a cell; the tuned default keeps the original 80% sampling inset."},
       {"Streak length", "How far light remains visible behind each rain head; the tuned default keeps the original 20x falloff."},
       {"Head glow", "Brightness of the leading glyphs and their luminous trails."},
       {"Speed variance", "Difference in speed and phase between neighboring columns."},
       {"Secondary streams", "Share of columns that use the active theme's secondary accent instead of its primary accent."},
       {"Tail softness", "Fade curve from bright stream heads into softer distant glyphs."}}}},
    {"pulse-grid", "Pulse grid",
     "A technical grid with travelling signal pulses.",
     {0.56f, 0.48f, 0.52f, 0.62f, 0.48f, 0.46f, 0.58f}, false,
     {{{"Grid density", "Spacing between technical grid lines."},
       {"Pulse size", "Diameter of travelling signal nodes."},
       {"Signal trail", "Length of the light left behind each pulse."},
       {"Node glow", "Brightness of pulse cores and surrounding rings."},
       {"Velocity variance", "Difference in speed across signal lanes."},
       {"Major-line mix", "Strength of secondary-accent grid lines."},
       {"Grid depth", "Contrast between minor and major grid layers."}}}},
    {"constellation", "Constellation",
     "Drifting nodes connected by nearby data links.",
     {0.52f, 0.55f, 0.48f, 0.66f, 0.42f, 0.38f, 0.62f}, false,
     {{{"Star density", "Number of drifting constellation nodes."},
       {"Link reach", "Maximum distance at which stars connect."},
       {"Link breadth", "How many nearby links each star may retain."},
       {"Star glow", "Brightness and size of each node."},
       {"Drift variance", "Range of star movement and orbit speeds."},
       {"Accent mix", "Share of stars using the second accent."},
       {"Twinkle depth", "Difference between near and distant stars."}}}},
    {"spectrum", "Spectrum",
     "Soft equalizer columns moving behind the terminals.",
     {0.64f, 0.58f, 0.44f, 0.56f, 0.62f, 0.72f, 0.58f}, false,
     {{{"Band density", "Number of equalizer bars across the canvas."},
       {"Peak height", "Maximum height reached by the spectrum."},
       {"Peak hold", "Persistence of secondary wave peaks."},
       {"Edge glow", "Brightness along each moving bar edge."},
       {"Wave complexity", "Amount of harmonic motion in the spectrum."},
       {"Gradient travel", "Range of accent blending across the bands."},
       {"Layer depth", "Strength of the reflected spectrum layer."}}}},
    {"audio-spectrum", "Audio spectrum",
     "Mirrored frequency bars driven live by music and system playback.",
     {0.72f, 0.76f, 0.72f, 0.84f, 0.54f, 0.82f, 0.68f}, false,
     {{{"Band count", "Number of mirrored frequency bars across the canvas."},
       {"Peak height", "Maximum height reached by live frequency energy."},
       {"Peak decay", "How long spectral peak markers linger after a sound."},
       {"Neon glow", "Brightness and halo around bars and wave edges."},
       {"Wave spread", "Amount neighboring frequency bands blend together."},
       {"Frequency gradient", "Color travel from low frequencies to high frequencies."},
       {"Mirror depth", "Strength and length of the reflected lower spectrum."}}}},
    {"nebula", "Living nebula",
     "Layered luminous clouds orbiting through a field of dust.",
     {0.54f, 0.76f, 0.62f, 0.88f, 0.68f, 0.58f, 0.82f}, false,
     {{{"Cloud count", "Number of independently orbiting nebula clouds."},
       {"Cloud scale", "Radius and spread of each luminous cloud."},
       {"Orbit span", "Distance clouds travel around their anchor points."},
       {"Core glow", "Brightness of cloud cores and soft outer light."},
       {"Turbulence", "Irregularity of cloud size, speed, and orbit."},
       {"Color fusion", "Blend between both theme accents."},
       {"Dust depth", "Amount of parallax dust layered over the clouds."}}}},
    {"starfield", "Deep starfield",
     "A parallax flight through theme-colored stars and light trails.",
     {0.66f, 0.42f, 0.62f, 0.72f, 0.52f, 0.34f, 0.86f}, false,
     {{{"Star density", "Number of stars travelling through the scene."},
       {"Star size", "Size range of near and distant stars."},
       {"Streak length", "Length of motion trails during forward flight."},
       {"Starlight", "Brightness and halo around close stars."},
       {"Speed variance", "Difference in velocity between depth layers."},
       {"Accent stars", "Share of stars tinted with the second accent."},
       {"Perspective", "Strength of the vanishing-point depth effect."}}}},
    {"wave-ribbons", "Neon ribbons",
     "PlayStation-inspired translucent ribbons with flowing folds and soft reflected light.",
     {0.48f, 0.62f, 0.58f, 0.78f, 0.64f, 0.00f, 0.72f}, true,
     {{{"Ribbon count", "Two to four broad waves in Style 1; two to eight ribbons in Styles 2 and 3."},
       {"Wave height", "Vertical amplitude of each fold's travelling envelope."},
       {"Wavelength", "Horizontal length of one wave cycle."},
       {"Ribbon light", "Brightness of the folds, and the strength of the bloom lifted off them."},
       {"Harmonics", "Amount of secondary ripples riding the slow, coordinated swell."},
       {"Theme tint", "Blend the selected style's blue or purple palette toward the theme accents."},
       {"Depth amount", "Strength of the ribbons' twists and separation in perspective."}}}},
    {"hex-field", "Hex field",
     "A reactive honeycomb lattice lit by travelling energy blooms.",
     {0.54f, 0.50f, 0.50f, 0.66f, 0.42f, 0.56f, 0.62f}, false,
     {{{"Cell density", "Number of hexagonal cells across the canvas."},
       {"Cell scale", "Relative size and aspect of each hex cell."},
       {"Energy spread", "Width of travelling light across the lattice."},
       {"Edge glow", "Brightness of activated hex edges."},
       {"Pulse variance", "Difference between each energy wave."},
       {"Accent cells", "Strength of secondary-accent activations."},
       {"Field depth", "Contrast between dormant and energized cells."}}}},
    {"particle-flow", "Particle flow",
     "Glowing particles following a smooth animated vector field.",
     {0.68f, 0.42f, 0.70f, 0.72f, 0.66f, 0.44f, 0.70f}, false,
     {{{"Particle density", "Number of particles in the vector field."},
       {"Particle size", "Size range of moving particles."},
       {"Trail length", "Distance retained behind each particle."},
       {"Particle glow", "Brightness of cores and motion trails."},
       {"Flow turbulence", "Curl and irregularity of the vector field."},
       {"Color mix", "Share of particles using the second accent."},
       {"Flow depth", "Parallax separation between particle layers."}}}},
    {"radar-sweep", "Signal radar",
     "Concentric range rings, a luminous sweep, and pulsing contacts.",
     {0.46f, 0.72f, 0.58f, 0.78f, 0.38f, 0.44f, 0.66f}, false,
     {{{"Contact density", "Number of signal contacts on the radar."},
       {"Radar radius", "Size of the circular scan area."},
       {"Sweep trail", "Angular width retained behind the scanner."},
       {"Sweep glow", "Brightness of the scan line and contacts."},
       {"Signal variance", "Difference in contact size and pulse timing."},
       {"Alert mix", "Share of contacts using the second accent."},
       {"Ring depth", "Contrast and count of concentric range rings."}}}},
    {"warp-tunnel", "Warp tunnel",
     "A rippling round bore flown at speed, with stars streaking past outside it.",
     {0.58f, 0.60f, 0.62f, 0.80f, 0.52f, 0.64f, 0.70f}, false,
     {{{"Ring density", "How closely the light rings are spaced down the bore."},
       {"Bore width", "Width of the tunnel, and so how deep it reads."},
       {"Star streaks", "How many stars fly past and how far each one smears."},
       {"Warp glow", "Brightness of the wall, the stars, and the core ahead."},
       {"Tunnel churn", "Depth of the wall's ripples and how far the bore snakes."},
       {"Color rotation", "Accent blending through the wall and the stars."},
       {"Warp speed", "How fast the wall and the stars rush past you."}}}},
    {"circuit-flow", "Circuit flow",
     "Orthogonal circuit traces carrying synchronized data pulses.",
     {0.58f, 0.48f, 0.62f, 0.66f, 0.52f, 0.52f, 0.60f}, false,
     {{{"Trace density", "Number of circuit paths across the canvas."},
       {"Circuit scale", "Spacing of the orthogonal circuit grid."},
       {"Data trail", "Length of moving packets along each trace."},
       {"Packet glow", "Brightness of data packets and active traces."},
       {"Route variance", "Complexity and bend count of circuit paths."},
       {"Bus color mix", "Share of traces using the second accent."},
       {"Board depth", "Contrast between inactive and active circuitry."}}}},
    {"fireflies", "Fireflies",
     "Soft drifting lights with bokeh depth and delicate motion trails.",
     {0.60f, 0.56f, 0.44f, 0.86f, 0.72f, 0.46f, 0.82f}, false,
     {{{"Firefly density", "Number of drifting lights in the scene."},
       {"Light size", "Size range from distant sparks to close bokeh."},
       {"Motion memory", "Length of subtle trails behind each light."},
       {"Bokeh glow", "Softness and brightness of the lights."},
       {"Wander", "Irregularity of each firefly's path."},
       {"Color mix", "Share of lights using the second accent."},
       {"Bokeh depth", "Difference between near and distant layers."}}}},
    {"ripple-field", "Ripple field",
     "Overlapping energy ripples producing animated interference patterns.",
     {0.48f, 0.68f, 0.64f, 0.76f, 0.58f, 0.52f, 0.70f}, false,
     {{{"Emitter count", "Number of independent ripple origins."},
       {"Ripple radius", "Maximum size reached by each energy ripple."},
       {"Ring persistence", "Number of visible rings per emitter."},
       {"Rim glow", "Brightness of expanding ripple edges."},
       {"Interference", "Irregularity and overlap between emitters."},
       {"Color mix", "Balance of primary and secondary ripple colors."},
       {"Field depth", "Contrast between overlapping ripple layers."}}}},
    {"flame", "Wildfire",
     "A wall of fire climbing a dark treeline, embers rising to the stars.",
     {0.62f, 0.70f, 0.52f, 0.78f, 0.66f, 0.40f, 0.56f}, false,
     {{{"Flame count", "How many tongues climb at once."},
       {"Flame height", "How far the fire reaches up the window."},
       {"Treeline", "Height of the silhouetted ridge the fire burns in front of."},
       {"Heat", "Brightness of the core and the light it throws."},
       {"Turbulence", "How violently the flame front churns."},
       {"Ember tint", "Balance between the fire's own heat ramp and the theme accents."},
       {"Starfield", "Stars above the ridge, and how dark the sky behind them goes."}}}},
    {"campfire", "Campfire",
     "A low fire with drifting sparks and a warm pool of light.",
     {0.58f, 0.54f, 0.62f, 0.74f, 0.60f, 0.36f, 0.72f}, false,
     {{{"Spark rate", "How many embers leave the fire."},
       {"Fire size", "Height and spread of the flame bed."},
       {"Spark drift", "How far a spark rides before it dies."},
       {"Firelight", "Reach of the warm pool of light."},
       {"Flicker", "Unsteadiness of the flame and the light."},
       {"Ember tint", "Balance between the fire's heat ramp and the theme accents."},
       {"Night depth", "How dark the surrounding air reads."}}}},
    {"night-sky", "Night sky",
     "Drifting stars and a moon at tonight's real phase, crossing slowly.",
     {0.72f, 0.46f, 0.52f, 0.66f, 0.58f, 0.44f, 0.34f}, false,
     {{{"Star count", "How thickly the sky is populated."},
       {"Moon size", "Apparent size of the moon's disc."},
       {"Milky band", "Strength of the faint galactic haze across the sky."},
       {"Moonlight", "Brightness of the moon and its halo."},
       {"Twinkle", "How much the stars scintillate."},
       {"Star colour", "Spread of star temperatures from cool blue to warm gold."},
       {"Drift speed", "How fast the sky crosses the window."}}}},
    {"ocean", "Ocean",
     "Rolling swell with a lit horizon and sun glitter on the water.",
     {0.55f, 0.58f, 0.55f, 0.64f, 0.44f, 0.38f, 0.64f}, false,
     {{{"Wave detail", "How many wave scales are summed. The largest setting costs about twice the smallest."},
       {"Swell size", "Height and length of the dominant swell."},
       {"Foam", "Whitecaps. On the calm sea they rim the steepest crests; on the breaking one they land on the folding face."},
       {"Sun glitter", "Brightness of the specular path on the water."},
       {"Chop", "How much short water rides the swell, and on the breaking sea how steep its crests get."},
       {"Water colour", "Balance between deep water and the theme accents."},
       {"Horizon haze", "How far the sea fades into the sky."}}}},
    {"ocean-deep", "Deep ocean",
     "True trochoidal waves: crests that lean and sharpen, and foam where they break.",
     {0.55f, 0.58f, 0.55f, 0.64f, 0.44f, 0.38f, 0.64f}, false,
     {{{"Wave detail", "How many wave scales are summed. The largest setting costs about twice the smallest."},
       {"Swell size", "Height and length of the dominant swell."},
       {"Foam", "Whitecaps. On the calm sea they rim the steepest crests; on the breaking one they land on the folding face."},
       {"Sun glitter", "Brightness of the specular path on the water."},
       {"Chop", "How much short water rides the swell, and on the breaking sea how steep its crests get."},
       {"Water colour", "Balance between deep water and the theme accents."},
       {"Horizon haze", "How far the sea fades into the sky."}}}},
    {"custom", "Your own image or video",
     "A picture or clip you choose, behind the whole window.",
     {0.50f, 0.50f, 0.50f, 0.50f, 0.50f, 0.50f, 0.50f}, false,
     {{{"Density", "Your own media has no procedural controls."},
       {"Scale", "Use Fit to choose how the frame is laid in."},
       {"Trail", "Your own media has no procedural controls."},
       {"Glow", "Use Opacity to set how strongly it reads."},
       {"Variation", "Your own media has no procedural controls."},
       {"Color mix", "Your own media has no procedural controls."},
       {"Depth", "Your own media has no procedural controls."}}}},
};

static_assert(std::size(kVisualizers) == kVisualizerCount);

constexpr auto kVisualizerWire = [] {
  std::array<std::string_view, kVisualizerCount> a{};
  for (std::size_t i = 0; i < kVisualizerCount; ++i) a[i] = kVisualizers[i].wire;
  return a;
}();

// Every wire name in order, with the old name of the digital rain right
// after its current one.
constexpr auto kVisualizerAccepted = [] {
  std::array<fields::EnumName, kVisualizerCount + 1> a{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kVisualizerCount; ++i) {
    a[n++] = {kVisualizers[i].wire, static_cast<std::uint8_t>(i)};
    if (i == static_cast<std::size_t>(BackgroundVisualizer::data_rain_2)) {
      a[n++] = {"digital-rain", static_cast<std::uint8_t>(i)};
    }
  }
  return a;
}();

constexpr fields::EnumSpec kVisualizerSpec{"BackgroundVisualizer", kVisualizerWire,
                                           kVisualizerAccepted};

constexpr std::string_view kRibbonWire[] = {"style-2", "style-3", "style-1"};
constexpr fields::EnumName kRibbonAccepted[] = {{"style-2", 0}, {"style2", 0}, {"style-3", 1},
                                                {"style3", 1},  {"style-1", 2}, {"style1", 2}};
constexpr fields::EnumSpec kRibbonSpec{"RibbonStyle", kRibbonWire, kRibbonAccepted, 2};
constexpr std::string_view kRibbonLabel[] = {"Style 2", "Style 3", "Style 1"};
constexpr std::string_view kRibbonDescription[] = {
    "Fine purple ribbons, pearl highlights, and sparkles drifting off the waves.",
    "Layered blue glass ribbons, with wider sweeps and twisting folds.",
    "Broad blue horizon waves, with gentle billowing motion."};

constexpr std::string_view kFitWire[] = {"cover", "contain", "tile"};
constexpr fields::EnumName kFitAccepted[] = {{"cover", 0}, {"contain", 1}, {"tile", 2}};
constexpr fields::EnumSpec kFitSpec{"MediaFit", kFitWire, kFitAccepted};
constexpr std::string_view kFitLabel[] = {"Cover", "Contain", "Tile"};
constexpr std::string_view kFitDescription[] = {"Fill the window, cropping the overflow.",
                                                "Fit the whole frame, letterboxed.",
                                                "Repeat the frame across the window."};

constexpr std::string_view kPulseWire[] = {"off", "primary-accent", "secondary-accent",
                                           "frequency-blend"};
constexpr fields::EnumName kPulseAccepted[] = {
    {"off", 0}, {"primary-accent", 1}, {"secondary-accent", 2}, {"frequency-blend", 3}};
constexpr fields::EnumSpec kPulseSpec{"AudioColorPulse", kPulseWire, kPulseAccepted};
constexpr std::string_view kPulseLabel[] = {"Off", "Primary accent", "Secondary accent",
                                            "Frequency blend"};
constexpr std::string_view kPulseDescription[] = {
    "Keep audio response in the selected visualizer only.",
    "Pulse the canvas with the theme's primary accent.",
    "Pulse the canvas with the theme's secondary accent.",
    "Blend primary, secondary, and cyan pulses from bass, mids, and highs."};

template <class E>
std::size_t idx(E e) {
  return static_cast<std::size_t>(e);
}

}  // namespace

const fields::EnumSpec& enum_spec(BackgroundVisualizer) { return kVisualizerSpec; }
std::string_view label(BackgroundVisualizer v) { return kVisualizers[idx(v)].label; }
std::string_view description(BackgroundVisualizer v) { return kVisualizers[idx(v)].description; }

std::optional<BackgroundVisualizer> visualizer_from_wire_name(std::string_view name) {
  if (auto v = kVisualizerSpec.parse(name)) return static_cast<BackgroundVisualizer>(*v);
  return std::nullopt;
}

const fields::EnumSpec& enum_spec(RibbonStyle) { return kRibbonSpec; }
std::string_view label(RibbonStyle s) { return kRibbonLabel[idx(s)]; }
std::string_view description(RibbonStyle s) { return kRibbonDescription[idx(s)]; }

const fields::EnumSpec& enum_spec(MediaFit) { return kFitSpec; }
std::string_view label(MediaFit f) { return kFitLabel[idx(f)]; }
std::string_view description(MediaFit f) { return kFitDescription[idx(f)]; }

const fields::EnumSpec& enum_spec(AudioColorPulse) { return kPulseSpec; }
std::string_view label(AudioColorPulse p) { return kPulseLabel[idx(p)]; }
std::string_view description(AudioColorPulse p) { return kPulseDescription[idx(p)]; }

VisualizerParameters VisualizerParameters::for_visualizer(BackgroundVisualizer v) {
  const VisualizerInfo& info = kVisualizers[idx(v)];
  VisualizerParameters p;
  float* values[] = {&p.density, &p.scale,     &p.trail, &p.glow,
                     &p.variation, &p.color_mix, &p.depth};
  for (std::size_t i = 0; i < 7; ++i) *values[i] = info.defaults[i];
  p.switches.one = p.switches.two = p.switches.three = p.switches.four = info.switches;
  return p;
}

VisualizerParameters VisualizerParameters::sanitized() const {
  VisualizerParameters p = *this;
  fields::sanitize(p);
  return p;
}

std::array<VisualizerParameterSpec, 7> parameter_specs(BackgroundVisualizer v) {
  const VisualizerInfo& info = kVisualizers[idx(v)];
  std::array<VisualizerParameterSpec, 7> out{};
  for (std::size_t i = 0; i < 7; ++i) {
    out[i] = {info.specs[i][0], info.specs[i][1], static_cast<VisualizerParameter>(i)};
  }
  return out;
}

const std::array<SliderGroup, 4> kSliderGroups = {{
    {"STRUCTURE", "How many elements are drawn and how large they appear.",
     {VisualizerParameter::density, VisualizerParameter::scale}},
    {"MOTION & DETAIL", "Persistence, rhythm, and variation in the authored animation.",
     {VisualizerParameter::trail, VisualizerParameter::variation}},
    {"LIGHT & COLOR", "Glow treatment and balance between the theme's accent channels.",
     {VisualizerParameter::glow, VisualizerParameter::color_mix}},
    {"DEPTH & LAYERS", "Perspective, reflection, separation, or softness between layers.",
     {VisualizerParameter::depth, std::nullopt}},
}};

ComposeWaveParams ComposeWaveParams::sanitized() const {
  ComposeWaveParams c = *this;
  fields::sanitize(c);
  return c;
}

}  // namespace theme
