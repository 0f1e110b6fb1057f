#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "theme/color32.hpp"
#include "vitrel/renderer.hpp"

struct ImGuiContext;
struct ImDrawList;

// The frosted-glass compositor: renders the app background offscreen, blurs
// it at quarter resolution and hands out the canvas (sharp or blurred) and a
// more strongly blurred backdrop that translucent panes composite under
// themselves. GL runs each pass at once, so a run draws straight into our
// framebuffers and leaves the renderer's GL state as it found it.
namespace frost {

// Shared by the blur and composite programs (std140, 80 bytes).
struct FrostUniforms {
  std::array<float, 4> step_scale{};  // texel step xy, spacing, corner radius
  std::array<float, 4> shape_px{};    // min x, min y, max x, max y
  std::array<float, 4> finish{};      // saturation, shape switch, fade depth, shadow
  std::array<float, 4> bounds{};      // UV clamp rectangle
  std::array<float, 4> substrate{};   // premultiplied colour
};
static_assert(sizeof(FrostUniforms) == 80);

// Four opaque corners: left-top, right-top, left-bottom, right-bottom.
struct GradientUniforms {
  std::array<std::array<float, 4>, 4> corners{};
};
static_assert(sizeof(GradientUniforms) == 64);

// 8-bit corners to the block: bytes / 255, alpha always 1.
GradientUniforms gradient_uniforms(const std::array<theme::Color32, 4>& corners);

// The sizes of one set of targets for a surface (0 is raised to 1).
struct TargetSizes {
  std::uint32_t width = 1, height = 1;
  std::uint32_t half_width = 1, half_height = 1;
  std::uint32_t quarter_width = 1, quarter_height = 1;
  bool operator==(const TargetSizes&) const = default;
};
TargetSizes target_sizes(std::uint32_t width, std::uint32_t height);

// Tap spacing of a blur pass for a radius in full-resolution pixels.
float blur_spacing(float radius_px);

// One set of offscreen targets: scene (full), half, q0, q1, q2 (quarter).
class Targets {
 public:
  enum Index { Scene = 0, Half = 1, Q0 = 2, Q1 = 3, Q2 = 4 };
  Targets(std::uint32_t width, std::uint32_t height);
  ~Targets();
  Targets(const Targets&) = delete;
  Targets& operator=(const Targets&) = delete;

  const TargetSizes& sizes() const { return sizes_; }
  std::uint32_t texture(Index i) const { return textures_[i]; }
  std::uint32_t framebuffer(Index i) const { return framebuffers_[i]; }

 private:
  TargetSizes sizes_;
  std::array<std::uint32_t, 5> textures_{};
  std::array<std::uint32_t, 5> framebuffers_{};
};

// A texture, the shared sampler and a uniform buffer of its own: what the
// composite program draws with.
class BindGroup {
 public:
  BindGroup(std::uint32_t texture, std::uint32_t sampler, const FrostUniforms& uniforms, const char* label);
  ~BindGroup();
  BindGroup(const BindGroup&) = delete;
  BindGroup& operator=(const BindGroup&) = delete;
  std::uint32_t texture() const { return texture_; }
  std::uint32_t sampler() const { return sampler_; }
  std::uint32_t buffer() const { return buffer_; }
  const FrostUniforms& uniforms() const { return uniforms_; }

 private:
  std::uint32_t texture_, sampler_, buffer_ = 0;
  FrostUniforms uniforms_;
};

// The seven words of a pane backdrop: rect, radius, saturation (bit
// patterns) and the substrate (red in the lowest byte).
using PaneKey = std::array<std::uint32_t, 7>;
struct PaneKeyHash {
  std::size_t operator()(const PaneKey& k) const noexcept;
};

// The GLSL texts of the programs (without the version line).
struct ProgramSources {
  std::string prelude, frost_vert, gradient_vert, gradient_frag, blur_frag, composite_frag;
  static ProgramSources built_in();
};

class Frost {
 public:
  // Needs a current GL 3.3 core context. A program that does not build is
  // logged once with the driver's message; the compositor is then unusable
  // and every run and backdrop gives nothing.
  explicit Frost(const ProgramSources& sources = ProgramSources::built_in());
  ~Frost();
  Frost(const Frost&) = delete;
  Frost& operator=(const Frost&) = delete;

  // The shared instance in the callback resources, created when absent.
  static Frost& get(vitrel::renderer::CallbackResources& resources);
  // The shared instance when one exists.
  static Frost* find(vitrel::renderer::CallbackResources& resources);
  static const Frost* find(const vitrel::renderer::CallbackResources& resources);

