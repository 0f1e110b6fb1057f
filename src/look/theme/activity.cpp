#include "theme/activity.hpp"

#include <algorithm>
#include <cmath>

#include "theme/active.hpp"
#include "toolkit.hpp"

namespace theme {

namespace {

constexpr std::string_view kFxWire[] = {
    "none",   "glow",  "sphere-pulse", "pulse-inner", "rotate", "metal", "electric",
    "dash",   "trace", "shimmer",      "flame",       "aurora", "scan",  "neon",
    "prism",  "ripple", "ember",       "starlight",   "tide",   "motes"};

constexpr auto kFxAccepted = [] {
  std::array<fields::EnumName, kActivityFxCount> a{};
  for (std::size_t i = 0; i < kActivityFxCount; ++i) {
    a[i] = {kFxWire[i], static_cast<std::uint8_t>(i)};
  }
  return a;
}();

constexpr fields::EnumSpec kFxSpec{"ActivityFx", kFxWire, kFxAccepted};

}  // namespace

const fields::EnumSpec& enum_spec(ActivityFx) { return kFxSpec; }

bool ActivityStack::contains(ActivityFx fx) const {
  for (ActivityFx f : *this) {
    if (f == fx) return true;
  }
  return false;
}

bool ActivityStack::operator==(const ActivityStack& o) const {
  if (count != o.count) return false;
  for (std::uint8_t i = 0; i < count; ++i) {
    if (slots[i] != o.slots[i]) return false;
  }
  return true;
}

ActivityStack ActivityStack::from_effects(ActivityFx first, ActivityFx second) {
  ActivityStack s;
  if (first != ActivityFx::none) s.slots[s.count++] = first;
  if (second != ActivityFx::none && second != first) s.slots[s.count++] = second;
  if (s.count == 0) {
    s.slots[0] = ActivityFx::none;
    s.count = 1;
  }
  return s;
}

ActivityStack ActivityModeStyle::stack() const {
  ActivityStack s;
  auto take = [&](ActivityFx fx) {
    if (fx == ActivityFx::none || s.count == s.slots.size() || s.contains(fx)) return;
    s.slots[s.count++] = fx;
  };
  take(effect);
  for (ActivityFx fx : extra_effects) take(fx);
  if (s.count == 0) {
    s.slots[0] = ActivityFx::none;
    s.count = 1;
  }
  return s;
}

void sanitize_value(ActivityModeStyle& style) {
  const ActivityStack s = style.stack();
  style.effect = s.slots[0];
  style.extra_effects.assign(s.begin() + 1, s.end());
}

ActivityTheme theme_activity_stacked(std::span<const ActivityFx> idle,
                                     std::span<const ActivityFx> working,
                                     std::span<const ActivityFx> needs_response,
                                     std::span<const ActivityFx> complete,
                                     std::span<const ActivityFx> supervising) {
  auto style = [](std::span<const ActivityFx> list) {
    ActivityModeStyle s;
    s.effect = ActivityFx::none;
    s.extra_effects.assign(list.begin(), list.end());
    sanitize_value(s);
    return s;
  };
  ActivityTheme t;
  t.idle = style(idle);
  t.working = style(working);
  t.needs_response = style(needs_response);
  t.complete = style(complete);
  t.supervising = style(supervising);
  t.synced = true;
  return t;
}

ActivityTheme ActivityTheme::sanitized() const {
  ActivityTheme t = *this;
  fields::sanitize(t);
  return t;
}

WorkspaceActivityTheme WorkspaceActivityTheme::sanitized() const {
  WorkspaceActivityTheme w = *this;
  fields::sanitize(w);
  return w;
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

constexpr std::string_view kIdleWords[] = {"idle", "queued", "waiting", "pending", "blocked"};
constexpr std::string_view kWorkingWords[] = {"working", "planning", "dispatched"};
constexpr std::string_view kCompleteWords[] = {"done", "complete", "completed", "finished"};

// Temporary-memory id of a literal and texts, each text ended by a NUL so
// that ("ab", "c") and ("a", "bc") differ.
toolkit::Id memory_id(std::string_view literal, std::initializer_list<std::string_view> parts) {
  std::string key(literal);
  for (std::string_view p : parts) {
    key.push_back('\0');
    key.append(p);
  }
  return toolkit::make_id(key);
}

float positive_fmod(float v, float m) {
  float r = std::fmod(v, m);
  if (r < 0) r += m;
  return r >= m ? 0.0f : r;
}

float fract(float v) { return v - std::floor(v); }

}  // namespace

std::optional<ActivityKind> ActivityKind::from_status(std::string_view status) {
  const std::string w = ascii_lower(status);
  if (is_one_of(w, kIdleWords)) return ActivityKind::idle;
  if (is_one_of(w, kWorkingWords)) return ActivityKind::working;
  if (w == "needs-response") return ActivityKind::needs_response;
  if (is_one_of(w, kCompleteWords)) return ActivityKind::complete;
  if (w == "supervising") return ActivityKind::supervising;
  return std::nullopt;
}

const ActivityModeStyle& mode_style(const ActivityTheme& theme, ActivityKind kind) {
  switch (kind.value) {
    case ActivityKind::idle: return theme.idle;
    case ActivityKind::working: return theme.working;
    case ActivityKind::needs_response: return theme.needs_response;
    case ActivityKind::complete: return theme.complete;
    case ActivityKind::supervising: break;
  }
  return theme.supervising;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) h = (h ^ std::uint8_t(c)) * 0x100000001b3ull;
  return h;
}

