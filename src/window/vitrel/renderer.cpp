#include "vitrel/renderer.hpp"

#include <epoxy/gl.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include "logging.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "vitrel/gl_util.hpp"

namespace vitrel::renderer {

namespace {

static_assert(sizeof(ImDrawVert) == 20, "the vertex layout is position, uv, packed colour");
static_assert(sizeof(ImDrawIdx) == 2, "the toolkit is built with 16-bit indices");

constexpr std::size_t kIndexBytes = 4;
constexpr std::size_t kVertexBytes = 20;
constexpr std::size_t kInitialIndexCapacity = 3 * 1024 * kIndexBytes;
constexpr std::size_t kInitialVertexCapacity = 1024 * kVertexBytes;

const char* kVertexShader = R"(#version 330 core
layout(std140) uniform UiUniforms {
  vec2 screen_size_points;
  uint dithering;
  uint predictable_filtering;
};
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in uint in_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = vec4(2.0 * in_pos.x / screen_size_points.x - 1.0,
                     1.0 - 2.0 * in_pos.y / screen_size_points.y, 0.0, 1.0);
  v_color = vec4(float(in_color & 255u), float((in_color >> 8) & 255u),
                 float((in_color >> 16) & 255u), float((in_color >> 24) & 255u)) / 255.0;
  v_uv = in_uv;
}
)";

// The colour stays in gamma space; it is premultiplied here because the
// toolkit hands out straight alpha and the blend expects premultiplied.
const char* kFragmentShader = R"(
layout(std140) uniform UiUniforms {
  vec2 screen_size_points;
  uint dithering;
  uint predictable_filtering;
};
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 out_color;

vec4 sample_texture(vec2 uv) {
  if (predictable_filtering == 0u) return texture(u_texture, uv);
  ivec2 size = textureSize(u_texture, 0);
  vec2 p = uv * vec2(size) - 0.5;
  vec2 f = fract(p);
  ivec2 i = ivec2(floor(p));
  ivec2 hi = size - 1;
  vec4 a = texelFetch(u_texture, clamp(i, ivec2(0), hi), 0);
  vec4 b = texelFetch(u_texture, clamp(i + ivec2(1, 0), ivec2(0), hi), 0);
  vec4 c = texelFetch(u_texture, clamp(i + ivec2(0, 1), ivec2(0), hi), 0);
  vec4 d = texelFetch(u_texture, clamp(i + ivec2(1, 1), ivec2(0), hi), 0);
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

float interleaved_noise(vec2 xy) {
  return fract(52.9829189 * fract(0.06711056 * xy.x + 0.00583715 * xy.y));
}

vec3 srgb_to_linear(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(hi, lo, vec3(lessThan(c, vec3(0.04045))));
}

void main() {
  vec4 c = v_color * sample_texture(v_uv);
  c.rgb *= c.a;
  if (dithering == 1u) {
    float n = interleaved_noise(gl_FragCoord.xy);
    c.rgb += vec3((n - 0.5) * 0.95 / 255.0);
  }
#ifdef LINEAR_FRAMEBUFFER
  c.rgb = srgb_to_linear(c.rgb);
#endif
  out_color = c;
}
)";

// Paint-callback shapes stay alive until the toolkit begins its next frame.
struct KeepAlive {
  std::mutex mu;
  int frame = -1;
  std::vector<std::shared_ptr<Callback>> held;
};
KeepAlive& keep_alive() {
  static KeepAlive k;
  return k;
}

void callback_marker(const ImDrawList*, const ImDrawCmd*) {}

GLint gl_filter(Filter f) { return f == Filter::Nearest ? GL_NEAREST : GL_LINEAR; }
GLint gl_wrap(Wrap w) {
  switch (w) {
    case Wrap::Repeat: return GL_REPEAT;
    case Wrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}
const char* filter_name(Filter f) { return f == Filter::Nearest ? "Nearest" : "Linear"; }

std::uint32_t round_px(float v) {
  float r = std::round(v);  // halves away from zero
  return r <= 0.0f ? 0u : std::uint32_t(r);
}

}  // namespace

bool is_srgb(TargetFormat f) { return f == TargetFormat::Rgba8UnormSrgb || f == TargetFormat::Bgra8UnormSrgb; }

