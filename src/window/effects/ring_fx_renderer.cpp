#include "effects/ring_fx_renderer.hpp"

#include <epoxy/gl.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "graph/graph_canvas.hpp"
#include "logging.hpp"
#include "termview/glyph_renderer.hpp"
#include "vitrel/gl_util.hpp"

namespace ring_fx_renderer {

namespace shaders {
extern const char kPrelude[];
extern const char* const kEffects[];
}  // namespace shaders

namespace {

using theme::ActivityFx;

constexpr std::string_view kNames[kEffectCount] = {"rotate", "metal",  "electric", "dash",   "trace",  "shimmer",
                                                  "flame",  "aurora", "scan",     "neon",   "prism",  "ripple",
                                                  "ember",  "starlight", "tide",  "motes"};
constexpr std::string_view kLabels[kEffectCount] = {
    "rotate-beam",  "metal-fx",    "electric-border", "dash-border",     "trace-border", "shimmer-border",
    "flame-border", "aurora-border", "scan-border",   "neon-border",     "prism-border", "ripple-border",
    "ember-border", "starlight-border", "tide-border", "motes-field"};

// Programs are built in this order (motes before starlight and tide).
constexpr std::uint8_t kBuildOrder[kEffectCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 13, 14};

constexpr float kMetalFlow = 1.3962634f;

std::atomic<std::uint64_t> g_next_key{0};

bool srgb_target() { return vitrel::renderer::is_srgb(glyph_renderer::TARGET_FORMAT.get()); }

std::array<float, 4> hex_color(std::uint32_t hex, bool srgb) {
  return gpu_color(theme::Color32{std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), 255}, srgb);
}

float snap(float v, float ppp) { return std::round(v * ppp) / ppp; }

Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
              std::min(a.max_y, b.max_y)};
}

Rect grown(const Rect& r, float by) { return Rect{r.min_x - by, r.min_y - by, r.max_x + by, r.max_y + by}; }

// One effect's parameters from the theme: thickness factor k, the record's
// thickness, brightness and speed, shape.z, the pad before scaling (0: none)
// and the extra values.
struct EffectParams {
  float k = 1, thickness = 1, brightness = 1, speed = 1;
  float param = 0;
  float pad = 0;
  bool pads = false;
  float extra_x = 0, extra_y = 0;
  std::array<float, 2> extra_zw{};
  enum class Palette { zeros, theme, metal } palette = Palette::zeros;
};

template <class P>
EffectParams base(const P& p, float k) {
  EffectParams e;
  e.k = k;
  e.thickness = p.thickness;
  e.brightness = p.brightness;
  e.speed = p.speed;
  return e;
}

