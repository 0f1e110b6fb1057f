#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

struct ImDrawData;
struct ImDrawList;
struct ImDrawVert;

// Our OpenGL 3.3 renderer of the toolkit's draw data. Besides meshes it runs
// paint callbacks in four steps: prepare, finish_prepare and prepare_composite
// before the frame's main pass (in paint order), then paint inside it. The
// composite step gets the renderer and the paint jobs in front of it, so an
// effect can draw the UI below it again into a target of its own.
namespace vitrel::renderer {

// A broken caller contract (the renderer cannot go on). Carries where it was
// raised so that the start-up can tell renderer failures from others.
class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& what, std::source_location where = std::source_location::current())
      : std::runtime_error(what), file_(where.file_name()) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

struct ScreenMetrics {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float pixels_per_point = 1.0f;
  float width_points() const { return float(width_px) / pixels_per_point; }
  float height_points() const { return float(height_px) / pixels_per_point; }
};

struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const Rect&) const = default;
};

enum class TargetFormat { Rgba8Unorm, Bgra8Unorm, Rgba8UnormSrgb, Bgra8UnormSrgb };
bool is_srgb(TargetFormat f);
const char* format_name(TargetFormat f);

enum class Filter { Nearest, Linear };
enum class Wrap { ClampToEdge, Repeat, MirroredRepeat };

struct TextureOptions {
  Filter magnification = Filter::Linear;
  Filter minification = Filter::Linear;
  Wrap wrap = Wrap::ClampToEdge;
  std::optional<Filter> mipmap;
  bool operator==(const TextureOptions&) const = default;
  auto operator<=>(const TextureOptions&) const = default;
};

// Managed textures belong to the toolkit (the font atlas is Managed 0);
// user textures are loaded by UI code.
struct TextureId {
  enum class Kind : std::uint8_t { Managed, User } kind = Kind::Managed;
  std::uint64_t number = 0;
  bool operator==(const TextureId&) const = default;
  std::string debug_text() const;  // "Managed(0)", "User(3)"
};
struct TextureIdHash {
  std::size_t operator()(const TextureId& t) const noexcept {
    return std::hash<std::uint64_t>()((t.number << 1) | std::uint64_t(t.kind));
  }
};
// The toolkit's texture handle carries our identifier.
void* to_im_texture(TextureId id);
TextureId from_im_texture(void* tex);

struct ImageDelta {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::array<std::uint32_t, 2>> pos;  // partial update at this corner
  TextureOptions options;
};

struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;
};

