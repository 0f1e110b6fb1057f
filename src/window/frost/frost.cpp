#include "frost/frost.hpp"

#include <epoxy/gl.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "logging.hpp"
#include "termview/glyph_renderer.hpp"
#include "theme/backdrop.hpp"
#include "toolkit.hpp"
#include "vitrel/gl_util.hpp"

namespace frost {

namespace shaders {
extern const char k_prelude[];
extern const char k_frost_vert[];
extern const char k_gradient_vert[];
extern const char k_gradient_frag[];
extern const char k_blur_frag[];
extern const char k_composite_frag[];
}  // namespace shaders

namespace {

// Uniform block binding points of our programs (the UI renderer uses 0).
constexpr GLuint kFrostBinding = 1;
constexpr GLuint kGradientBinding = 2;

constexpr const char* kTargetLabels[5] = {"wendrix frost scene", "wendrix frost half", "wendrix frost q0",
                                          "wendrix frost q1", "wendrix frost q2"};

GLenum internal_format() {
  const auto f = glyph_renderer::TARGET_FORMAT.is_set() ? glyph_renderer::TARGET_FORMAT.get()
                                                        : vitrel::renderer::TargetFormat::Rgba8Unorm;
  return vitrel::renderer::is_srgb(f) ? GL_SRGB8_ALPHA8 : GL_RGBA8;
}

// Saves what our passes change and puts it back, so the renderer's frame
// goes on exactly as before.
class GlStateGuard {
 public:
  GlStateGuard() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_SCISSOR_BOX, scissor_);
    scissor_on_ = glIsEnabled(GL_SCISSOR_TEST);
    blend_on_ = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler_);
  }
  ~GlStateGuard() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glScissor(scissor_[0], scissor_[1], scissor_[2], scissor_[3]);
    if (scissor_on_) glEnable(GL_SCISSOR_TEST);
    else glDisable(GL_SCISSOR_TEST);
    if (blend_on_) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    glBlendFuncSeparate(GLenum(blend_[0]), GLenum(blend_[1]), GLenum(blend_[2]), GLenum(blend_[3]));
    glUseProgram(GLuint(program_));
    glBindVertexArray(GLuint(vao_));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
    glBindSampler(0, GLuint(sampler_));
    glActiveTexture(GLenum(active_texture_));
  }
  GlStateGuard(const GlStateGuard&) = delete;
  GlStateGuard& operator=(const GlStateGuard&) = delete;

 private:
  GLint draw_fb_ = 0, read_fb_ = 0, viewport_[4] = {}, scissor_[4] = {};
  GLboolean scissor_on_ = GL_FALSE, blend_on_ = GL_FALSE;
  GLint blend_[4] = {};
  GLint program_ = 0, vao_ = 0, active_texture_ = 0, texture_ = 0, sampler_ = 0;
};

GLuint make_buffer(GLsizeiptr size, const void* data, const char* label) {
  GLuint b = 0;
  glGenBuffers(1, &b);
  glBindBuffer(GL_UNIFORM_BUFFER, b);
  glBufferData(GL_UNIFORM_BUFFER, size, data, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  vitrel::gl_util::label(GL_BUFFER, b, label);
  return b;
}

GLuint build_program(const std::string& vertex, const std::string& fragment, const char* label, const char* block,
                     GLuint binding, std::string& failure) {
  try {
    const GLuint p = vitrel::gl_util::link_program(vertex.c_str(), fragment.c_str(), label);
    const GLuint index = glGetUniformBlockIndex(p, block);
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(p, index, binding);
    glUseProgram(p);
    const GLint tex = glGetUniformLocation(p, "src_tex");
    if (tex >= 0) glUniform1i(tex, 0);
    glUseProgram(0);
    return p;
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
    return 0;
  }
}

float finite_or_zero(float v) { return std::isnan(v) ? 0.0f : v; }

}  // namespace

