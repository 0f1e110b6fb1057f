#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include "theme/active.hpp"

struct ImGuiContext;
struct ImDrawList;
class ImDrawListSplitter;

// What the GUI toolkit lacks and every themed painter needs, kept per toolkit
// context and dropped when the context ends: typed per-id temporary memory,
// the boolean animation, repaint requests, key consumption, the pass number,
// painter slots, our own shape records with their output stage and plug-ins.
// Repaint requests reach the window through a hook it installs.
namespace toolkit {

using Id = std::uint32_t;
// An id made from a text (and an optional element id), stable across frames.
Id make_id(std::string_view text, std::uint64_t salt = 0);

// ---- temporary memory ----------------------------------------------------

// The value of type T stored under the id, or nothing (a value of another
// type under the same id counts as nothing).
template <class T>
T* temp_get(ImGuiContext* ctx, Id id);
template <class T>
void temp_insert(ImGuiContext* ctx, Id id, T value);
std::any* temp_slot(ImGuiContext* ctx, Id id);  // creates an empty slot

template <class T>
T* temp_get(ImGuiContext* ctx, Id id) {
  return std::any_cast<T>(temp_slot(ctx, id));
}
template <class T>
void temp_insert(ImGuiContext* ctx, Id id, T value) {
  *temp_slot(ctx, id) = std::move(value);
}

// ---- time, passes and repaints ------------------------------------------

// The toolkit's input time in seconds.
double input_time(const ImGuiContext* ctx);
// Passes begun in this context so far.
std::uint64_t pass_number(const ImGuiContext* ctx);
// Asks for another frame after the delay; the window sleeps when nothing asks.
// The place of the call goes with the request (the window's frame counter
// names it).
void request_repaint_after(ImGuiContext* ctx, double seconds,
                           std::source_location where = std::source_location::current());
// The window's receiver of those requests, installed once per context.
void set_repaint_hook(ImGuiContext* ctx, std::function<void(double seconds)> hook);
void set_repaint_hook(ImGuiContext* ctx, std::function<void(double seconds, std::source_location where)> hook);
// 0..1 towards `value` over `seconds`; the first call starts at the target.
float animate_bool(ImGuiContext* ctx, Id id, bool value, float seconds,
                   std::source_location where = std::source_location::current());

// ---- keys ----------------------------------------------------------------

// True once per frame for a key (toolkit key index) pressed this frame and
// not consumed yet; it is then consumed, and later widgets of the frame do
// not see the press.
bool consume_key(ImGuiContext* ctx, int key_index);

// A one-line text field over a string that grows as the user types;
// `flags` are the toolkit's input-text flags. Returns what the toolkit's
// field returns (with "Enter returns true": Enter was pressed).
bool text_field(const char* id, const char* hint, std::string& text, int flags = 0);

// The toolkit's draw lists take straight alpha: a premultiplied colour as
// the packed value they draw with.
std::uint32_t im_color(theme::Color32 c);

// ---- shapes ----------------------------------------------------------------

struct Pos2 {
  float x = 0, y = 0;
  friend bool operator==(const Pos2&, const Pos2&) = default;
};

struct CornerRadius {
  float nw = 0, ne = 0, sw = 0, se = 0;
  static CornerRadius same(float r) { return {r, r, r, r}; }
  friend bool operator==(const CornerRadius&, const CornerRadius&) = default;
};

// A rectangle with per-corner radii; a blur width makes it a soft shape
// (shadows); colours are premultiplied.
struct RectShape {
  Pos2 min, max;
  CornerRadius corner_radius;
  theme::Color32 fill;
  float stroke_width = 0;
  theme::Color32 stroke_color;
  float blur_width = 0;
  bool textured = false;
  float angle = 0;  // radians, about the centre
};

// Eight points of a quarter circle: centre + r (cos, sin) of (q + k/8) x 90
// degrees, k = 0..7 (y grows downwards).
void add_quadrant(std::vector<Pos2>& points, float cx, float cy, float r, float q);

struct MeshVertex {
  Pos2 pos;
  Pos2 uv;  // (0, 0): untextured
  theme::Color32 color;
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};

struct MeshShape {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};

struct Shape;
using ShapeList = std::vector<Shape>;
struct Shape {
  std::variant<RectShape, MeshShape, ShapeList> v;
};

// A named plug-in whose output hook sees the shapes before they are drawn.
struct Plugin {
  std::string name;
  std::function<void(ShapeList&)> on_output;
};
// Registering a name twice keeps the first.
void add_plugin(ImGuiContext* ctx, Plugin plugin);
bool has_plugin(const ImGuiContext* ctx, std::string_view name);

// Runs the context's plug-ins over the shapes and draws them into the layer.
void paint(ImDrawList* layer, ShapeList shapes);
// Draws without the plug-ins.
void tessellate(ImDrawList* layer, const Shape& shape);
// Runs the context's plug-ins over the shapes and draws the result under
// everything already in the layer (for shapes that must sit below a window
// drawn earlier in the frame). Call after the frame's draw data is made.
void paint_below(ImDrawList* layer, ShapeList shapes);

// ---- painter slots ---------------------------------------------------------

// A place in a layer, reserved before later drawing and filled afterwards;
// what is filled in draws below what was drawn after the reservation. Fill
// or drop it before the layer ends, in nesting order.
class PaintSlot {
 public:
  explicit PaintSlot(ImDrawList* layer);
  ~PaintSlot();
  PaintSlot(const PaintSlot&) = delete;
  PaintSlot& operator=(const PaintSlot&) = delete;
  void fill(const std::function<void(ImDrawList*)>& draw);

 private:
  void close();
  ImDrawList* layer_;
  std::unique_ptr<ImDrawListSplitter> splitter_;
};

// ---- windows ---------------------------------------------------------------

// A context that draws a secondary window (not the main window's root
// viewport) is marked once by the window that owns it.
void mark_secondary_window(ImGuiContext* ctx);
bool drawing_root_viewport(const ImGuiContext* ctx);

// ---- region tags -----------------------------------------------------------

// A named value that a container puts on everything built inside it; the
// nearest enclosing tag of a name wins.
struct RegionTag {
  std::string name;
  std::any value;
};

// Puts the tag on what is built while the scope lives.
class TagScope {
 public:
  TagScope(ImGuiContext* ctx, RegionTag tag);
  ~TagScope();
  TagScope(const TagScope&) = delete;
  TagScope& operator=(const TagScope&) = delete;

 private:
  ImGuiContext* ctx_;
};

// The value of the nearest enclosing tag of that name, or nothing.
const std::any* nearest_tag(const ImGuiContext* ctx, std::string_view name);

}  // namespace toolkit