Color32 activity_color_with_style(std::string_view status, bool accent_fallback, const ActivityTheme& theme) {
  if (auto kind = ActivityKind::from_status(status)) {
    if (const auto& c = mode_style(theme, *kind).color) return opaque(*c);
  }
  const RuntimePalette p = palette();
  const std::string w = ascii_lower(status);
  if (w == "offline") return p.text_muted;
  if (w == "running" || w == "supervising") return p.accent;
  if (is_one_of(w, kIdleWords)) return p.cyan;
  if (is_one_of(w, kWorkingWords)) return p.warning;
  if (is_one_of(w, kCompleteWords)) return p.success;
  if (w == "error" || w == "failed" || w == "attention") return p.error;
  if (w == "needs-response") return Color32{255, 127, 212, 255};
  return accent_fallback ? p.accent : p.text_muted;
}

Color32 activity_color(std::string_view status, bool accent_fallback) {
  return activity_color_with_style(status, accent_fallback, activity_paint(ActivitySurface::agents).theme);
}

ThemeColor activity_tint(std::size_t status) {
  static constexpr std::string_view kWords[] = {"working", "attention", "completed", "waiting", "offline"};
  const std::string_view word = kWords[std::min<std::size_t>(status, 4)];
  const Color32 c = activity_color(word, status < 4);
  if (c.a == 0 || c.a == 255) return ThemeColor{c.r, c.g, c.b};
  auto un = [&](std::uint8_t v) {
    return std::uint8_t(std::min(255.0, std::floor(double(v) * 255.0 / double(c.a) + 0.5)));
  };
  return ThemeColor{un(c.r), un(c.g), un(c.b)};
}

float ActivityPaint::time(ImGuiContext* ctx, std::string_view id, const ActivityStack& stack) const {
  const std::optional<float> pinned = shotdump_animation_time::pinned();
  float t = animation_time(ctx);
  if (!theme.synced) {
    const std::uint64_t h = fnv1a64(id);
    t = float(h % 17000) * 0.001f + t * (float((h >> 32) % 350) * 0.001f + 0.83f);
  }
  if (!stack.contains(ActivityFx::sphere_pulse)) return t;
  const float s = theme.sphere.speed;
  if (pinned) return positive_fmod(t * s, 3604.0f);
  const toolkit::Id key = memory_id("wendrix-activity-phase", {scope, theme.synced ? std::string_view() : id});
  float phase;
  if (ActivityPhaseState* st = toolkit::temp_get<ActivityPhaseState>(ctx, key)) {
    if (st->last_time == t) return st->phase;
    phase = st->phase + s * std::min(std::max(t - st->last_time, 0.0f), 0.1f);
  } else {
    phase = t * s;
  }
  phase = positive_fmod(phase, 3604.0f);
  toolkit::temp_insert(ctx, key, ActivityPhaseState{phase, t});
  return phase;
}

ActivityFade activity_fade(ImGuiContext* ctx, std::string_view id, const ActivityStack& stack, Color32 colour) {
  const double now = toolkit::input_time(ctx);
  const toolkit::Id key = memory_id("wendrix-activity-fade", {id});
  ActivityFadeState st;
  if (const ActivityFadeState* old = toolkit::temp_get<ActivityFadeState>(ctx, key)) {
    if (old->to_stack == stack && old->to_color == colour) {
      st = *old;
    } else {
      st = ActivityFadeState{now, old->to_color, colour, old->to_stack, stack};
    }
  } else {
    st = ActivityFadeState{now - kActivityFadeSeconds, colour, colour, stack, stack};
  }
  toolkit::temp_insert(ctx, key, st);
  const float p = float(std::clamp((now - st.started) / kActivityFadeSeconds, 0.0, 1.0));
  return ActivityFade{st.from_color, p * p * (3.0f - 2.0f * p), st.from_stack, st.to_stack};
}

std::optional<ActivityAppearance> activity_appearance(std::string_view status, bool emphasised,
                                                      const ActivityTheme& theme, float time) {
  const auto kind = ActivityKind::from_status(status);
  if (!kind) return std::nullopt;
  const ActivityStack stack = mode_style(theme, *kind).stack();
  static constexpr float kBase[5][2] = {{0.34f, 0.48f}, {0.40f, 0.52f}, {0.56f, 0.66f}, {0.48f, 0.60f}, {0.38f, 0.50f}};
  const float base = kBase[kind->value][emphasised ? 1 : 0];
  ActivityAppearance out;
  out.breathes = stack.contains(ActivityFx::none) || stack.contains(ActivityFx::glow);
  out.alpha = base;
  if (!out.breathes) return out;
  const bool sphere = stack.contains(ActivityFx::sphere_pulse);
  const float amplitude = sphere ? theme.sphere.depth * 0.4f : 0.14f;
  const float attack = sphere ? std::clamp(theme.sphere.attack, 0.0f, 1.0f) : 0.0f;
  const float h = 0.5f - 0.4f * attack;
  const float u = fract(fract(time / 8.5f) + 0.25f);
  const float v = u < h ? 0.5f * u / h : 0.5f + 0.5f * (u - h) / (1.0f - h);
  const float k = 0.5f - 0.5f * std::cos(2.0f * float(M_PI) * v);
  out.alpha = base + amplitude * k * k * (3.0f - 2.0f * k);
  return out;
}

}  // namespace theme