GradientUniforms gradient_uniforms(const std::array<theme::Color32, 4>& corners) {
  GradientUniforms g;
  for (std::size_t i = 0; i < 4; ++i) {
    g.corners[i] = {corners[i].r / 255.0f, corners[i].g / 255.0f, corners[i].b / 255.0f, 1.0f};
  }
  return g;
}

TargetSizes target_sizes(std::uint32_t width, std::uint32_t height) {
  TargetSizes s;
  s.width = std::max<std::uint32_t>(width, 1);
  s.height = std::max<std::uint32_t>(height, 1);
  s.half_width = std::max<std::uint32_t>((s.width + 1) / 2, 1);
  s.half_height = std::max<std::uint32_t>((s.height + 1) / 2, 1);
  s.quarter_width = (s.width + 3) / 4;
  s.quarter_height = (s.height + 3) / 4;
  return s;
}

float blur_spacing(float radius_px) { return (radius_px / 5.656854f) / 3.2307692f; }

// ---- targets and bind groups --------------------------------------------------

Targets::Targets(std::uint32_t width, std::uint32_t height) : sizes_(target_sizes(width, height)) {
  const GLenum format = internal_format();
  glGenTextures(5, textures_.data());
  glGenFramebuffers(5, framebuffers_.data());
  GLint bound_fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_fb);
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t w = i == Scene ? sizes_.width : i == Half ? sizes_.half_width : sizes_.quarter_width;
    const std::uint32_t h = i == Scene ? sizes_.height : i == Half ? sizes_.half_height : sizes_.quarter_height;
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    vitrel::gl_util::label(GL_TEXTURE, textures_[i], kTargetLabels[i]);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[i], 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound_fb));
}

Targets::~Targets() {
  glDeleteFramebuffers(5, framebuffers_.data());
  glDeleteTextures(5, textures_.data());
}

BindGroup::BindGroup(std::uint32_t texture, std::uint32_t sampler, const FrostUniforms& uniforms, const char* label)
    : texture_(texture), sampler_(sampler), uniforms_(uniforms) {
  buffer_ = make_buffer(sizeof(FrostUniforms), &uniforms_, label);
}

BindGroup::~BindGroup() { glDeleteBuffers(1, &buffer_); }

std::size_t PaneKeyHash::operator()(const PaneKey& k) const noexcept {
  // Seeded per process, so crafted geometry cannot line keys up.
  static const std::uint64_t seed = std::uint64_t(reinterpret_cast<std::uintptr_t>(&seed)) * 0x9E3779B97F4A7C15ull;
  std::uint64_t h = seed;
  for (std::uint32_t w : k) {
    h ^= w;
    h *= 0x100000001B3ull;
    h ^= h >> 29;
  }
  return std::size_t(h);
}

// ---- the compositor -----------------------------------------------------------

ProgramSources ProgramSources::built_in() {
  return ProgramSources{shaders::k_prelude,       shaders::k_frost_vert, shaders::k_gradient_vert,
                        shaders::k_gradient_frag, shaders::k_blur_frag,  shaders::k_composite_frag};
}

Frost::Frost(const ProgramSources& src) {
  const std::string header = "#version 330 core\n";
  const std::string vert = header + src.frost_vert;
  blur_program_ = build_program(vert, header + src.prelude + src.blur_frag, "wendrix frost blur", "FrostUniforms",
                                kFrostBinding, failure_);
  composite_program_ = build_program(vert, header + src.prelude + src.composite_frag, "wendrix frost composite",
                                     "FrostUniforms", kFrostBinding, failure_);
  gradient_program_ = build_program(header + src.gradient_vert, header + src.gradient_frag, "wendrix frost gradient",
                                    "GradientUniforms", kGradientBinding, failure_);
  if (!failure_.empty()) {
    // Built once per renderer, so this is logged once; the window goes on
    // without frosted glass.
    logging::logger("frost")->error("the frost compositor is unavailable: {}", failure_);
  }
  glGenSamplers(1, &sampler_);
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, 32.0f);
  vitrel::gl_util::label(GL_SAMPLER, sampler_, "wendrix frost sampler");
  glGenVertexArrays(1, &vao_);
  const FrostUniforms zero{};
  pass_buffer_ = make_buffer(sizeof(FrostUniforms), &zero, "wendrix frost uniforms");
  const GradientUniforms no_corners{};
  gradient_buffer_ = make_buffer(sizeof(GradientUniforms), &no_corners, "wendrix frost gradient uniforms");
}