// Per-type GPU state of the paint-callback types, one value per type.
class CallbackResources {
 public:
  template <class T>
  T* get() {
    auto it = map_.find(typeid(T));
    return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  const T* get() const {
    auto it = map_.find(typeid(T));
    return it == map_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  template <class T>
  T& insert(std::shared_ptr<T> value) {
    T& ref = *value;
    map_[typeid(T)] = std::move(value);
    return ref;
  }
  void clear() { map_.clear(); }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

class Callback;
class Renderer;

// One clipped primitive of the frame, in paint order.
struct PaintJob {
  enum class Kind { Mesh, Callback, UnknownCallback, ResetState };
  Kind kind = Kind::Mesh;
  Rect clip;
  // Mesh: the draw list's vertices (shared by its meshes) and this mesh's indices.
  const ImDrawVert* vertices = nullptr;
  std::uint32_t vertex_count = 0;
  std::uint32_t vertex_offset = 0;
  const std::uint16_t* indices = nullptr;
  std::uint32_t index_count = 0;
  TextureId texture;
  // Callback
  std::shared_ptr<Callback> callback;
};

struct CallbackPaintInfo {
  Rect viewport;  // the callback's rectangle in points
  Rect clip;      // the job's clip (with the extra clip applied), points
  float pixels_per_point = 1.0f;
  std::array<std::uint32_t, 2> screen_size_px{0, 0};
  // The viewport in whole pixels, inside the screen: x, y (top-left origin), w, h.
  std::array<std::int32_t, 4> viewport_px() const;
};

// The paint-callback interface of every GPU effect. GL runs each call at
// once, so the steps record nothing for later submission.
class CallbackTrait {
 public:
  virtual ~CallbackTrait() = default;
  virtual void prepare(const ScreenMetrics& screen, CallbackResources& resources) = 0;
  virtual void finish_prepare(CallbackResources& resources) {}
  virtual void prepare_composite(const ScreenMetrics& screen, const Renderer& renderer,
                                 std::span<const PaintJob> preceding) {}
  virtual void paint(const CallbackPaintInfo& info, const CallbackResources& resources) = 0;
};

// The paint-callback shape: a rectangle and the shared callback.
struct PaintCallbackShape {
  Rect rect;
  std::shared_ptr<Callback> callback;
};

class Callback {
 public:
  static PaintCallbackShape new_paint_callback(Rect rect, std::unique_ptr<CallbackTrait> object);
  CallbackTrait& object() const { return *object_; }
  const Rect& rect() const { return rect_; }

 private:
  Callback(Rect rect, std::unique_ptr<CallbackTrait> object) : rect_(rect), object_(std::move(object)) {}
  Rect rect_;
  std::unique_ptr<CallbackTrait> object_;
};

// Adds a paint-callback shape to a toolkit layer. The shape stays alive until
// the toolkit starts its next frame.
void add_paint_callback(ImDrawList* layer, const PaintCallbackShape& shape);

// Reads the toolkit's draw data into paint jobs (in paint order, clip
// rectangles relative to the display's top-left corner).
std::vector<PaintJob> paint_jobs_from(const ImDrawData* data);

struct RendererSettings {
  std::uint32_t msaa_samples = 1;
  bool depth_stencil = false;
  bool dithering = true;
  bool predictable_texture_filtering = false;
};

// A GPU buffer that only grows; one byte range per mesh of the frame.
struct SlicedBuffer {
  std::uint32_t gl_name = 0;
  std::size_t capacity = 0;
  std::vector<std::pair<std::size_t, std::size_t>> slices;
};
// Capacity after a frame that needs `needed` bytes.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed);

// Scissor rectangle in pixels (x0, y0 from the top-left, width, height).
std::array<std::uint32_t, 4> scissor_px(const Rect& clip_points, float pixels_per_point,
                                        std::uint32_t width_px, std::uint32_t height_px);
// Clip intersected with an optional extra clip.
Rect intersect_clip(const Rect& clip, const std::optional<Rect>& extra);

// The 16-byte uniform block.
struct Uniforms {
  float screen_width_points = 0;
  float screen_height_points = 0;
  std::uint32_t dithering = 0;
  std::uint32_t predictable_filtering = 0;
  bool operator==(const Uniforms&) const = default;
};
static_assert(sizeof(Uniforms) == 16);

class Renderer {
 public:
  // Needs a current GL 3.3 core context.
  Renderer(TargetFormat output_format, const RendererSettings& settings);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void update_texture(TextureId id, const ImageDelta& delta);
  void free_texture(TextureId id);
  bool has_texture(TextureId id) const { return textures_.count(id) != 0; }
  // Runs the prepare steps of the frame's callbacks and uploads vertices and
  // indices. Leaves the GL state as the renderer needs it only for itself.
  void update_buffers(std::span<const PaintJob> jobs, const ScreenMetrics& screen);
  // Draws the jobs into the bound framebuffer. The jobs must be those given
  // to the last update_buffers, or a leading part of them.
  void render_with_clip(std::span<const PaintJob> jobs, const ScreenMetrics& screen,
                        const std::optional<Rect>& extra_clip) const;

  CallbackResources& callback_resources() { return callback_resources_; }
  const SlicedBuffer& index_buffer() const { return index_buffer_; }
  const SlicedBuffer& vertex_buffer() const { return vertex_buffer_; }
  std::size_t uniform_writes() const { return uniform_writes_; }
  std::size_t sampler_count() const { return samplers_.size(); }
  // GL names of a registered texture and its sampler (0 when unknown).
  std::pair<std::uint32_t, std::uint32_t> texture_binding(TextureId id) const;

 private:
  struct Texture {
    std::uint32_t gl_texture = 0;
    std::uint32_t gl_sampler = 0;  // the "bind group": texture + shared sampler
    std::uint32_t width = 0, height = 0;
    TextureOptions options;
  };
  std::uint32_t sampler_for(const TextureOptions& options);
  void reset_state(const ScreenMetrics& screen) const;

  std::uint32_t program_ = 0;
  std::uint32_t vao_ = 0;
  std::uint32_t uniform_buffer_ = 0;
  SlicedBuffer index_buffer_;
  SlicedBuffer vertex_buffer_;
  // Per job index: base vertex of its mesh (after update_buffers).
  std::vector<std::int32_t> base_vertex_;
  Uniforms last_uniforms_{};
  std::size_t uniform_writes_ = 0;
  bool dithering_ = true;
  bool predictable_filtering_ = false;
  std::unordered_map<TextureId, Texture, TextureIdHash> textures_;
  std::map<TextureOptions, std::uint32_t> samplers_;
  CallbackResources callback_resources_;
};

}  // namespace vitrel::renderer

namespace vitrel {
using renderer::Callback;
using renderer::CallbackTrait;
using renderer::Renderer;
}  // namespace vitrel
