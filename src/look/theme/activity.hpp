#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "theme/effect_params.hpp"
#include "theme/fields.hpp"
#include "theme/palette.hpp"

// How agent surfaces show what an agent is doing: per activity state a main
// effect, further effects and an optional colour, plus one parameter record
// per effect kind.
namespace theme {

enum class ActivityFx : std::uint8_t {
  none,
  glow,
  sphere_pulse,
  pulse_inner,
  rotate,
  metal,
  electric,
  dash,
  trace,
  shimmer,
  flame,
  aurora,
  scan,
  neon,
  prism,
  ripple,
  ember,
  starlight,
  tide,
  motes,
};

inline constexpr std::size_t kActivityFxCount = 20;

const fields::EnumSpec& enum_spec(ActivityFx);

// The ordered effects of one state as they are painted: one to four
// distinct effects; "none" only ever as the single effect.
struct ActivityStack {
  std::array<ActivityFx, 4> slots{};
  std::uint8_t count = 0;

  const ActivityFx* begin() const { return slots.data(); }
  const ActivityFx* end() const { return slots.data() + count; }
  bool contains(ActivityFx fx) const;

  bool operator==(const ActivityStack& o) const;
};

// The style of one activity state.
struct ActivityModeStyle {
  ActivityModeStyle();

  ActivityFx effect;
  std::vector<ActivityFx> extra_effects;
  std::optional<ThemeColor> color;

  // Effect first, then the extra effects, skipping "none", repeats and
  // everything past the fourth distinct effect. Allocates nothing.
  ActivityStack stack() const;

  bool operator==(const ActivityModeStyle& o) const;
};

// Rewrites the style to its stack: effect = first, extras = the rest.
void sanitize_value(ActivityModeStyle& style);

struct ActivityTheme {
  ActivityTheme();  // the default activity theme

  ActivityModeStyle idle;
  ActivityModeStyle working;
  ActivityModeStyle needs_response;
  ActivityModeStyle complete;
  ActivityModeStyle supervising;
  PulseFxParams pulse;
  SpherePulseFxParams sphere;
  RotateFxParams rotate;
  MetalFxParams metal;
  ElectricFxParams electric;
  DashFxParams dash;
  TraceFxParams trace;
  ShimmerFxParams shimmer;
  FlameFxParams flame;
  AuroraFxParams aurora;
  ScanFxParams scan;
  NeonFxParams neon;
  PrismFxParams prism;
  RippleFxParams ripple;
  EmberFxParams ember;
  StarlightFxParams starlight;
  TideFxParams tide;
  MotesFxParams motes;
  bool synced;

  // Every style rewritten to its stack, every parameter clamped into its
  // range (non-finite values become the field's default). Never fails.
  ActivityTheme sanitized() const;

  bool operator==(const ActivityTheme& o) const;
};

// How the navigator's workspace rows show their agents' activity.
struct WorkspaceActivityTheme {
  WorkspaceActivityTheme();

  bool follow_agents;
  float scale;
  std::optional<ActivityTheme> custom;

  WorkspaceActivityTheme sanitized() const;

  bool operator==(const WorkspaceActivityTheme& o) const;
};

// A new activity theme from one list of effects per state (idle, working,
// needs_response, complete, supervising): each list stacked as a style
// without colour, every parameter record at its default, synced.
ActivityTheme theme_activity_stacked(std::span<const ActivityFx> idle,
                                     std::span<const ActivityFx> working,
                                     std::span<const ActivityFx> needs_response,
                                     std::span<const ActivityFx> complete,
                                     std::span<const ActivityFx> supervising);

}  // namespace theme

namespace theme::fields {

template <class T>
T made() {
  return T{};
}

inline ActivityModeStyle style_of(ActivityFx fx) {
  ActivityModeStyle s;
  s.effect = fx;
  return s;
}

template <>
struct Of<ActivityModeStyle> {
  static constexpr std::string_view name = "ActivityModeStyle";
  using S = ActivityModeStyle;
  static constexpr auto list = std::tuple{
      Value<S, ActivityFx>{"effect", &S::effect, [] { return ActivityFx::glow; }},
      Value<S, std::vector<ActivityFx>>{"extra_effects", &S::extra_effects,
                                        made<std::vector<ActivityFx>>, Omit::if_empty},
      Value<S, std::optional<ThemeColor>>{"color", &S::color, made<std::optional<ThemeColor>>},
  };
};

// A parameter record of the activity theme, stored under its record's key.
template <class T>
constexpr Value<ActivityTheme, T> params(T ActivityTheme::*m) {
  return Value<ActivityTheme, T>{Of<T>::key, m, made<T>};
}

template <>
struct Of<ActivityTheme> {
  static constexpr std::string_view name = "ActivityTheme";
  using A = ActivityTheme;
  static constexpr auto list = std::tuple{
      Value<A, ActivityModeStyle>{"idle", &A::idle, [] { return style_of(ActivityFx::glow); }},
      Value<A, ActivityModeStyle>{"working", &A::working,
                                  [] { return style_of(ActivityFx::trace); }},
      Value<A, ActivityModeStyle>{"needs_response", &A::needs_response,
                                  [] { return style_of(ActivityFx::motes); }},
      Value<A, ActivityModeStyle>{"complete", &A::complete,
                                  [] { return style_of(ActivityFx::sphere_pulse); }},
      Value<A, ActivityModeStyle>{"supervising", &A::supervising,
                                  [] { return style_of(ActivityFx::pulse_inner); }},
      params(&A::pulse),
      params(&A::sphere),
      params(&A::rotate),
      params(&A::metal),
      params(&A::electric),
      params(&A::dash),
      params(&A::trace),
      params(&A::shimmer),
      params(&A::flame),
      params(&A::aurora),
      params(&A::scan),
      params(&A::neon),
      params(&A::prism),
      params(&A::ripple),
      params(&A::ember),
      params(&A::starlight),
      params(&A::tide),
      params(&A::motes),
      Value<A, bool>{"synced", &A::synced, [] { return true; }},
  };
};

template <>
struct Of<WorkspaceActivityTheme> {
  static constexpr std::string_view name = "WorkspaceActivityTheme";
  using W = WorkspaceActivityTheme;
  static constexpr auto list = std::tuple{
      Value<W, bool>{"follow_agents", &W::follow_agents, [] { return true; }},
      number("scale", &W::scale, 0.5f, 0.15f, 1.0f),
      Value<W, std::optional<ActivityTheme>>{"custom", &W::custom,
                                             made<std::optional<ActivityTheme>>},
  };
  // Without custom styles the rows can only follow the agents.
  static void after_sanitize(W& w) {
    if (!w.custom) w.follow_agents = true;
  }
};

}  // namespace theme::fields

namespace theme {

THEME_RECORD_OPS(ActivityModeStyle)
THEME_RECORD_OPS(ActivityTheme)
THEME_RECORD_OPS(WorkspaceActivityTheme)

}  // namespace theme
