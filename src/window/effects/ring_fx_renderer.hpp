#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "theme/active.hpp"
#include "theme/activity.hpp"
#include "toolkit.hpp"
#include "vitrel/renderer.hpp"

struct ImDrawList;

// The sixteen animated border effects of the activity cues, drawn on the GPU:
// one paint callback per effect and element carrying a 160-byte uniform
// block, one six-vertex quad each with the effect's own program.
namespace ring_fx_renderer {

inline constexpr std::size_t kEffectCount = 16;

// Ring effect codes (activity effect minus 4), in this order.
enum class RingEffect : std::uint8_t {
  rotate, metal, electric, dash, trace, shimmer, flame, aurora,
  scan, neon, prism, ripple, ember, starlight, tide, motes,
};

// "rotate" .. "motes".
std::string_view effect_name(std::uint8_t code);
// The pipeline's label: "rotate-beam", "metal-fx", "electric-border", ...
std::string_view pipeline_label(std::uint8_t code);
// The ring code of an activity effect (rotate .. motes), or nothing.
std::optional<std::uint8_t> ring_code(theme::ActivityFx fx);

using Rect = vitrel::renderer::Rect;

struct RingRequest {
  Rect rect;  // in the painter's layer coordinates
  float corner_radius = 0;
  theme::Color32 color;
  float time = 0;  // the element's clock
  float strength = 1;
  float width_scale = 1;
  std::uint8_t effect = 0;
  std::uint8_t no_bleed = 0;  // 1: the quad never grows beyond the rectangle
};

// Where a ring is painted: a toolkit layer with its clip, opacity and
// transform to global points (this toolkit's layers have none: scale 1).
struct RingPainter {
  ImGuiContext* ctx = nullptr;
  ImDrawList* layer = nullptr;
  toolkit::Id layer_id = 0;
  Rect clip;  // layer coordinates
  float opacity = 1;
  float scale = 1;
  float translate_x = 0, translate_y = 0;
  float pixels_per_point = 1;

  // The current window's layer (or the given one) as the toolkit has it now.
  static RingPainter current(ImDrawList* layer = nullptr);
};

// The uniform block, std140: all 32-bit floats.
struct Uniforms {
  std::array<float, 4> rect_ndc{};
  std::array<float, 4> resolution_time{};
  std::array<float, 4> shape{};
  std::array<float, 4> color{};
  std::array<std::array<float, 4>, 5> palette{};
  std::array<float, 4> extra{};
};
static_assert(sizeof(Uniforms) == 160);
static_assert(offsetof(Uniforms, resolution_time) == 16);
static_assert(offsetof(Uniforms, shape) == 32);
static_assert(offsetof(Uniforms, color) == 48);
static_assert(offsetof(Uniforms, palette) == 64);
static_assert(offsetof(Uniforms, extra) == 144);

// An 8-bit colour channel for the programs: c / 255 on an sRGB target,
// (c / 255)^2.2 otherwise.
float channel(std::uint8_t c, bool srgb_target);
std::array<float, 4> gpu_color(theme::Color32 c, bool srgb_target);

struct MetalUniforms {
  std::array<std::array<float, 4>, 5> palette{};
  std::array<float, 4> extra{};
};
// The metal preset's five colours (converted for the shared target format)
// and its flow direction, distortion, complexity and scale term.
MetalUniforms metal_preset_uniforms(theme::MetalPreset preset);
MetalUniforms metal_preset_uniforms(theme::MetalPreset preset, bool srgb_target);

// The paint callback of one ring for one frame.
class RingCallback final : public vitrel::renderer::CallbackTrait {
 public:
  std::uint64_t key = 0;
  std::uint64_t pass = 0;
  Rect rect;  // snapped, global points
  float pad = 0;
  float extra_y = 0;
  std::array<float, 2> extra_zw{};
  std::array<std::array<float, 4>, 5> palette{};
  float corner_radius = 0;
  theme::Color32 color;
  float time = 0;
  float brightness = 0;
  float thickness = 0;
  float param = 0;
  std::uint8_t effect = 0;
  // extra.x: the pad, except metal (flow direction) and motes (shape index).
  float extra_x = 0;

  // The uniform block for a screen; colours converted for the target.
  Uniforms uniforms(const vitrel::renderer::ScreenMetrics& screen, bool srgb_target) const;

  void prepare(const vitrel::renderer::ScreenMetrics& screen, vitrel::renderer::CallbackResources& resources) override;
  void paint(const vitrel::renderer::CallbackPaintInfo& info,
             const vitrel::renderer::CallbackResources& resources) override;
};

// What queuing a request gives: the callback, its quad and clip (layer
// coordinates), or nothing when the request draws nothing.
struct QueuedRing {
  RingCallback callback;
  Rect quad;
  Rect clip;
};
std::optional<QueuedRing> build_ring(const RingPainter& painter, const RingRequest& request,
                                     const theme::ActivityTheme& theme);

// Queues one effect on the painter's layer with the theme's parameter
// records.
void add_ring_with_activity(const RingPainter& painter, const RingRequest& request,
                            const theme::ActivityTheme& theme);

// GPU state, once per renderer: the sixteen programs (a program that failed
// to build is 0 and its rings are skipped), and this frame's draws.
struct RingDraw {
  std::uint32_t uniform_buffer = 0;
  std::uint8_t effect = 0;
};
struct RingState {
  std::array<std::uint32_t, kEffectCount> programs{};  // by ring code
  std::uint32_t vao = 0;
  std::unordered_map<std::uint64_t, RingDraw> draws;
  std::vector<std::uint32_t> spare_buffers;
  std::uint64_t pass = 0;
  std::vector<std::string> failures;  // "label: driver message"

  // Builds every program from the shipped sources, or from the given
  // fragment programs (by ring code) when present. Needs a current context.
  static std::shared_ptr<RingState> build(const std::array<const char*, kEffectCount>* fragment_sources = nullptr);
};

// One effect's program: the shared prelude joined before the fragment
// program, with the prelude's vertex stage; 0 (and the driver's message in
// `error`) when it does not compile or link. Needs a current context.
std::uint32_t make_pipeline(const std::string& label, const char* fragment_source, std::string* error);

// The shipped program texts.
const char* prelude_source();
const char* effect_source(std::uint8_t code);

// Rings queued so far in this process (keys handed out).
std::uint64_t rings_queued();

}  // namespace ring_fx_renderer