Frost::~Frost() {
  pane_cache_.clear();
  targets_.clear();
  glDeleteBuffers(1, &pass_buffer_);
  glDeleteBuffers(1, &gradient_buffer_);
  glDeleteVertexArrays(1, &vao_);
  glDeleteSamplers(1, &sampler_);
  glDeleteProgram(blur_program_);
  glDeleteProgram(composite_program_);
  glDeleteProgram(gradient_program_);
}

Frost& Frost::get(vitrel::renderer::CallbackResources& resources) {
  if (Frost* f = resources.get<Frost>()) return *f;
  return resources.insert(std::make_shared<Frost>());
}

Frost* Frost::find(vitrel::renderer::CallbackResources& resources) { return resources.get<Frost>(); }
const Frost* Frost::find(const vitrel::renderer::CallbackResources& resources) { return resources.get<Frost>(); }

void Frost::start_frame(std::uint64_t frame_id) {
  slot_ = 0;
  frame_ = frame_id;
  backdrop_.reset();
  canvas_.reset();
  pane_cache_.clear();
}

void Frost::enter_frame(std::uint64_t frame_id) {
  if (frame_id != frame_) start_frame(frame_id);
}

void Frost::blur_pass(std::uint32_t source, std::uint32_t destination_fb, std::uint32_t width, std::uint32_t height,
                      std::array<float, 2> step, float spacing, const std::array<float, 4>& bounds) {
  FrostUniforms u;
  u.step_scale = {step[0], step[1], std::max(finite_or_zero(spacing), 0.0f), 0};
  u.finish = {1, 0, 0, 0};
  u.bounds = bounds;
  glBindBuffer(GL_UNIFORM_BUFFER, pass_buffer_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(u), &u);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glBindBufferBase(GL_UNIFORM_BUFFER, kFrostBinding, pass_buffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, destination_fb);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(blur_program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  glBindSampler(0, sampler_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

std::shared_ptr<BindGroup> Frost::run(std::uint64_t frame_id, std::uint32_t width, std::uint32_t height,
                                      std::array<float, 4> bounds, const std::array<theme::Color32, 4>& corners,
                                      float canvas_blur, float backdrop_blur,
                                      const std::function<void()>& draw_scene) {
  if (frame_id != frame_) start_frame(frame_id);
  const TargetSizes sizes = target_sizes(width, height);
  const std::size_t i = std::size_t(slot_++);
  if (i < targets_.size()) {
    const TargetSizes& have = targets_[i]->sizes();
    if (have.width != sizes.width || have.height != sizes.height) {
      targets_[i] = std::make_unique<Targets>(sizes.width, sizes.height);
    }
  } else {
    targets_.push_back(std::make_unique<Targets>(sizes.width, sizes.height));
  }
  if (!usable()) return nullptr;
  const Targets& t = *targets_[i];
  const bool canvas_blurred = canvas_blur >= 1;
  const bool backdrop_blurred = backdrop_blur >= 1;
  {
    GlStateGuard guard;
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray(vao_);

    // Scene: the gradient, then the caller's drawing.
    const GradientUniforms g = gradient_uniforms(corners);
    glBindBuffer(GL_UNIFORM_BUFFER, gradient_buffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(g), &g);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kGradientBinding, gradient_buffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer(Targets::Scene));
    glViewport(0, 0, GLsizei(sizes.width), GLsizei(sizes.height));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(gradient_program_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (draw_scene) {
      draw_scene();
      // The caller's drawing may have changed what our passes rely on.
      glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer(Targets::Scene));
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_BLEND);
      glBindVertexArray(vao_);
    }

    if (canvas_blurred || backdrop_blurred) {
      blur_pass(t.texture(Targets::Scene), t.framebuffer(Targets::Half), sizes.half_width, sizes.half_height, {0, 0},
                0, bounds);
      blur_pass(t.texture(Targets::Half), t.framebuffer(Targets::Q0), sizes.quarter_width, sizes.quarter_height,
                {0, 0}, 0, bounds);
    }
    const std::array<float, 2> texel = {1.0f / float(sizes.quarter_width), 1.0f / float(sizes.quarter_height)};
    const auto qw = sizes.quarter_width, qh = sizes.quarter_height;
    if (canvas_blurred) {
      const float spacing = blur_spacing(canvas_blur);
      for (int k = 0; k < 2; ++k) {
        blur_pass(t.texture(Targets::Q0), t.framebuffer(Targets::Q1), qw, qh, {texel[0], 0}, spacing, bounds);
        blur_pass(t.texture(Targets::Q1), t.framebuffer(Targets::Q0), qw, qh, {0, texel[1]}, spacing, bounds);
      }
    }
    if (backdrop_blurred) {
      const float spacing = blur_spacing(backdrop_blur);
      blur_pass(t.texture(Targets::Q0), t.framebuffer(Targets::Q1), qw, qh, {texel[0], 0}, spacing, bounds);
      blur_pass(t.texture(Targets::Q1), t.framebuffer(Targets::Q2), qw, qh, {0, texel[1]}, spacing, bounds);
      blur_pass(t.texture(Targets::Q2), t.framebuffer(Targets::Q1), qw, qh, {texel[0], 0}, spacing, bounds);
      blur_pass(t.texture(Targets::Q1), t.framebuffer(Targets::Q2), qw, qh, {0, texel[1]}, spacing, bounds);
    }
  }
  FrostUniforms u;
  u.finish = {1, 0, 0, 0};
  u.bounds = bounds;
  if (backdrop_blurred) backdrop_ = t.texture(Targets::Q2);
  const std::uint32_t result = canvas_blurred ? t.texture(Targets::Q0) : t.texture(Targets::Scene);
  canvas_ = result;
  return std::make_shared<BindGroup>(result, sampler_, u, "wendrix frost composite uniforms");
}

std::shared_ptr<BindGroup> Frost::backdrop_for(std::array<float, 4> rect_px, theme::Color32 substrate,
                                               float radius_px, float saturation) const {
  if (!backdrop_ || !usable()) return nullptr;
  FrostUniforms u;
  u.step_scale = {0, 0, 0, std::max(finite_or_zero(radius_px), 0.0f)};
  u.shape_px = rect_px;
  u.finish = {std::clamp(finite_or_zero(saturation), 0.0f, 3.0f), 1, 0, 0};
  u.bounds = {0, 0, 1, 1};
  u.substrate = {substrate.r / 255.0f, substrate.g / 255.0f, substrate.b / 255.0f, substrate.a / 255.0f};
  return std::make_shared<BindGroup>(*backdrop_, sampler_, u, "wendrix frost pane uniforms");
}

void Frost::draw_composite(const BindGroup& group, std::uint32_t width_px, std::uint32_t height_px) const {
  if (!usable()) return;
  glViewport(0, 0, GLsizei(std::max<std::uint32_t>(width_px, 1)), GLsizei(std::max<std::uint32_t>(height_px, 1)));
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(composite_program_);
  glBindVertexArray(vao_);
  glBindBufferBase(GL_UNIFORM_BUFFER, kFrostBinding, group.buffer());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, group.texture());
  glBindSampler(0, group.sampler());
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// ---- pane backdrops ---------------------------------------------------------

PaneKey PaneBackdrop::key() const {
  return PaneKey{std::bit_cast<std::uint32_t>(rect[0]),
                 std::bit_cast<std::uint32_t>(rect[1]),
                 std::bit_cast<std::uint32_t>(rect[2]),
                 std::bit_cast<std::uint32_t>(rect[3]),
                 std::bit_cast<std::uint32_t>(radius),
                 std::bit_cast<std::uint32_t>(saturation),
                 std::uint32_t(substrate.r) | std::uint32_t(substrate.g) << 8 | std::uint32_t(substrate.b) << 16 |
                     std::uint32_t(substrate.a) << 24};
}

void PaneBackdrop::prepare(const vitrel::renderer::ScreenMetrics&, vitrel::renderer::CallbackResources& resources) {
  Frost* f = Frost::find(resources);
  if (!f) return;
  // No run in this frame: the backdrop on hand is an earlier frame's.
  f->enter_frame(frame_id);
  if (auto group = f->backdrop_for(rect, substrate, radius, saturation)) f->pane_cache()[key()] = std::move(group);
}

void PaneBackdrop::paint(const vitrel::renderer::CallbackPaintInfo& info,
                         const vitrel::renderer::CallbackResources& resources) {
  const Frost* f = Frost::find(resources);
  if (!f) return;
  auto it = f->pane_cache().find(key());
  if (it == f->pane_cache().end()) return;
  // Fragments outside the shape leave the destination as it is, so the
  // draw is cut to the pane (plus its soft edge) instead of covering the
  // whole surface once per pane.
  const auto h = GLint(info.screen_size_px[1]);
  GLint box[4] = {0, 0, GLint(info.screen_size_px[0]), h};
  if (glIsEnabled(GL_SCISSOR_TEST)) glGetIntegerv(GL_SCISSOR_BOX, box);
  const GLint x0 = std::max(box[0], GLint(std::floor(rect[0])) - 1);
  const GLint x1 = std::min(box[0] + box[2], GLint(std::ceil(rect[2])) + 1);
  const GLint y0 = std::max(box[1], h - GLint(std::ceil(rect[3])) - 1);
  const GLint y1 = std::min(box[1] + box[3], h - GLint(std::floor(rect[1])) + 1);
  if (x1 <= x0 || y1 <= y0) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0, y1 - y0);
  f->draw_composite(*it->second, info.screen_size_px[0], info.screen_size_px[1]);
}