EffectParams params_of(const theme::ActivityTheme& a, RingEffect effect) {
  EffectParams e;
  auto padded = [](EffectParams& p, float v) {
    p.pads = true;
    p.pad = v;
  };
  switch (effect) {
    case RingEffect::rotate:
      e = base(a.rotate, 11);
      e.param = a.rotate.beam_width;
      break;
    case RingEffect::metal: {
      e = base(a.metal, 13);
      const MetalUniforms m = metal_preset_uniforms(a.metal.preset, false);
      e.extra_x = m.extra[0];
      e.extra_y = m.extra[1];
      e.extra_zw = {m.extra[2], m.extra[3]};
      e.palette = EffectParams::Palette::metal;
      break;
    }
    case RingEffect::electric: {
      const auto& p = a.electric;
      e = base(p, 9);
      e.param = p.chaos;
      padded(e, std::clamp(18 * p.thickness + 16 * p.chaos + 10 * p.detail, 14.0f, 42.0f));
      e.extra_y = p.detail;
      break;
    }
    case RingEffect::dash:
      e = base(a.dash, 8);
      e.param = a.dash.density;
      break;
    case RingEffect::trace: {
      const auto& p = a.trace;
      e = base(p, 14);
      e.param = p.length;
      padded(e, std::clamp(0.9f * 14 * p.thickness + 6, 10.0f, 34.0f));
      const float count = std::round(p.count);
      e.extra_y = std::isfinite(count) ? std::clamp(count, 1.0f, 16.0f) : 1.0f;
      break;
    }
    case RingEffect::shimmer: e = base(a.shimmer, 10); break;
    case RingEffect::flame: {
      const auto& p = a.flame;
      e = base(p, 15);
      e.param = p.turbulence;
      padded(e, std::clamp(15 * p.thickness * (2.4f * p.turbulence + 1.2f) + 8, 18.0f, 72.0f));
      break;
    }
    case RingEffect::aurora: {
      const auto& p = a.aurora;
      e = base(p, 30);
      e.param = p.spread;
      padded(e, std::clamp(10 * p.thickness + 6, 10.0f, 40.0f));
      e.palette = EffectParams::Palette::theme;
      break;
    }
    case RingEffect::scan:
      e = base(a.scan, 12);
      e.param = a.scan.wake;
      break;
    case RingEffect::neon:
      e = base(a.neon, 12);
      padded(e, std::clamp(1.1f * 12 * a.neon.thickness + 6, 10.0f, 40.0f));
      break;
    case RingEffect::prism: {
      const auto& p = a.prism;
      e = base(p, 13);
      e.param = p.blend;
      padded(e, std::clamp(0.9f * 13 * p.thickness + 5, 9.0f, 34.0f));
      e.palette = EffectParams::Palette::theme;
      break;
    }
    case RingEffect::ripple:
      e = base(a.ripple, 34);
      e.param = a.ripple.spacing;
      break;
    case RingEffect::ember: {
      const auto& p = a.ember;
      e = base(p, 20);
      e.param = p.density;
      padded(e, std::clamp(1.9f * 20 * p.thickness + 10, 20.0f, 64.0f));
      break;
    }
    case RingEffect::starlight: {
      const auto& p = a.starlight;
      e = base(p, 16);
      e.param = p.density;
      padded(e, std::clamp(1.2f * 16 * p.thickness + 8, 14.0f, 44.0f));
      break;
    }
    case RingEffect::tide:
      e = base(a.tide, 30);
      e.param = a.tide.foam;
      break;
    case RingEffect::motes: {
      const auto& p = a.motes;
      e = base(p, 6.6f);
      e.param = p.density;
      e.extra_x = float(static_cast<std::uint8_t>(p.shape));
      e.extra_y = p.wobble;
      e.extra_zw = {p.falloff, p.core};
      break;
    }
  }
  return e;
}

}  // namespace

std::string_view effect_name(std::uint8_t code) { return code < kEffectCount ? kNames[code] : std::string_view(); }
std::string_view pipeline_label(std::uint8_t code) { return code < kEffectCount ? kLabels[code] : std::string_view(); }

std::optional<std::uint8_t> ring_code(theme::ActivityFx fx) {
  const auto v = static_cast<std::uint8_t>(fx);
  if (v < static_cast<std::uint8_t>(ActivityFx::rotate) || v > static_cast<std::uint8_t>(ActivityFx::motes)) {
    return std::nullopt;
  }
  return std::uint8_t(v - 4);
}

const char* prelude_source() { return shaders::kPrelude; }
const char* effect_source(std::uint8_t code) { return code < kEffectCount ? shaders::kEffects[code] : nullptr; }

std::uint64_t rings_queued() { return g_next_key.load(std::memory_order_relaxed); }

float channel(std::uint8_t c, bool srgb) {
  const float v = float(c) / 255.0f;
  return srgb ? v : std::pow(v, 2.2f);
}

std::array<float, 4> gpu_color(theme::Color32 c, bool srgb) {
  return {channel(c.r, srgb), channel(c.g, srgb), channel(c.b, srgb), float(c.a) / 255.0f};
}

MetalUniforms metal_preset_uniforms(theme::MetalPreset preset) { return metal_preset_uniforms(preset, srgb_target()); }

MetalUniforms metal_preset_uniforms(theme::MetalPreset preset, bool srgb) {
  static constexpr std::uint32_t kColours[3][5] = {
      {0x000000, 0xAAE8FF, 0xC5FE9E, 0xF7888D, 0x0D0D0D},
      {0x000000, 0xDEDEDE, 0x747270, 0xE5E5E5, 0x0D0D0D},
      {0x000000, 0xFFFFFF, 0xFFFFFF, 0xF7D488, 0x0D0D0D},
  };
  const auto i = std::min<std::size_t>(static_cast<std::uint8_t>(preset), 2);
  MetalUniforms m;
  for (std::size_t k = 0; k < 5; ++k) m.palette[k] = hex_color(kColours[i][k], srgb);
  m.extra = {kMetalFlow, 0.3f, 0.68f, i == 0 ? 2.016f : 2.025f};
  return m;
}

