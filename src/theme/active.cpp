#include "theme/active.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "audio_reactive.hpp"
#include "theme/builtin.hpp"

namespace theme {

std::atomic<std::uint64_t> THEME_REVISION{0};

namespace {

constexpr std::string_view kAppearanceWire[] = {"dark", "light"};
constexpr fields::EnumName kAppearanceAccepted[] = {{"dark", 0}, {"light", 1}};
constexpr fields::EnumSpec kAppearanceSpec{"PerformanceAppearance", kAppearanceWire,
                                           kAppearanceAccepted};

struct Active {
  ThemeDefinition theme;
  RuntimePalette palette;
};

struct Source {
  std::shared_mutex mu;
  std::optional<ThemeDefinition> theme;
};

struct Performance {
  std::shared_mutex mu;
  std::optional<PerformanceAppearance> mode;
};

Source& source() {
  static Source s;
  return s;
}

Performance& performance() {
  static Performance p;
  return p;
}

// Created once, on first use, with the sanitized default theme; creating it
// is not a publish.
struct ActiveSlot {
  ActiveSlot() {
    value.theme = ThemeDefinition{}.sanitized();
    value.palette = RuntimePalette::from_definition(value.theme);
  }
  std::shared_mutex mu;
  Active value;
};

ActiveSlot& active_slot() {
  static ActiveSlot slot;
  return slot;
}

std::uint8_t round_alpha(float v) {
  return static_cast<std::uint8_t>(std::min(255.0f, fields::round_half_away(v)));
}

Color32 blended(ThemeColor a, ThemeColor b, float t) { return opaque(blend(a, b, t)); }

// The plain built-in theme with every animated effect off and the user's
// sound choices.
ThemeDefinition performance_theme(PerformanceAppearance mode, ThemeDefinition& user) {
  const std::string_view id =
      mode == PerformanceAppearance::dark ? "default-terminals-dark" : "default-terminals-light";
  ThemeDefinition t;
  for (auto& b : builtin_themes()) {
    if (b.id == id) {
      t = std::move(b);
      break;
    }
  }
  t.visualizer = BackgroundVisualizer::none;
  t.visualizer_blur = 0.0f;
  t.material = GlassMaterial::solid;
  t.frost = 0.0f;
  t.background_media.reset();
  t.audio_reactive = false;
  t.audio_color_pulse = AudioColorPulse::off;
  const ActivityFx none[] = {ActivityFx::none};
  t.activity = theme_activity_stacked(none, none, none, none, none);
  t.working_sound = user.working_sound;
  t.update_sound = user.update_sound;
  t.complete_sound = user.complete_sound;
  t.custom_working_sound = std::move(user.custom_working_sound);
  t.custom_update_sound = std::move(user.custom_update_sound);
  t.custom_complete_sound = std::move(user.custom_complete_sound);
  t.record_start_sound = user.record_start_sound;
  t.record_stop_sound = user.record_stop_sound;
  t.custom_record_start_sound = std::move(user.custom_record_start_sound);
  t.custom_record_stop_sound = std::move(user.custom_record_stop_sound);
  return t;
}

}  // namespace

const fields::EnumSpec& enum_spec(PerformanceAppearance) { return kAppearanceSpec; }

RuntimePalette RuntimePalette::from_definition(const ThemeDefinition& theme) {
  const ThemePalette& p = theme.palette;
  RuntimePalette r;
  for (std::size_t i = 0; i < r.terminal_ansi.size(); ++i) r.terminal_ansi[i] = opaque(p.terminal_ansi[i]);
  r.background = opaque(p.background);
  r.background_top = opaque(p.background_top);
  r.panel = blended(p.background_top, p.surface, 0.36f);
  r.surface = opaque(p.surface);
  r.surface_raised = opaque(p.surface_raised);
  r.border = opaque(p.border);
  r.text = opaque(p.text);
  r.text_dim = opaque(p.text_dim);
  r.text_muted = opaque(p.text_muted);
  r.accent = opaque(p.accent);
  r.accent_secondary = opaque(p.accent_secondary);
  r.cyan = opaque(p.cyan);
  r.warning = opaque(p.warning);
  r.success = opaque(p.success);
  r.error = opaque(p.error);
  r.inset = blended(p.background, p.terminal_background, 0.62f);
  r.terminal_background = opaque(p.terminal_background);
  r.terminal_foreground = opaque(p.terminal_foreground);
  r.terminal_cursor = opaque(p.terminal_cursor);
  r.terminal_selection_background = opaque(p.terminal_selection_background);
  r.terminal_selection_foreground = opaque(p.terminal_selection_foreground);
  return r;
}

void set_active(ThemeDefinition theme) {
  {
    std::unique_lock lock(source().mu);
    source().theme = theme;
  }
  std::optional<PerformanceAppearance> mode;
  {
    std::shared_lock lock(performance().mu);
    mode = performance().mode;
  }
  Active next;
  next.theme = mode ? performance_theme(*mode, theme) : std::move(theme);
  next.theme = std::move(next.theme).sanitized();
  next.palette = RuntimePalette::from_definition(next.theme);
  audio_reactive::set_enabled(next.theme.audio_reactive);
  ActiveSlot& slot = active_slot();
  {
    std::unique_lock lock(slot.mu);
    std::swap(slot.value, next);
    THEME_REVISION.fetch_add(1, std::memory_order_relaxed);
  }
  // The previous theme is freed here, outside the lock.
}

void set_performance_mode(std::optional<PerformanceAppearance> mode) {
  {
    std::unique_lock lock(performance().mu);
    if (performance().mode == mode) return;
    performance().mode = mode;
  }
  std::optional<ThemeDefinition> src;
  {
    std::shared_lock lock(source().mu);
    src = source().theme;
  }
  if (src) set_active(std::move(*src));
}

ThemeDefinition active_theme() {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  return slot.value.theme;
}

RuntimePalette palette() {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  return slot.value.palette;
}

}  // namespace theme

namespace theme {

std::uint8_t themed_alpha(std::uint8_t base) {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  const ThemeDefinition& t = slot.value.theme;
  if (t.material == GlassMaterial::solid) return 255;
  return round_alpha(static_cast<float>(base) * std::clamp(t.chrome_opacity, 0.0f, 1.0f));
}

std::uint8_t cli_surface_alpha() {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  const ThemeDefinition& t = slot.value.theme;
  if (t.material == GlassMaterial::solid) return 255;
  return round_alpha(t.terminal_opacity * 255.0f);
}

ThemeColor activity_tint(std::size_t status) {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  const ActivityTheme& a = slot.value.theme.activity;
  const RuntimePalette& p = slot.value.palette;
  auto colour = [](const Color32& c) { return ThemeColor{c.r, c.g, c.b}; };
  switch (status) {
    case 0: return a.working.color.value_or(colour(p.warning));
    case 1: return colour(p.error);
    case 2: return a.complete.color.value_or(colour(p.success));
    case 3: return a.idle.color.value_or(colour(p.cyan));
    default: return colour(p.text_muted);
  }
}

}  // namespace theme