const char* format_name(TargetFormat f) {
  switch (f) {
    case TargetFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TargetFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TargetFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TargetFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
  }
  return "?";
}

std::string TextureId::debug_text() const {
  return (kind == Kind::Managed ? "Managed(" : "User(") + std::to_string(number) + ")";
}

void* to_im_texture(TextureId id) {
  // +1 keeps Managed(0) apart from the toolkit's null handle.
  return reinterpret_cast<void*>(std::uintptr_t(((id.number << 1) | std::uint64_t(id.kind)) + 1));
}

TextureId from_im_texture(void* tex) {
  auto raw = std::uint64_t(reinterpret_cast<std::uintptr_t>(tex));
  if (raw == 0) return TextureId{TextureId::Kind::Managed, ~std::uint64_t(0)};
  raw -= 1;
  return TextureId{(raw & 1) ? TextureId::Kind::User : TextureId::Kind::Managed, raw >> 1};
}

std::array<std::int32_t, 4> CallbackPaintInfo::viewport_px() const {
  auto clampi = [](float v, std::uint32_t hi) {
    return std::int32_t(std::clamp(std::round(v), 0.0f, float(hi)));
  };
  std::int32_t x0 = clampi(viewport.min_x * pixels_per_point, screen_size_px[0]);
  std::int32_t y0 = clampi(viewport.min_y * pixels_per_point, screen_size_px[1]);
  std::int32_t x1 = clampi(viewport.max_x * pixels_per_point, screen_size_px[0]);
  std::int32_t y1 = clampi(viewport.max_y * pixels_per_point, screen_size_px[1]);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

PaintCallbackShape Callback::new_paint_callback(Rect rect, std::unique_ptr<CallbackTrait> object) {
  return PaintCallbackShape{rect, std::shared_ptr<Callback>(new Callback(rect, std::move(object)))};
}

void add_paint_callback(ImDrawList* layer, const PaintCallbackShape& shape) {
  auto& k = keep_alive();
  {
    std::lock_guard lock(k.mu);
    int frame = ImGui::GetFrameCount();
    if (frame != k.frame) {
      k.held.clear();
      k.frame = frame;
    }
    k.held.push_back(shape.callback);
  }
  layer->AddCallback(&callback_marker, shape.callback.get());
}

std::vector<PaintJob> paint_jobs_from(const ImDrawData* data) {
  std::vector<PaintJob> jobs;
  if (!data) return jobs;
  std::vector<std::shared_ptr<Callback>> held;
  {
    auto& k = keep_alive();
    std::lock_guard lock(k.mu);
    held = k.held;
  }
  const ImVec2 origin = data->DisplayPos;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      PaintJob job;
      job.clip = Rect{cmd.ClipRect.x - origin.x, cmd.ClipRect.y - origin.y, cmd.ClipRect.z - origin.x,
                      cmd.ClipRect.w - origin.y};
      if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
        job.kind = PaintJob::Kind::ResetState;
      } else if (cmd.UserCallback == &callback_marker) {
        job.kind = PaintJob::Kind::Callback;
        for (const auto& cb : held) {
          if (cb.get() == cmd.UserCallbackData) job.callback = cb;
        }
        if (!job.callback) job.kind = PaintJob::Kind::UnknownCallback;
      } else if (cmd.UserCallback != nullptr) {
        job.kind = PaintJob::Kind::UnknownCallback;
      } else {
        if (cmd.ElemCount == 0) continue;
        job.kind = PaintJob::Kind::Mesh;
        job.vertices = list->VtxBuffer.Data;
        job.vertex_count = std::uint32_t(list->VtxBuffer.Size);
        job.vertex_offset = cmd.VtxOffset;
        job.indices = list->IdxBuffer.Data + cmd.IdxOffset;
        job.index_count = cmd.ElemCount;
        job.texture = from_im_texture(cmd.TextureId);
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
  return capacity >= needed ? capacity : std::max(2 * capacity, needed);
}

Rect intersect_clip(const Rect& clip, const std::optional<Rect>& extra) {
  if (!extra) return clip;
  return Rect{std::max(clip.min_x, extra->min_x), std::max(clip.min_y, extra->min_y),
              std::min(clip.max_x, extra->max_x), std::min(clip.max_y, extra->max_y)};
}

std::array<std::uint32_t, 4> scissor_px(const Rect& clip, float ppp, std::uint32_t width, std::uint32_t height) {
  std::uint32_t x0 = std::min(round_px(clip.min_x * ppp), width);
  std::uint32_t y0 = std::min(round_px(clip.min_y * ppp), height);
  std::uint32_t x1 = std::min(std::max(round_px(clip.max_x * ppp), x0), width);
  std::uint32_t y1 = std::min(std::max(round_px(clip.max_y * ppp), y0), height);
  return {x0, y0, x1 - x0, y1 - y0};
}

Renderer::Renderer(TargetFormat output_format, const RendererSettings& settings)
    : dithering_(settings.dithering), predictable_filtering_(settings.predictable_texture_filtering) {
  std::string fragment = "#version 330 core\n";
  if (is_srgb(output_format)) {
    logging::logger("vitrel::renderer")->warn("Detected a linear (sRGBA aware) framebuffer {}. The UI prefers Rgba8Unorm or "
        "Bgra8Unorm",
        format_name(output_format));
    fragment += "#define LINEAR_FRAMEBUFFER 1\n";
  }
  fragment += kFragmentShader;
  program_ = gl_util::link_program(kVertexShader, fragment.c_str(), "ui");
  GLuint block = glGetUniformBlockIndex(program_, "UiUniforms");
  glUniformBlockBinding(program_, block, 0);
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "u_texture"), 0);
  glUseProgram(0);

  glGenBuffers(1, &uniform_buffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer_);
  Uniforms initial{0, 0, dithering_ ? 1u : 0u, predictable_filtering_ ? 1u : 0u};
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Uniforms), &initial, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl_util::label(GL_BUFFER, uniform_buffer_, "ui_uniform_buffer");

  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vertex_buffer_.gl_name);
  glGenBuffers(1, &index_buffer_.gl_name);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_.gl_name);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kInitialVertexCapacity), nullptr, GL_STREAM_DRAW);
  vertex_buffer_.capacity = kInitialVertexCapacity;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_.gl_name);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(kInitialIndexCapacity), nullptr, GL_STREAM_DRAW);
  index_buffer_.capacity = kInitialIndexCapacity;
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kVertexBytes, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kVertexBytes, reinterpret_cast<void*>(8));
  glEnableVertexAttribArray(2);
  glVertexAttribIPointer(2, 1, GL_UNSIGNED_INT, kVertexBytes, reinterpret_cast<void*>(16));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_util::label(GL_BUFFER, vertex_buffer_.gl_name, "ui_vertex_buffer");
  gl_util::label(GL_BUFFER, index_buffer_.gl_name, "ui_index_buffer");
  gl_util::label(GL_VERTEX_ARRAY, vao_, "ui_vertex_layout");
}