RingPainter RingPainter::current(ImDrawList* layer) {
  RingPainter p;
  p.ctx = ImGui::GetCurrentContext();
  p.layer = layer ? layer : ImGui::GetWindowDrawList();
  const ImVec2 lo = p.layer->GetClipRectMin(), hi = p.layer->GetClipRectMax();
  p.clip = Rect{lo.x, lo.y, hi.x, hi.y};
  p.layer_id = toolkit::make_id(p.layer->_OwnerName ? p.layer->_OwnerName : "");
  p.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
  return p;
}

std::optional<QueuedRing> build_ring(const RingPainter& painter, const RingRequest& request,
                                     const theme::ActivityTheme& theme) {
  const Rect& r = request.rect;
  if (!(r.max_x - r.min_x > 1) || !(r.max_y - r.min_y > 1) || !(request.strength > 0.001f)) return std::nullopt;
  if (request.effect >= kEffectCount) return std::nullopt;
  const float w = std::isfinite(request.width_scale) ? std::clamp(request.width_scale, 0.05f, 4.0f) : 1.0f;
  const auto effect = static_cast<RingEffect>(request.effect);
  const EffectParams e = params_of(theme, effect);

  RingCallback cb;
  cb.effect = request.effect;
  cb.param = e.param;
  cb.brightness = std::clamp(request.strength * e.brightness, 0.0f, 2.0f);
  const float t = request.time * e.speed;
  cb.time = std::isfinite(t) ? t : 0.0f;
  cb.thickness = std::max(w * e.k * e.thickness, w * 2);
  cb.extra_x = e.extra_x;
  cb.extra_y = e.extra_y;
  cb.extra_zw = e.extra_zw;
  const bool srgb = srgb_target();
  if (e.palette == EffectParams::Palette::metal) {
    cb.palette = metal_preset_uniforms(theme.metal.preset, srgb).palette;
  } else if (e.palette == EffectParams::Palette::theme) {
    const theme::RuntimePalette p = theme::palette();
    const theme::Color32 colours[5] = {p.accent, p.accent_secondary, p.cyan, p.accent, p.accent_secondary};
    for (std::size_t i = 0; i < 5; ++i) cb.palette[i] = gpu_color(colours[i], srgb);
  }

  // Pad effects grow the quad so their glow spills past the element, unless
  // told not to; an ungrown quad keeps the outline on its edge (pad 0).
  const float pad = e.pads ? w * e.pad : 0.0f;
  const bool grows = e.pads && pad > 0.5f && request.no_bleed == 0;
  Rect quad = grows ? grown(r, pad) : r;
  if (painter.opacity == 0) return std::nullopt;

  const float ppp = std::max(painter.pixels_per_point, 0.01f);
  const float s = painter.scale;
  auto to_global_x = [&](float x) { return snap(painter.translate_x + x * s, ppp); };
  auto to_global_y = [&](float y) { return snap(painter.translate_y + y * s, ppp); };
  cb.rect = Rect{to_global_x(quad.min_x), to_global_y(quad.min_y), to_global_x(quad.max_x), to_global_y(quad.max_y)};
  cb.corner_radius = std::max(request.corner_radius, 0.0f) * s;
  cb.thickness *= s;
  cb.pad = grows ? pad * s : 0.0f;
  if (e.pads) cb.extra_x = cb.pad;
  cb.color = request.color;
  cb.key = g_next_key.fetch_add(1, std::memory_order_relaxed) + 1;
  cb.pass = toolkit::pass_number(painter.ctx);

  Rect clip = intersect(quad, grows ? grown(painter.clip, pad) : painter.clip);
  if (painter.ctx) {
    if (auto canvas = graph_canvas::layer_clip(painter.ctx, painter.layer_id)) {
      clip = intersect(clip, Rect{canvas->min_x, canvas->min_y, canvas->max_x, canvas->max_y});
    }
  }
  return QueuedRing{cb, quad, clip};
}