std::optional<vitrel::renderer::PaintCallbackShape> pane_backdrop_shape(ImGuiContext* ctx, std::array<float, 4> rect,
                                                                        theme::Color32 substrate, float radius,
                                                                        float saturation) {
  // Written so that NaN fails too.
  if (!(rect[0] < rect[2]) || !(rect[1] < rect[3])) return std::nullopt;
  float scale = 1.0f;
  vitrel::renderer::Rect content{0, 0, 0, 0};
  if (ctx) {
    ImGuiContext* was = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    const ImGuiIO& io = ImGui::GetIO();
    scale = io.DisplayFramebufferScale.x;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    content = {vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    ImGui::SetCurrentContext(was);
  }
  if (!(scale >= 0.01f)) scale = 0.01f;
  auto cb = std::make_unique<PaneBackdrop>();
  cb->rect = {rect[0] * scale, rect[1] * scale, rect[2] * scale, rect[3] * scale};
  cb->radius = radius * scale;
  cb->saturation = saturation;
  cb->substrate = substrate;
  cb->frame_id = ctx ? toolkit::pass_number(ctx) : 0;
  return vitrel::Callback::new_paint_callback(content, std::move(cb));
}

void install_pane_backdrop_hook() {
  theme::set_pane_backdrop_hook([](ImGuiContext* ctx, ImDrawList* layer, std::array<float, 4> rect,
                                   theme::Color32 substrate, float radius, float saturation) {
    auto shape = pane_backdrop_shape(ctx, rect, substrate, radius, saturation);
    if (!shape) return false;
    vitrel::renderer::add_paint_callback(layer, *shape);
    return true;
  });
}

}  // namespace frost
