#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "theme/color32.hpp"
#include "theme/effect_params.hpp"
#include "theme/fields.hpp"
#include "theme/palette.hpp"

struct ImGuiContext;

// How agent surfaces show what an agent is doing: per activity state a main
// effect, further effects and an optional colour, plus one parameter record
// per effect kind.
namespace theme {

// The five states an agent's status word can name; the value is the index of
// the state's style in an activity theme.
struct ActivityKind {
  enum Value : std::uint8_t { idle, working, needs_response, complete, supervising };
  Value value = idle;

  constexpr ActivityKind() = default;
  constexpr ActivityKind(Value v) : value(v) {}
  constexpr operator Value() const { return value; }

  // The kind a status word names (compared ASCII case-insensitively, nothing
  // trimmed), or nothing.
  static std::optional<ActivityKind> from_status(std::string_view status);
};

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

  // The first effect unless none, then the second unless none or the same;
  // a single none when neither is kept.
  static ActivityStack from_effects(ActivityFx first, ActivityFx second);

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

// ---- painting: colours, clocks and fades ----------------------------------

// Which of the theme's two style sets paints: agent cards, graph nodes and
// previews use agents; the navigator's workspace rows use workspace.
enum class ActivitySurface : std::uint8_t { agents, workspace };

const ActivityModeStyle& mode_style(const ActivityTheme& theme, ActivityKind kind);

// What a painter paints with: the style set, the scope that keeps the phase
// clocks of the two surfaces apart ("workspace" or empty) and the glow scale.
struct ActivityPaint {
  ActivityTheme theme;
  std::string scope;
  float scale = 1.0f;

  // The animation clock of one element: the shared clock, offset and rated
  // per element unless the theme is synced; with a sphere pulse in the stack
  // a phase that advances at the sphere speed and never jumps.
  float time(ImGuiContext* ctx, std::string_view id, const ActivityStack& stack) const;
};

// From the active theme, under its read lock.
ActivityPaint activity_paint(ActivitySurface surface);
// The same rule on a given theme.
struct ThemeDefinition;
ActivityPaint activity_paint_for(const ThemeDefinition& theme, ActivitySurface surface);

// The colour of a status word: the theme's colour for the word's kind when
// it has one, else the word's palette colour; unknown words are accent when
// `accent_fallback`, else text_muted.
Color32 activity_color_with_style(std::string_view status, bool accent_fallback, const ActivityTheme& theme);
// The same under the agents' style set.
Color32 activity_color(std::string_view status, bool accent_fallback);

inline constexpr double kActivityFadeSeconds = 0.45;

// Per element, in the toolkit's temporary memory.
struct ActivityFadeState {
  double started = 0;
  Color32 from_color, to_color;
  ActivityStack from_stack, to_stack;
};
struct ActivityPhaseState {
  float phase = 0;
  float last_time = 0;
};

struct ActivityFade {
  Color32 from_color;
  float progress = 1;  // eased, 0..1: weight of the new stack and colour
  ActivityStack from_stack, to_stack;
};

// The cross-fade of one element towards its current stack and colour.
ActivityFade activity_fade(ImGuiContext* ctx, std::string_view id, const ActivityStack& stack, Color32 colour);

struct ActivityAppearance {
  bool breathes = false;  // the stack holds none or glow: alpha is animated
  float alpha = 1;
};

// The outline alpha of a status word at an element's clock; nothing for a
// word that names no kind.
std::optional<ActivityAppearance> activity_appearance(std::string_view status, bool emphasised,
                                                      const ActivityTheme& theme, float time);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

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
