#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "theme/activity.hpp"
#include "theme/fields.hpp"
#include "theme/guide.hpp"
#include "theme/palette.hpp"
#include "theme/sounds.hpp"
#include "theme/visualizer.hpp"

// The complete theme: identity, colours, glass material, background, audio
// reaction, sounds, guide orb, activity effects and card layout.
namespace theme {

enum class GlassMaterial : std::uint8_t { solid, glass };

// Reads "frosted" and "transparent" (materials of older themes) as glass.
const fields::EnumSpec& enum_spec(GlassMaterial);

struct ThemeDefinition {
  ThemeDefinition();  // the theme "graphite-glass"

  std::string id;
  std::string name;
  ThemePalette palette;
  GlassMaterial material;
  float chrome_opacity;
  float frost;
  float frost_saturation;
  float terminal_opacity;
  float terminal_content_opacity;
  bool role_tint;
  BackgroundVisualizer visualizer;
  float visualizer_intensity;
  float visualizer_blur;
  float motion_speed;
  bool audio_reactive;
  float audio_sensitivity;
  float audio_smoothing;
  bool audio_affects_motion;
  bool audio_affects_lighting;
  bool audio_affects_colors;
  float audio_color_response_strength;
  AudioColorPulse audio_color_pulse;
  float audio_color_pulse_strength;
  ActivitySound working_sound;
  ActivitySound update_sound;
  ActivitySound complete_sound;
  std::optional<CustomSound> custom_working_sound;
  std::optional<CustomSound> custom_update_sound;
  std::optional<CustomSound> custom_complete_sound;
  std::optional<ActivitySound> record_start_sound;
  std::optional<ActivitySound> record_stop_sound;
  std::optional<CustomSound> custom_record_start_sound;
  std::optional<CustomSound> custom_record_stop_sound;
  std::optional<BackgroundMedia> background_media;
  bool ocean_gerstner;
  VisualizerParameters visualizer_parameters;
  GuideTheme guide;
  ActivityTheme activity;
  WorkspaceActivityTheme workspace_activity;
  ComposeWaveParams compose_wave;
  float agent_bevel;
  float agent_gap;

  // Safe to use everywhere: identity texts non-blank and at most 80 bytes,
  // every number finite and in range, unsafe file names dropped, nested
  // records repaired. Sanitizing twice gives the same record.
  ThemeDefinition sanitized() const&;
  ThemeDefinition sanitized() &&;

  bool operator==(const ThemeDefinition& o) const;
};

// Identity texts are cut to this many bytes (on a character boundary).
inline constexpr std::size_t kThemeTextMaxBytes = 80;

}  // namespace theme

namespace theme::fields {

template <>
struct Of<ThemeDefinition> {
  static constexpr std::string_view name = "ThemeDefinition";
  using T = ThemeDefinition;
  template <class V, V X>
  static V k() {
    return X;
  }
  static std::string default_id() { return "graphite-glass"; }
  static std::string default_name() { return "Graphite Glass"; }