void add_ring_with_activity(const RingPainter& painter, const RingRequest& request,
                            const theme::ActivityTheme& theme) {
  if (!painter.layer) return;
  auto ring = build_ring(painter, request, theme);
  if (!ring) return;
  if (!(ring->clip.max_x > ring->clip.min_x) || !(ring->clip.max_y > ring->clip.min_y)) return;
  ImDrawList* layer = painter.layer;
  layer->PushClipRect(ImVec2(ring->clip.min_x, ring->clip.min_y), ImVec2(ring->clip.max_x, ring->clip.max_y), false);
  vitrel::renderer::add_paint_callback(
      layer, vitrel::Callback::new_paint_callback(ring->quad, std::make_unique<RingCallback>(ring->callback)));
  layer->PopClipRect();
}

Uniforms RingCallback::uniforms(const vitrel::renderer::ScreenMetrics& screen, bool srgb) const {
  const float ppp = std::max(screen.pixels_per_point, 0.01f);
  const float W = float(std::max<std::uint32_t>(screen.width_px, 1));
  const float H = float(std::max<std::uint32_t>(screen.height_px, 1));
  Uniforms u;
  u.rect_ndc = {2 * std::round(rect.min_x * ppp) / W - 1, 1 - 2 * std::round(rect.min_y * ppp) / H,
                2 * std::round(rect.max_x * ppp) / W - 1, 1 - 2 * std::round(rect.max_y * ppp) / H};
  u.resolution_time = {std::max(rect.max_x - rect.min_x, 1.0f), std::max(rect.max_y - rect.min_y, 1.0f), time,
                       brightness};
  u.shape = {corner_radius, thickness, param, 0};
  u.color = gpu_color(color, srgb);
  u.palette = palette;
  u.extra = {extra_x, extra_y, extra_zw[0], extra_zw[1]};
  return u;
}

std::uint32_t make_pipeline(const std::string& label, const char* fragment_source, std::string* error) {
  const std::string vertex = std::string("#version 330 core\n#define RING_VERTEX\n") + shaders::kPrelude;
  const std::string fragment =
      std::string("#version 330 core\n") + shaders::kPrelude + (fragment_source ? fragment_source : "");
  try {
    const std::uint32_t program = vitrel::gl_util::link_program(vertex.c_str(), fragment.c_str(), label);
    const GLuint block = glGetUniformBlockIndex(program, "Uniforms");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
    return program;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return 0;
  }
}

std::shared_ptr<RingState> RingState::build(const std::array<const char*, kEffectCount>* fragment_sources) {
  auto st = std::make_shared<RingState>();
  for (std::uint8_t code : kBuildOrder) {
    const char* body = fragment_sources ? (*fragment_sources)[code] : shaders::kEffects[code];
    const std::string label(kLabels[code]);
    std::string error;
    st->programs[code] = make_pipeline(label, body, &error);
    if (st->programs[code] == 0) {
      // Logged once (the state is built once); the window keeps running and
      // this effect's rings are skipped.
      st->failures.push_back(error);
      logging::logger("ring_fx_renderer")->error("border effect {} is unavailable: {}", label, error);
    }
  }
  glGenVertexArrays(1, &st->vao);
  return st;
}

void RingCallback::prepare(const vitrel::renderer::ScreenMetrics& screen,
                           vitrel::renderer::CallbackResources& resources) {
  RingState* st = resources.get<RingState>();
  if (!st) st = &resources.insert(RingState::build());
  if (st->pass != pass) {
    for (auto& [k, d] : st->draws) st->spare_buffers.push_back(d.uniform_buffer);
    st->draws.clear();
    st->pass = pass;
  }
  const Uniforms u = uniforms(screen, srgb_target());
  GLuint buffer = 0;
  if (!st->spare_buffers.empty()) {
    buffer = st->spare_buffers.back();
    st->spare_buffers.pop_back();
  } else {
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    vitrel::gl_util::label(GL_BUFFER, buffer, "wendrix ring-fx uniforms");
  }
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Uniforms), &u, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  st->draws[key] = RingDraw{buffer, effect};
}

void RingCallback::paint(const vitrel::renderer::CallbackPaintInfo& info,
                         const vitrel::renderer::CallbackResources& resources) {
  const RingState* st = resources.get<RingState>();
  if (!st) return;
  auto it = st->draws.find(key);
  if (it == st->draws.end() || it->second.effect >= kEffectCount) return;
  const GLuint program = st->programs[it->second.effect];
  if (program == 0) return;
  glViewport(0, 0, GLsizei(info.screen_size_px[0]), GLsizei(info.screen_size_px[1]));
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, it->second.uniform_buffer);
  glBindVertexArray(st->vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

}  // namespace ring_fx_renderer
