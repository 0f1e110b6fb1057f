#include "theme/active.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "audio_reactive.hpp"
#include "theme/builtin.hpp"
#include "util/utf8.hpp"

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

// Rounded, negative products giving 0.
std::uint8_t round_alpha(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::clamp(fields::round_half_away(v), 0.0f, 255.0f));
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

std::atomic<std::uint32_t> ACP_SURFACE_OPACITY{ACP_SURFACE_OPACITY_UNSET};
std::atomic<std::uint64_t> ACP_INPUT_BG{0};

Color32 alpha(Color32 c, std::uint8_t a) {
  if (a == 0) return Color32{};
  if (a == 255) return Color32{c.r, c.g, c.b, 255};
  const float f = static_cast<float>(a) / 255.0f;
  auto mul = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::floor(static_cast<float>(v) * f + 0.5f)); };
  return Color32{mul(c.r), mul(c.g), mul(c.b), a};
}

namespace scalars {

std::uint8_t themed_alpha(const ThemeDefinition& t, std::uint8_t base) {
  if (t.material == GlassMaterial::solid) return 255;
  return round_alpha(static_cast<float>(base) * std::clamp(t.chrome_opacity, 0.0f, 1.0f));
}

std::uint8_t cli_surface_alpha(const ThemeDefinition& t) {
  if (t.material == GlassMaterial::solid) return 255;
  return round_alpha(t.terminal_opacity * 255.0f);
}

Color32 terminal_bg(const ThemeDefinition& t) {
  return alpha(opaque(t.palette.terminal_background), cli_surface_alpha(t));
}

std::uint8_t terminal_content_alpha(const ThemeDefinition& t) {
  if (t.material == GlassMaterial::solid) return 255;
  return round_alpha(std::clamp(t.terminal_content_opacity, 0.08f, 1.0f) * 255.0f);
}

Color32 conversation_bg(const ThemeDefinition& t, std::uint32_t surface_opacity) {
  std::uint8_t a = 0;
  if (surface_opacity == ACP_SURFACE_OPACITY_UNSET) {
    a = cli_surface_alpha(t);
  } else {
    a = round_alpha(static_cast<float>(std::min<std::uint32_t>(surface_opacity, 100)) / 100.0f * 255.0f);
  }
  return alpha(opaque(t.palette.surface), a);
}

std::optional<Color32> input_bg_override(std::uint64_t stored) {
  if (stored < (std::uint64_t{1} << 32)) return std::nullopt;
  const auto byte = [stored](int shift) { return static_cast<std::uint8_t>(stored >> shift); };
  return alpha(Color32{byte(24), byte(16), byte(8), 255}, byte(0));
}

std::uint8_t workspace_titlebar_alpha(const ThemeDefinition& t, std::uint8_t base) {
  float f = 0.0f;
  if (t.material == GlassMaterial::glass && std::isfinite(t.frost)) f = std::clamp(t.frost, 0.0f, 1.0f);
  return std::max(themed_alpha(t, base), round_alpha((1.0f - f) * 216.0f));
}

}  // namespace scalars

namespace {

// One short read of the active theme.
template <class F>
auto read_active(F&& f) {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  return f(slot.value.theme, slot.value.palette);
}

}  // namespace

std::uint8_t themed_alpha(std::uint8_t base) {
  return read_active([base](const ThemeDefinition& t, const RuntimePalette&) { return scalars::themed_alpha(t, base); });
}

std::uint8_t cli_surface_alpha() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) { return scalars::cli_surface_alpha(t); });
}

Color32 terminal_bg() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) { return scalars::terminal_bg(t); });
}

std::uint8_t terminal_content_alpha() {
  return read_active(
      [](const ThemeDefinition& t, const RuntimePalette&) { return scalars::terminal_content_alpha(t); });
}

Color32 conversation_bg() {
  const std::uint32_t p = ACP_SURFACE_OPACITY.load(std::memory_order_acquire);
  return read_active([p](const ThemeDefinition& t, const RuntimePalette&) { return scalars::conversation_bg(t, p); });
}

std::optional<Color32> conversation_input_bg_override() {
  return scalars::input_bg_override(ACP_INPUT_BG.load(std::memory_order_acquire));
}

bool role_tint_enabled() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) { return t.role_tint; });
}

Color32 role_tint_user() {
  return read_active([](const ThemeDefinition&, const RuntimePalette& p) { return alpha(p.accent_secondary, 42); });
}

Color32 role_tint_assistant() {
  return read_active([](const ThemeDefinition&, const RuntimePalette& p) { return alpha(p.accent, 20); });
}

Color32 terminal_search_hit() {
  return read_active([](const ThemeDefinition&, const RuntimePalette& p) { return alpha(p.warning, 112); });
}

Color32 terminal_search_ruler() {
  return read_active([](const ThemeDefinition&, const RuntimePalette& p) { return alpha(p.warning, 154); });
}

Color32 terminal_search_current() {
  return read_active([](const ThemeDefinition&, const RuntimePalette& p) { return alpha(p.warning, 242); });
}

std::uint8_t workspace_titlebar_alpha(std::uint8_t base) {
  return read_active(
      [base](const ThemeDefinition& t, const RuntimePalette&) { return scalars::workspace_titlebar_alpha(t, base); });
}

float wendrix_gap() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) { return t.agent_gap; });
}

float agent_bevel_amount() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) { return t.agent_bevel; });
}

GlassScalars glass_scalars() {
  return read_active([](const ThemeDefinition& t, const RuntimePalette&) {
    return GlassScalars{t.material, t.frost, t.frost_saturation};
  });
}

namespace {

// Remainder with the sign of v, moved into 0..3600.
double wrap_hour(double v) {
  double r = std::fmod(v, 3600.0);
  if (r < 0) r += 3600.0;
  return r;
}

}  // namespace

namespace shotdump_animation_time {

std::optional<float> pin_from(std::optional<std::string_view> text) {
  if (!text || util::utf8::lossy(*text) != *text) return std::nullopt;
  const std::string t(util::utf8::trim(*text));
  // Decimal numbers only (the C reader would also take hexadecimal).
  if (t.empty() || t.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  float r = std::fmod(v, 3600.0f);
  if (r < 0) r += 3600.0f;
  return r;
}

std::optional<float> pinned() {
  static const std::optional<float> pin = [] {
    const char* v = std::getenv("WENDRIX_SHOTDUMP_TIME");
    return pin_from(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return pin;
}

}  // namespace shotdump_animation_time

float animation_time_at(double input_seconds) { return static_cast<float>(wrap_hour(input_seconds)); }

float animation_time(const ImGuiContext* ctx) {
  if (auto pin = shotdump_animation_time::pinned()) return *pin;
  return animation_time_at(ctx ? ctx->Time : 0.0);
}

ActivityPaint activity_paint_for(const ThemeDefinition& t, ActivitySurface surface) {
  if (surface == ActivitySurface::agents) return ActivityPaint{t.activity, std::string(), 1.0f};
  const WorkspaceActivityTheme& w = t.workspace_activity;
  const bool own = !w.follow_agents;
  return ActivityPaint{own && w.custom ? *w.custom : t.activity, own ? "workspace" : "", w.scale};
}

ActivityPaint activity_paint(ActivitySurface surface) {
  ActiveSlot& slot = active_slot();
  std::shared_lock lock(slot.mu);
  return activity_paint_for(slot.value.theme, surface);
}

}  // namespace theme