  static constexpr auto list = std::tuple{
      Value<T, std::string>{"id", &T::id, default_id},
      Value<T, std::string>{"name", &T::name, default_name},
      Value<T, ThemePalette>{"palette", &T::palette, made<ThemePalette>},
      Value<T, GlassMaterial>{"material", &T::material, k<GlassMaterial, GlassMaterial::glass>},
      number("chrome_opacity", &T::chrome_opacity, 0.88f, 0.18f, 1.0f),
      number("frost", &T::frost, 1.0f, 0.0f, 1.0f),
      number("frost_saturation", &T::frost_saturation, 1.8f, 0.0f, 3.0f),
      number("terminal_opacity", &T::terminal_opacity, 0.9f, 0.08f, 1.0f),
      number("terminal_content_opacity", &T::terminal_content_opacity, 1.0f, 0.08f, 1.0f),
      Value<T, bool>{"role_tint", &T::role_tint, k<bool, false>},
      Value<T, BackgroundVisualizer>{"visualizer", &T::visualizer,
                                     k<BackgroundVisualizer, BackgroundVisualizer::aurora>},
      number("visualizer_intensity", &T::visualizer_intensity, 0.68f, 0.0f, 1.0f),
      number("visualizer_blur", &T::visualizer_blur, 0.0f, 0.0f, 1.0f),
      number("motion_speed", &T::motion_speed, 1.0f, 0.15f, 2.5f),
      Value<T, bool>{"audio_reactive", &T::audio_reactive, k<bool, false>},
      number("audio_sensitivity", &T::audio_sensitivity, 0.65f, 0.01f, 16.0f),
      number("audio_smoothing", &T::audio_smoothing, 0.68f, 0.0f, 1.0f),
      Value<T, bool>{"audio_affects_motion", &T::audio_affects_motion, k<bool, true>},
      Value<T, bool>{"audio_affects_lighting", &T::audio_affects_lighting, k<bool, true>},
      Value<T, bool>{"audio_affects_colors", &T::audio_affects_colors, k<bool, false>},
      number("audio_color_response_strength", &T::audio_color_response_strength, 0.75f, 0.0f, 2.5f),
      Value<T, AudioColorPulse>{"audio_color_pulse", &T::audio_color_pulse,
                                k<AudioColorPulse, AudioColorPulse::off>},
      number("audio_color_pulse_strength", &T::audio_color_pulse_strength, 0.75f, 0.0f, 2.5f),
      Value<T, ActivitySound>{"working_sound", &T::working_sound,
                              k<ActivitySound, ActivitySound::soft>},
      Value<T, ActivitySound>{"update_sound", &T::update_sound,
                              k<ActivitySound, ActivitySound::minimal>},
      Value<T, ActivitySound>{"complete_sound", &T::complete_sound,
                              k<ActivitySound, ActivitySound::glass>},
      Value<T, std::optional<CustomSound>>{"custom_working_sound", &T::custom_working_sound,
                                           made<std::optional<CustomSound>>},
      Value<T, std::optional<CustomSound>>{"custom_update_sound", &T::custom_update_sound,
                                           made<std::optional<CustomSound>>},
      Value<T, std::optional<CustomSound>>{"custom_complete_sound", &T::custom_complete_sound,
                                           made<std::optional<CustomSound>>},
      Value<T, std::optional<ActivitySound>>{"record_start_sound", &T::record_start_sound,
                                             made<std::optional<ActivitySound>>, Omit::if_empty},
      Value<T, std::optional<ActivitySound>>{"record_stop_sound", &T::record_stop_sound,
                                             made<std::optional<ActivitySound>>, Omit::if_empty},
      Value<T, std::optional<CustomSound>>{"custom_record_start_sound",
                                           &T::custom_record_start_sound,
                                           made<std::optional<CustomSound>>},
      Value<T, std::optional<CustomSound>>{"custom_record_stop_sound",
                                           &T::custom_record_stop_sound,
                                           made<std::optional<CustomSound>>},
      Value<T, std::optional<BackgroundMedia>>{"background_media", &T::background_media,
                                               made<std::optional<BackgroundMedia>>},
      Value<T, bool>{"ocean_gerstner", &T::ocean_gerstner, k<bool, false>},
      Value<T, VisualizerParameters>{"visualizer_parameters", &T::visualizer_parameters,
                                     made<VisualizerParameters>},
      Value<T, GuideTheme>{"guide", &T::guide, made<GuideTheme>},
      Value<T, ActivityTheme>{"activity", &T::activity, made<ActivityTheme>},
      Value<T, WorkspaceActivityTheme>{"workspace_activity", &T::workspace_activity,
                                       made<WorkspaceActivityTheme>},
      Value<T, ComposeWaveParams>{"compose_wave", &T::compose_wave, made<ComposeWaveParams>},
      number("agent_bevel", &T::agent_bevel, 1.0f, 0.0f, 2.5f),
      number("agent_gap", &T::agent_gap, 0.0f, 0.0f, 24.0f),
  };

  // A stored record without its cue sounds reads them as "soft", not as the
  // default theme's choices.
  static void before_read(T& t) {
    t.update_sound = ActivitySound::soft;
    t.complete_sound = ActivitySound::soft;
  }

  // Identity texts, the legacy ocean switch and custom file names.
  static void after_sanitize(T& t);
};

}  // namespace theme::fields

namespace theme {

inline ThemeDefinition::ThemeDefinition() { ::theme::fields::reset(*this); }

}  // namespace theme