  bool usable() const { return blur_program_ && composite_program_ && gradient_program_; }
  const std::string& failure() const { return failure_; }

  // Renders the gradient and draw_scene into the next slot's scene target,
  // blurs it, and returns the composite bind group over the canvas; nothing
  // when the compositor is unusable. Radii in physical pixels.
  std::shared_ptr<BindGroup> run(std::uint64_t frame_id, std::uint32_t width, std::uint32_t height,
                                 std::array<float, 4> bounds, const std::array<theme::Color32, 4>& corners,
                                 float canvas_blur, float backdrop_blur, const std::function<void()>& draw_scene);

  // A bind group compositing this frame's backdrop into a rounded rectangle
  // (framebuffer pixels), or nothing when there is no backdrop.
  std::shared_ptr<BindGroup> backdrop_for(std::array<float, 4> rect_px, theme::Color32 substrate, float radius_px,
                                          float saturation) const;

  // A consumer's prepare in a frame no run has started: a backdrop of an
  // earlier frame is never shown, so the frame's state starts empty.
  void enter_frame(std::uint64_t frame_id);

  // Draws the composite program with the bind group over the whole surface
  // (the caller has the target framebuffer bound).
  void draw_composite(const BindGroup& group, std::uint32_t width_px, std::uint32_t height_px) const;

  std::uint64_t slot() const { return slot_; }
  std::uint64_t frame() const { return frame_; }
  const std::vector<std::unique_ptr<Targets>>& targets() const { return targets_; }
  std::optional<std::uint32_t> backdrop() const { return backdrop_; }
  std::optional<std::uint32_t> canvas() const { return canvas_; }
  std::uint32_t sampler() const { return sampler_; }

  std::unordered_map<PaneKey, std::shared_ptr<BindGroup>, PaneKeyHash>& pane_cache() { return pane_cache_; }
  const std::unordered_map<PaneKey, std::shared_ptr<BindGroup>, PaneKeyHash>& pane_cache() const {
    return pane_cache_;
  }

 private:
  void start_frame(std::uint64_t frame_id);
  void blur_pass(std::uint32_t source, std::uint32_t destination_fb, std::uint32_t width, std::uint32_t height,
                 std::array<float, 2> step, float spacing, const std::array<float, 4>& bounds);

  std::vector<std::unique_ptr<Targets>> targets_;
  std::optional<std::uint32_t> backdrop_;
  std::optional<std::uint32_t> canvas_;
  std::uint32_t blur_program_ = 0, composite_program_ = 0, gradient_program_ = 0;
  std::uint32_t sampler_ = 0;
  std::uint32_t vao_ = 0;
  std::uint32_t pass_buffer_ = 0;      // the blur passes' uniforms, rewritten per pass
  std::uint32_t gradient_buffer_ = 0;  // the scene pass's corners
  std::string failure_;
  std::unordered_map<PaneKey, std::shared_ptr<BindGroup>, PaneKeyHash> pane_cache_;
  std::uint64_t slot_ = 0;
  std::uint64_t frame_ = std::numeric_limits<std::uint64_t>::max();
};

// ---- pane backdrops ---------------------------------------------------------

// The paint callback compositing the shared backdrop into one pane.
class PaneBackdrop : public vitrel::renderer::CallbackTrait {
 public:
  std::array<float, 4> rect{};  // physical pixels
  float radius = 0;             // physical pixels
  float saturation = 1;
  theme::Color32 substrate;
  std::uint64_t frame_id = 0;  // the UI pass that made it

  PaneKey key() const;
  void prepare(const vitrel::renderer::ScreenMetrics& screen, vitrel::renderer::CallbackResources& resources) override;
  void paint(const vitrel::renderer::CallbackPaintInfo& info,
             const vitrel::renderer::CallbackResources& resources) override;
};

// The shape of a pane's backdrop: a callback over the context's whole
// content rectangle; nothing for an empty, inverted or NaN rectangle.
// Rectangle and radius in points.
std::optional<vitrel::renderer::PaintCallbackShape> pane_backdrop_shape(ImGuiContext* ctx,
                                                                        std::array<float, 4> rect,
                                                                        theme::Color32 substrate, float radius,
                                                                        float saturation);

// Installs the glass frames' hook that adds a pane backdrop to a layer.
void install_pane_backdrop_hook();

}  // namespace frost