Renderer::~Renderer() {
  callback_resources_.clear();
  for (auto& [id, t] : textures_) glDeleteTextures(1, &t.gl_texture);
  for (auto& [opt, s] : samplers_) glDeleteSamplers(1, &s);
  glDeleteBuffers(1, &vertex_buffer_.gl_name);
  glDeleteBuffers(1, &index_buffer_.gl_name);
  glDeleteBuffers(1, &uniform_buffer_);
  glDeleteVertexArrays(1, &vao_);
  glDeleteProgram(program_);
}

std::uint32_t Renderer::sampler_for(const TextureOptions& o) {
  auto it = samplers_.find(o);
  if (it != samplers_.end()) return it->second;
  GLuint s = 0;
  glGenSamplers(1, &s);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, gl_filter(o.magnification));
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, gl_filter(o.minification));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, gl_wrap(o.wrap));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, gl_wrap(o.wrap));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, 32.0f);
  gl_util::label(GL_SAMPLER, s,
                 std::string("ui sampler ") + filter_name(o.magnification) + " " + filter_name(o.minification));
  samplers_.emplace(o, s);
  return s;
}

void Renderer::update_texture(TextureId id, const ImageDelta& delta) {
  if (delta.rgba.size() != std::size_t(delta.width) * delta.height * 4) {
    throw Fatal("Mismatch between texture size and texel count");
  }
  GLuint tex = 0;
  if (delta.pos) {
    auto it = textures_.find(id);
    if (it == textures_.end()) throw Fatal("Tried to update a texture that has not been allocated yet.");
    tex = it->second.gl_texture;
    if (!(it->second.options == delta.options)) {
      it->second.gl_sampler = sampler_for(delta.options);
      it->second.options = delta.options;
    }
  } else {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(delta.width), GLsizei(delta.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    gl_util::label(GL_TEXTURE, tex, "ui_texid_" + id.debug_text());
  }
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  GLint x = delta.pos ? GLint((*delta.pos)[0]) : 0;
  GLint y = delta.pos ? GLint((*delta.pos)[1]) : 0;
  if (delta.width > 0 && delta.height > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, GLsizei(delta.width), GLsizei(delta.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    delta.rgba.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!delta.pos) {
    auto it = textures_.find(id);
    if (it != textures_.end()) glDeleteTextures(1, &it->second.gl_texture);
    textures_[id] = Texture{tex, sampler_for(delta.options), delta.width, delta.height, delta.options};
  }
}

void Renderer::free_texture(TextureId id) {
  auto it = textures_.find(id);
  if (it == textures_.end()) return;
  glDeleteTextures(1, &it->second.gl_texture);
  textures_.erase(it);
}

std::pair<std::uint32_t, std::uint32_t> Renderer::texture_binding(TextureId id) const {
  auto it = textures_.find(id);
  if (it == textures_.end()) return {0, 0};
  return {it->second.gl_texture, it->second.gl_sampler};
}

void Renderer::update_buffers(std::span<const PaintJob> jobs, const ScreenMetrics& screen) {
  Uniforms u{screen.width_points(), screen.height_points(), dithering_ ? 1u : 0u, predictable_filtering_ ? 1u : 0u};
  if (!(u == last_uniforms_)) {
    glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Uniforms), &u);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    last_uniforms_ = u;
    ++uniform_writes_;
  }

  // Meshes of one draw list share its vertices, which go up once.
  std::size_t total_indices = 0;
  std::size_t total_vertices = 0;
  std::vector<std::pair<const ImDrawVert*, std::uint32_t>> lists;  // vertices, count
  std::vector<std::size_t> list_base;
  std::vector<const Callback*> callbacks;
  base_vertex_.assign(jobs.size(), 0);
  std::vector<std::size_t> job_list(jobs.size(), 0);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PaintJob& job = jobs[i];
    if (job.kind == PaintJob::Kind::Mesh) {
      total_indices += job.index_count;
      if (lists.empty() || lists.back().first != job.vertices) {
        list_base.push_back(total_vertices);
        lists.emplace_back(job.vertices, job.vertex_count);
        total_vertices += job.vertex_count;
      }
      base_vertex_[i] = std::int32_t(list_base.back() + job.vertex_offset);
    } else if (job.kind == PaintJob::Kind::Callback) {
      callbacks.push_back(job.callback.get());
    } else if (job.kind == PaintJob::Kind::UnknownCallback) {
      logging::logger("vitrel::renderer")->warn("Unknown paint callback: expected `vitrel::Callback`");
    }
  }

  if (total_indices > 0) {
    index_buffer_.slices.clear();
    std::size_t needed = kIndexBytes * total_indices;
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_.gl_name);
    if (index_buffer_.capacity < needed) {
      index_buffer_.capacity = grown_capacity(index_buffer_.capacity, needed);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index_buffer_.capacity), nullptr, GL_STREAM_DRAW);
    }
    auto* dst = static_cast<std::uint32_t*>(glMapBufferRange(
        GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(needed), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (!dst) {
      throw Fatal(fmt::format("Failed to create staging buffer for index data. Index count: {}. Required index "
                              "buffer size: {}. Actual size {} and capacity: {} (bytes)",
                              total_indices, needed, index_buffer_.capacity, index_buffer_.capacity));
    }
    std::size_t at = 0;
    for (const PaintJob& job : jobs) {
      if (job.kind != PaintJob::Kind::Mesh) continue;
      for (std::uint32_t k = 0; k < job.index_count; ++k) dst[at / kIndexBytes + k] = job.indices[k];
      index_buffer_.slices.emplace_back(at, at + kIndexBytes * job.index_count);
      at += kIndexBytes * job.index_count;
    }
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  if (total_vertices > 0) {
    vertex_buffer_.slices.clear();
    std::size_t needed = kVertexBytes * total_vertices;
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_.gl_name);
    if (vertex_buffer_.capacity < needed) {
      vertex_buffer_.capacity = grown_capacity(vertex_buffer_.capacity, needed);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_buffer_.capacity), nullptr, GL_STREAM_DRAW);
    }
    auto* dst = static_cast<std::uint8_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(needed),
                                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (!dst) {
      throw Fatal(fmt::format("Failed to create staging buffer for vertex data. Vertex count: {}. Required vertex "
                              "buffer size: {}. Actual size {} and capacity: {} (bytes)",
                              total_vertices, needed, vertex_buffer_.capacity, vertex_buffer_.capacity));
    }
    std::size_t at = 0;
    for (auto& [verts, count] : lists) {
      std::memcpy(dst + at, verts, kVertexBytes * count);
      vertex_buffer_.slices.emplace_back(at, at + kVertexBytes * count);
      at += kVertexBytes * count;
    }
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  for (const Callback* cb : callbacks) cb->object().prepare(screen, callback_resources_);
  for (const Callback* cb : callbacks) cb->object().finish_prepare(callback_resources_);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].kind != PaintJob::Kind::Callback) continue;
    jobs[i].callback->object().prepare_composite(screen, *this, jobs.subspan(0, i));
  }
}

