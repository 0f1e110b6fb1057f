#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "theme/fields.hpp"
#include "theme/sounds.hpp"

// The animated canvas behind every window: the procedural visualizer and
// its tuning, the user's own picture or video, the audio colour pulse and
// the glow under compose boxes.
namespace theme {

// The user's brightness of background visualizers in percent (25..250).
inline std::atomic<std::uint32_t> VISUALIZER_BRIGHTNESS{100};

enum class BackgroundVisualizer : std::uint8_t {
  none,
  aurora,
  data_rain_2,
  pulse_grid,
  constellation,
  spectrum,
  audio_spectrum,
  nebula,
  starfield,
  wave_ribbons,
  hex_field,
  particle_flow,
  radar_sweep,
  warp_tunnel,
  circuit_flow,
  fireflies,
  ripple_field,
  flame,
  campfire,
  night_sky,
  ocean,
  ocean_deep,
  custom,
};

inline constexpr std::size_t kVisualizerCount = 23;

const fields::EnumSpec& enum_spec(BackgroundVisualizer);

// The studio's name and hover text of a visualizer.
std::string_view label(BackgroundVisualizer v);
std::string_view description(BackgroundVisualizer v);

// The visualizer of that wire name ("digital-rain" gives "data-rain-2"),
// matched exactly; nothing for every other text.
std::optional<BackgroundVisualizer> visualizer_from_wire_name(std::string_view name);

// Optional layers of the effect, passed to the shader as flag bits 0..3.
struct VisualizerSwitches {
  VisualizerSwitches();
  bool one;
  bool two;
  bool three;
  bool four;
  bool operator==(const VisualizerSwitches& o) const;
};

enum class RibbonStyle : std::uint8_t { style_2, style_3, style_1 };

const fields::EnumSpec& enum_spec(RibbonStyle);
std::string_view label(RibbonStyle s);
std::string_view description(RibbonStyle s);
// The order in which the studio lists the ribbon styles.
inline constexpr std::array<RibbonStyle, 3> kRibbonStudioOrder = {
    RibbonStyle::style_1, RibbonStyle::style_2, RibbonStyle::style_3};

// Fine wave detail and particles of "wave-ribbons".
struct RibbonParameters {
  RibbonParameters();
  float noise_amount;
  float noise_scale;
  float noise_speed;
  float particle_amount;
  float particle_size;
  float particle_drift;
  float particle_lifetime;
  bool operator==(const RibbonParameters& o) const;
};

// The tuning of a theme's visualizer; the default is that of "aurora".
struct VisualizerParameters {
  VisualizerParameters();

  float density;
  float scale;
  float trail;
  float glow;
  float variation;
  float color_mix;
  float depth;
  VisualizerSwitches switches;
  RibbonStyle ribbon_style;
  RibbonParameters ribbons;

  // The tuned defaults of a visualizer.
  static VisualizerParameters for_visualizer(BackgroundVisualizer v);

  // Every value clamped to 0..1; a non-finite value becomes 0.5 (ribbon
  // values: their own default). Switches and style unchanged.
  VisualizerParameters sanitized() const;

  bool operator==(const VisualizerParameters& o) const;
};

// Which of the seven generic values a slider edits.
enum class VisualizerParameter : std::uint8_t { density, scale, trail, glow, variation, color_mix, depth };

struct VisualizerParameterSpec {
  std::string_view label;
  std::string_view help;
  VisualizerParameter parameter;
};

// One slider per generic value, in value order.
std::array<VisualizerParameterSpec, 7> parameter_specs(BackgroundVisualizer v);

// The studio's groups of the seven sliders.
struct SliderGroup {
  std::string_view title;
  std::string_view help;
  std::array<std::optional<VisualizerParameter>, 2> parameters;
};
extern const std::array<SliderGroup, 4> kSliderGroups;

// The studio's group of the four switches of "wave-ribbons".
inline constexpr std::string_view kLayersTitle = "LAYERS";
inline constexpr std::string_view kLayersHelp = "Parts of the effect that can be switched off entirely.";
inline constexpr std::string_view kFineDetailTitle = "FINE WAVE DETAIL";
inline constexpr std::string_view kParticlesTitle = "WAVE PARTICLES";
inline constexpr std::string_view kParticlesHelp = "Born on the ribbons, then drifting away and fading.";

enum class MediaFit : std::uint8_t { cover, contain, tile };
const fields::EnumSpec& enum_spec(MediaFit);
std::string_view label(MediaFit f);
std::string_view description(MediaFit f);

// A picture or video of the user's own, drawn behind the whole window.
struct BackgroundMedia {
  BackgroundMedia();
  CustomSound file;  // bare name inside the data root's "backgrounds" folder
  MediaFit fit;
  float opacity;
  bool play;
  bool operator==(const BackgroundMedia& o) const;
};

enum class AudioColorPulse : std::uint8_t { off, primary_accent, secondary_accent, frequency_blend };
const fields::EnumSpec& enum_spec(AudioColorPulse);
std::string_view label(AudioColorPulse p);
std::string_view description(AudioColorPulse p);

// The travelling glow along the bottom edge of a focused compose box.
struct ComposeWaveParams {
  ComposeWaveParams();
  float brightness;
  float speed;
  float thickness;
  ComposeWaveParams sanitized() const;
  bool operator==(const ComposeWaveParams& o) const;
};

inline constexpr std::string_view kComposeWaveTitle = "COMPOSE WAVE";
inline constexpr std::string_view kComposeWaveHelp =
    "Travelling glow along the focused composer, the same underline the live panes use.";

}  // namespace theme

