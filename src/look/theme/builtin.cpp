#include "theme/builtin.hpp"

#include <array>

#include "embedded_assets.hpp"
#include "util/fs.hpp"

namespace theme {

namespace {

using Fx = ActivityFx;
using Vis = BackgroundVisualizer;
using Snd = ActivitySound;

struct Builtin {
  std::string_view id;
  std::string_view name;
  Vis visualizer;
  float intensity;
  float motion_speed;
  float chrome_opacity;
  float frost;
  float terminal_opacity;
  float agent_bevel;
  float agent_gap;
  // audio reaction
  float audio_smoothing;
  bool affects_motion;
  bool affects_lighting;
  bool affects_colors;
  float color_response;
  AudioColorPulse pulse;
  float pulse_strength;
  // sound cues
  Snd working_sound;
  Snd update_sound;
  Snd complete_sound;
  // idle, working, needs_response, complete, supervising
  std::array<Fx, 5> effects;
  // background, background_top, surface, surface_raised, border, text,
  // text_dim, text_muted, accent, accent_secondary, cyan, warning, success,
  // error, terminal_background
  std::array<std::uint32_t, 15> colours;
};

constexpr AudioColorPulse kOff = AudioColorPulse::off;

constexpr Builtin kBuiltins[] = {
    {"graphite-glass", "Graphite Glass", Vis::aurora, 0.68f, 1.0f, 0.88f, 1.0f, 0.08f, 1.4f, 0.0f,
     0.68f, true, true, false, 0.75f, kOff, 0.75f, Snd::soft, Snd::minimal, Snd::glass,
     {Fx::glow, Fx::trace, Fx::motes, Fx::shimmer, Fx::pulse_inner},
     {0x05070b, 0x0b0f18, 0x12151c, 0x181c25, 0x323742, 0xf5f7fb, 0xa1a9b8, 0x697386, 0x78a7ff,
      0xa78bfa, 0x5fd6ea, 0xffc468, 0x63e6ad, 0xff7f92, 0x070a0e}},
    {"corvanthe", "Corvanthe", Vis::wave_ribbons, 0.66f, 0.68f, 0.82f, 1.0f, 0.08f, 1.0f, 10.0f,
     0.76f, false, false, true, 0.72f, kOff, 0.75f, Snd::glass, Snd::minimal, Snd::glass,
     {Fx::glow, Fx::prism, Fx::motes, Fx::aurora, Fx::neon},
     {0x000a0f, 0x002534, 0x00212f, 0x004059, 0x3d6b7d, 0xf4f9fb, 0xa7bdc6, 0x7898a5, 0x6fa2b5,
      0x3d6b7d, 0x62c2d4, 0xe2b96b, 0x68c4a3, 0xe27983, 0x00070b}},
    {"emerald-stream", "Emerald Stream", Vis::data_rain_2, 0.82f, 1.05f, 0.68f, 0.0f, 0.08f, 0.0f,
     0.0f, 0.68f, true, true, false, 0.75f, kOff, 0.75f, Snd::minimal, Snd::minimal, Snd::classic,
     {Fx::glow, Fx::trace, Fx::motes, Fx::sphere_pulse, Fx::scan},
     {0x020807, 0x051411, 0x081a16, 0x0d241e, 0x1b5242, 0xe9fff6, 0x9cc7b5, 0x588374, 0x52f2a8,
      0x21c98a, 0x55e5d4, 0xffd166, 0x5ef09d, 0xff7083, 0x010907}},
    {"arctic-haze", "Arctic Haze", Vis::constellation, 0.72f, 0.72f, 0.78f, 1.0f, 0.08f, 2.0f,
     16.0f, 0.68f, true, true, false, 0.75f, kOff, 0.75f, Snd::glass, Snd::minimal, Snd::celeste,
     {Fx::glow, Fx::aurora, Fx::motes, Fx::ripple, Fx::pulse_inner},
     {0x0d1319, 0x1b2731, 0x1d2731, 0x27343f, 0x53687a, 0xf2f7fb, 0xb9c8d3, 0x7c8d9b, 0xcfe2ee,
      0x89a6b8, 0x9fd8d2, 0xffd07a, 0x72e5b2, 0xff83a2, 0x0b1116}},
    {"violet-spectrum", "Violet Spectrum", Vis::spectrum, 0.8f, 0.9f, 0.72f, 1.0f, 0.08f, 1.2f,
     6.0f, 0.68f, true, true, false, 0.75f, kOff, 0.75f, Snd::celeste, Snd::minimal, Snd::glass,
     {Fx::glow, Fx::prism, Fx::motes, Fx::shimmer, Fx::pulse_inner},
     {0x080512, 0x130b25, 0x19102a, 0x25183d, 0x574276, 0xfaf3ff, 0xc5afd7, 0x826c96, 0xc078ff,
      0xff68c5, 0x69ddf2, 0xffc666, 0x76e2a7, 0xff7296, 0x080410}},
    {"oceanic-depths", "Deep Ocean", Vis::ocean_deep, 0.78f, 0.58f, 0.73f, 1.0f, 0.08f, 1.8f,
     14.0f, 0.78f, false, false, true, 0.95f, kOff, 0.75f, Snd::soft, Snd::minimal, Snd::tide,
     {Fx::glow, Fx::ripple, Fx::motes, Fx::aurora, Fx::scan},
     {0x01040a, 0x03101f, 0x05121f, 0x0a1e30, 0x1d4560, 0xdfeef7, 0x87a8bd, 0x4a6376, 0x6a5cff,
      0x3f7fd8, 0x58c8f0, 0xffd472, 0x55e3b0, 0xff728d, 0x010509}},
    {"neon-afterglow", "Neon Afterglow", Vis::warp_tunnel, 0.55f, 1.12f, 0.62f, 0.0f, 0.08f, 2.5f,
     20.0f, 0.62f, true, true, true, 1.05f, AudioColorPulse::frequency_blend, 0.55f, Snd::whip,
     Snd::minimal, Snd::glass, {Fx::glow, Fx::electric, Fx::motes, Fx::neon, Fx::prism},
     {0x080213, 0x18052b, 0x1a0b2c, 0x2a1042, 0x692f89, 0xfff2ff, 0xd0a7e4, 0x8a609e, 0xff4fc8,
      0x8e69ff, 0x3fecff, 0xffce62, 0x5ceeae, 0xff5f83, 0x080212}},
    {"copper-circuit", "Copper Circuit", Vis::circuit_flow, 0.8f, 0.86f, 0.77f, 1.0f, 0.08f, 0.6f,
     2.0f, 0.72f, false, true, true, 0.82f, AudioColorPulse::primary_accent, 0.42f, Snd::warm,
     Snd::minimal, Snd::classic, {Fx::glow, Fx::metal, Fx::motes, Fx::sphere_pulse, Fx::dash},
     {0x0c0704, 0x1c1108, 0x22150c, 0x332012, 0x734d2d, 0xfff4df, 0xd5b991, 0x917250, 0x3fd3bd,
      0xc8703a, 0x6fe8dc, 0xffc657, 0x75de8d, 0xff6263, 0x0b0603}},
    {"wildfire", "Wildfire", Vis::flame, 0.74f, 1.0f, 0.7f, 0.0f, 0.08f, 1.0f, 0.0f, 0.68f, true,
     true, false, 0.75f, kOff, 0.75f, Snd::ember, Snd::minimal, Snd::warm,
     {Fx::glow, Fx::flame, Fx::motes, Fx::sphere_pulse, Fx::ember},
     {0x0d0301, 0x240902, 0x1b0804, 0x2c0f06, 0x6d2c10, 0xfff2e4, 0xd8a886, 0x94664c, 0xff8a2b,
      0xffcb52, 0xffa96b, 0xffc85c, 0x9dd66a, 0xff5c4a, 0x0a0301}},
    {"campfire", "Campfire", Vis::campfire, 0.7f, 0.82f, 0.76f, 1.0f, 0.08f, 1.6f, 12.0f, 0.68f,
     false, true, false, 0.75f, kOff, 0.75f, Snd::ember, Snd::ember, Snd::warm,
     {Fx::glow, Fx::ember, Fx::motes, Fx::sphere_pulse, Fx::pulse_inner},
     {0x080604, 0x160f09, 0x140e09, 0x20170e, 0x503922, 0xf7ecdc, 0xc4a88a, 0x816a51, 0xffa84d,
      0xe8743a, 0xf5c97a, 0xf2be63, 0xa8c972, 0xe86a5c, 0x060503}},
    {"night-sky", "Night Sky", Vis::night_sky, 0.8f, 0.55f, 0.78f, 1.0f, 0.08f, 2.2f, 18.0f, 0.68f,
     false, false, false, 0.75f, kOff, 0.75f, Snd::celeste, Snd::glass, Snd::celeste,
     {Fx::glow, Fx::starlight, Fx::motes, Fx::aurora, Fx::neon},
     {0x03040d, 0x070b22, 0x0a0d1e, 0x11162e, 0x2c355e, 0xebf0ff, 0xa4b0d6, 0x667199, 0xc3d2ff,
      0x8fa6f0, 0x9fe4ff, 0xf0d792, 0x8ae0bc, 0xf286a0, 0x02030a}},
    {"open-ocean", "Open Ocean", Vis::ocean, 0.76f, 0.68f, 0.75f, 1.0f, 0.08f, 1.3f, 8.0f, 0.68f,
     false, false, false, 0.75f, kOff, 0.75f, Snd::tide, Snd::soft, Snd::tide,
     {Fx::glow, Fx::tide, Fx::motes, Fx::ripple, Fx::scan},
     {0x020b14, 0x051f33, 0x071c2a, 0x0c2c40, 0x1c5a76, 0xe8f7fd, 0x9ac4d8, 0x58869d, 0x2fc9c9,
      0x1d8ea8, 0x74e8e8, 0xf5cf7e, 0x5cd8ae, 0xf27a8c, 0x01080f}},
    {"default-terminals-dark", "Default Terminals Dark", Vis::none, 0.68f, 1.0f, 0.92f, 1.0f, 0.9f,
     1.0f, 0.0f, 0.68f, false, false, false, 0.75f, kOff, 0.75f, Snd::soft, Snd::soft, Snd::soft,
     {Fx::glow, Fx::trace, Fx::motes, Fx::sphere_pulse, Fx::pulse_inner},
     {0x0a0a0b, 0x131315, 0x17171a, 0x202024, 0x393940, 0xf1f1f3, 0xacacb4, 0x777780, 0x9da8ba,
      0xb2a8be, 0x8fb6bb, 0xd7b87c, 0x93c4a3, 0xd68c94, 0x0b0b0c}},
    {"default-terminals-light", "Default Terminals Light", Vis::none, 0.68f, 1.0f, 0.94f, 1.0f,
     0.9f, 1.0f, 0.0f, 0.68f, false, false, false, 0.75f, kOff, 0.75f, Snd::soft, Snd::soft,
     Snd::soft, {Fx::glow, Fx::trace, Fx::motes, Fx::sphere_pulse, Fx::pulse_inner},
     {0xf2f2f4, 0xe8e8ec, 0xfafafc, 0xffffff, 0xc4c4cd, 0x1a1a1e, 0x4e4e57, 0x777781, 0x3d557d,
      0x63537d, 0x1f6b74, 0x8a5d0b, 0x246b43, 0x9c333f, 0xfbfbfd}},
};

constexpr std::size_t kGraphite = 0;
constexpr std::size_t kFirstPlain = 12;  // the two "default-terminals" themes keep the defaults

ThemePalette palette_of(const Builtin& b) {
  ThemePalette p;
  ThemeColor* const base[] = {&p.background, &p.background_top, &p.surface, &p.surface_raised,
                              &p.border,     &p.text,           &p.text_dim, &p.text_muted,
                              &p.accent,     &p.accent_secondary, &p.cyan,  &p.warning,
                              &p.success,    &p.error,          &p.terminal_background};
  for (std::size_t i = 0; i < b.colours.size(); ++i) *base[i] = rgb(b.colours[i]);
  p.derive_terminal_palette();
  return p;
}

ActivityTheme activity_of(std::size_t index, const Builtin& b) {
  if (index >= kFirstPlain) return ActivityTheme{};
  if (index == kGraphite) {
    const Fx idle[] = {Fx::glow};
    const Fx working[] = {Fx::trace, Fx::sphere_pulse};
    const Fx needs[] = {Fx::motes, Fx::sphere_pulse};
    const Fx complete[] = {Fx::shimmer, Fx::sphere_pulse};
    const Fx supervising[] = {Fx::pulse_inner, Fx::sphere_pulse};
    ActivityTheme a = theme_activity_stacked(idle, working, needs, complete, supervising);
    a.trace.count = 2.0f;  // two travelling traces
    return a;
  }
  const auto& e = b.effects;
  return theme_activity_stacked(std::span(&e[0], 1), std::span(&e[1], 1), std::span(&e[2], 1),
                                std::span(&e[3], 1), std::span(&e[4], 1));
}

ThemeDefinition build(std::size_t index) {
  const Builtin& b = kBuiltins[index];
  ThemeDefinition t;
  t.id = b.id;
  t.name = b.name;
  t.palette = palette_of(b);
  t.visualizer = b.visualizer;
  t.visualizer_intensity = b.intensity;
  t.motion_speed = b.motion_speed;
  t.chrome_opacity = b.chrome_opacity;
  t.frost = b.frost;
  t.terminal_opacity = b.terminal_opacity;
  t.agent_bevel = b.agent_bevel;
  t.agent_gap = b.agent_gap;
  t.audio_smoothing = b.audio_smoothing;
  t.audio_affects_motion = b.affects_motion;
  t.audio_affects_lighting = b.affects_lighting;
  t.audio_affects_colors = b.affects_colors;
  t.audio_color_response_strength = b.color_response;
  t.audio_color_pulse = b.pulse;
  t.audio_color_pulse_strength = b.pulse_strength;
  t.working_sound = b.working_sound;
  t.update_sound = b.update_sound;
  t.complete_sound = b.complete_sound;
  t.visualizer_parameters = VisualizerParameters::for_visualizer(b.visualizer);
  t.activity = activity_of(index, b);
  if (b.id == "campfire") {
    if (auto file = CustomSound::create(std::string(kCampfireVideoName))) {
      BackgroundMedia media;
      media.file = std::move(*file);
      media.opacity = 0.62f;
      media.play = true;
      media.fit = MediaFit::cover;
      t.background_media = std::move(media);
    }
  }
  return t;
}

}  // namespace

std::vector<ThemeDefinition> builtin_themes() {
  std::vector<ThemeDefinition> list;
  list.reserve(std::size(kBuiltins));
  for (std::size_t i = 0; i < std::size(kBuiltins); ++i) list.push_back(build(i));
  return list;
}

bool is_builtin_id(std::string_view id) {
  for (const auto& b : kBuiltins) {
    if (b.id == id) return true;
  }
  return false;
}

std::span<const std::uint8_t> campfire_video() { return embedded_assets::campfire_video(); }

void install_campfire_video(const std::filesystem::path& backgrounds_dir) {
  const auto video = campfire_video();
  const std::filesystem::path target = backgrounds_dir / kCampfireVideoName;
  std::error_code ec;
  const auto size = std::filesystem::file_size(target, ec);
  if (!ec && size == video.size()) return;
  if (!util::fs::create_dirs(backgrounds_dir)) return;
  util::fs::WriteOptions opts;
  opts.tmp_suffix = ".part";
  // write_atomic removes the temporary file itself when the write or the
  // rename fails; a failure is not reported further.
  (void)util::fs::write_atomic(
      target, std::string_view(reinterpret_cast<const char*>(video.data()), video.size()), opts);
}

}  // namespace theme