void Renderer::reset_state(const ScreenMetrics& screen) const {
  glViewport(0, 0, GLsizei(screen.width_px), GLsizei(screen.height_px));
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glUseProgram(program_);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniform_buffer_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_.gl_name);
  glActiveTexture(GL_TEXTURE0);
}

void Renderer::render_with_clip(std::span<const PaintJob> jobs, const ScreenMetrics& screen,
                                const std::optional<Rect>& extra_clip) const {
  const GLint h = GLint(screen.height_px);
  bool needs_reset = true;
  std::size_t mesh_index = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PaintJob& job = jobs[i];
    if (job.kind == PaintJob::Kind::ResetState) {
      needs_reset = true;
      continue;
    }
    if (job.kind == PaintJob::Kind::UnknownCallback) continue;
    Rect clip = intersect_clip(job.clip, extra_clip);
    if (needs_reset) {
      reset_state(screen);
      needs_reset = false;
    }
    auto sc = scissor_px(clip, screen.pixels_per_point, screen.width_px, screen.height_px);
    if (job.kind == PaintJob::Kind::Mesh) {
      std::size_t this_mesh = mesh_index++;
      if (this_mesh >= index_buffer_.slices.size() || i >= base_vertex_.size()) {
        throw Fatal("You must call .update_buffers() before .render()");
      }
      if (sc[2] == 0 || sc[3] == 0) continue;
      glScissor(GLint(sc[0]), h - GLint(sc[1] + sc[3]), GLsizei(sc[2]), GLsizei(sc[3]));
      auto it = textures_.find(job.texture);
      if (it == textures_.end()) {
        logging::logger("vitrel::renderer")->warn("Missing texture: {}", job.texture.debug_text());
        continue;
      }
      glBindTexture(GL_TEXTURE_2D, it->second.gl_texture);
      glBindSampler(0, it->second.gl_sampler);
      const auto& slice = index_buffer_.slices[this_mesh];
      glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei((slice.second - slice.first) / kIndexBytes), GL_UNSIGNED_INT,
                               reinterpret_cast<void*>(slice.first), base_vertex_[i]);
    } else {
      if (sc[2] == 0 || sc[3] == 0) continue;
      glScissor(GLint(sc[0]), h - GLint(sc[1] + sc[3]), GLsizei(sc[2]), GLsizei(sc[3]));
      CallbackPaintInfo info{job.callback->rect(), clip, screen.pixels_per_point, {screen.width_px, screen.height_px}};
      auto vp = info.viewport_px();
      if (vp[2] >= 1 && vp[3] >= 1) {
        glViewport(vp[0], h - (vp[1] + vp[3]), vp[2], vp[3]);
        job.callback->object().paint(info, callback_resources_);
        needs_reset = true;
      }
    }
  }
  glScissor(0, 0, GLsizei(screen.width_px), GLsizei(screen.height_px));
}

}  // namespace vitrel::renderer