namespace theme::fields {

template <>
struct Of<VisualizerSwitches> {
  static constexpr std::string_view name = "VisualizerSwitches";
  using S = VisualizerSwitches;
  static constexpr auto no = [] { return false; };
  static constexpr auto list = std::tuple{
      Value<S, bool>{"one", &S::one, no, Omit::never, "Particles",
                     "Style 2 emits sparkles from the ribbons. Other styles have sparse ambient motes."},
      Value<S, bool>{"two", &S::two, no, Omit::never, "Depth",
                     "Twisting surfaces and perspective separation between the ribbons."},
      Value<S, bool>{"three", &S::three, no, Omit::never, "Bloom",
                     "A soft halo lifted off the bright folds, the way a crest catches light."},
      Value<S, bool>{"four", &S::four, no, Omit::never, "Sky gradient",
                     "Soft environmental light and a subtle vignette over the style's gradient."},
  };
};

template <>
struct Of<RibbonParameters> {
  static constexpr std::string_view name = "RibbonParameters";
  using P = RibbonParameters;
  static constexpr auto list = std::tuple{
      number("noise_amount", &P::noise_amount, 0.55f, 0.0f, 1.0f)
          .with_text("Noise amount",
                     "Fine flowing folds and streaks within the ribbon. Zero keeps a smooth sheet."),
      number("noise_scale", &P::noise_scale, 0.55f, 0.0f, 1.0f)
          .with_text("Noise scale",
                     "Size of the surface folds. Larger values make them broader and softer."),
      number("noise_speed", &P::noise_speed, 0.42f, 0.0f, 1.0f)
          .with_text("Noise motion",
                     "How quickly the fine folds drift and evolve. Zero freezes the detail."),
      number("particle_amount", &P::particle_amount, 0.62f, 0.0f, 1.0f)
          .with_text("Particle amount",
                     "Number of sparkles emitted along the waves. Zero stops emission."),
      number("particle_size", &P::particle_size, 0.38f, 0.0f, 1.0f)
          .with_text("Particle size", "Size of the emitted sparkles and their soft halos."),
      number("particle_drift", &P::particle_drift, 0.45f, 0.0f, 1.0f)
          .with_text("Particle drift",
                     "How quickly sparkles move away from their point on the wave."),
      number("particle_lifetime", &P::particle_lifetime, 0.42f, 0.0f, 1.0f)
          .with_text("Particle lifetime",
                     "Time before a sparkle fades: 1 second at zero, 7 seconds at full."),
  };
};

template <>
struct Of<VisualizerParameters> {
  static constexpr std::string_view name = "VisualizerParameters";
  using V = VisualizerParameters;
  // Missing members take the parameters of "aurora"; a non-finite value
  // falls back to 0.5 whatever the visualizer.
  static constexpr auto list = std::tuple{
      number("density", &V::density, 0.42f, 0.0f, 1.0f, 0.5f),
      number("scale", &V::scale, 0.72f, 0.0f, 1.0f, 0.5f),
      number("trail", &V::trail, 0.58f, 0.0f, 1.0f, 0.5f),
      number("glow", &V::glow, 0.82f, 0.0f, 1.0f, 0.5f),
      number("variation", &V::variation, 0.38f, 0.0f, 1.0f, 0.5f),
      number("color_mix", &V::color_mix, 0.56f, 0.0f, 1.0f, 0.5f),
      number("depth", &V::depth, 0.74f, 0.0f, 1.0f, 0.5f),
      Value<V, VisualizerSwitches>{"switches", &V::switches, [] { return VisualizerSwitches{}; }},
      Value<V, RibbonStyle>{"ribbon_style", &V::ribbon_style, [] { return RibbonStyle::style_1; }},
      Value<V, RibbonParameters>{"ribbons", &V::ribbons, [] { return RibbonParameters{}; }},
  };
};

template <>
struct Of<BackgroundMedia> {
  static constexpr std::string_view name = "BackgroundMedia";
  using M = BackgroundMedia;
  static constexpr auto list = std::tuple{
      Value<M, CustomSound>{"file", &M::file, [] { return CustomSound{}; }},
      Value<M, MediaFit>{"fit", &M::fit, [] { return MediaFit::cover; }},
      number("opacity", &M::opacity, 0.7f, 0.0f, 1.0f),
      Value<M, bool>{"play", &M::play, [] { return true; }},
  };
};

template <>
struct Of<ComposeWaveParams> {
  static constexpr std::string_view name = "ComposeWaveParams";
  using C = ComposeWaveParams;
  static constexpr auto list = std::tuple{
      number("brightness", &C::brightness, 1.0f, 0.0f, 2.5f)
          .with_text("Brightness", "How strong the underline glow reads"),
      number("speed", &C::speed, 1.0f, 0.15f, 3.0f).with_text("Speed", "How fast the glow travels"),
      number("thickness", &C::thickness, 1.0f, 0.4f, 2.5f)
          .with_text("Thickness", "How far the glow rises into the composer"),
  };
};

}  // namespace theme::fields

namespace theme {

THEME_RECORD_OPS(VisualizerSwitches)
THEME_RECORD_OPS(RibbonParameters)
THEME_RECORD_OPS(VisualizerParameters)
THEME_RECORD_OPS(BackgroundMedia)
THEME_RECORD_OPS(ComposeWaveParams)

}  // namespace theme
