#include "theme/shadow.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace theme {

namespace {

struct Ring {
  float t;
  float alpha;
};
constexpr Ring kRings[5] = {{0.0f, 1.0f}, {0.18f, 0.82f}, {0.42f, 0.5f}, {0.72f, 0.2f}, {1.0f, 0.0f}};
constexpr int kRingPoints = 32;

bool finite(toolkit::Pos2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool qualifies(const toolkit::RectShape& r) {
  if (!(r.blur_width > 1.25f) || r.fill.a == 0 || r.textured) return false;
  if (r.stroke_width > 0 && r.stroke_color.a != 0) return false;
  if (!finite(r.min) || !finite(r.max)) return false;
  return r.max.x > r.min.x && r.max.y > r.min.y;
}

toolkit::MeshShape ring_mesh(const toolkit::RectShape& r) {
  const float half = std::max(r.blur_width, 0.0f) / 2;
  const float w = r.max.x - r.min.x, h = r.max.y - r.min.y;
  const float inset = std::min(half, std::max(std::min(w, h) / 2 - 0.5f, 0.0f));

  toolkit::MeshShape mesh;
  mesh.vertices.reserve(5 * kRingPoints);
  mesh.indices.reserve(858);
  std::vector<toolkit::Pos2> outline;
  outline.reserve(kRingPoints);
  for (const Ring& ring : kRings) {
    const float z = ring.t * (half + inset) - inset;
    const toolkit::Pos2 mn{r.min.x - z, r.min.y - z}, mx{r.max.x + z, r.max.y + z};
    const float limit = std::max(std::min(mx.x - mn.x, mx.y - mn.y) / 2, 0.0f);
    auto radius = [&](float corner) { return std::clamp(corner + z, 0.0f, limit); };
    const float nw = radius(r.corner_radius.nw), ne = radius(r.corner_radius.ne);
    const float sw = radius(r.corner_radius.sw), se = radius(r.corner_radius.se);
    const float a = std::min(255.0f, std::round(ring.alpha * float(r.fill.a)));
    const Color32 colour = alpha(r.fill, static_cast<std::uint8_t>(a));
    outline.clear();
    add_rounded_rect_quadrant(outline, mx.x - se, mx.y - se, se, 0.0f);
    add_rounded_rect_quadrant(outline, mn.x + sw, mx.y - sw, sw, 1.0f);
    add_rounded_rect_quadrant(outline, mn.x + nw, mn.y + nw, nw, 2.0f);
    add_rounded_rect_quadrant(outline, mx.x - ne, mn.y + ne, ne, 3.0f);
    for (const auto& p : outline) mesh.vertices.push_back({p, {0, 0}, colour});
  }
  for (std::uint32_t k = 2; k < kRingPoints; ++k) {
    mesh.indices.insert(mesh.indices.end(), {0u, k - 1, k});
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t b = kRingPoints * i;
    for (std::uint32_t k = 0; k < kRingPoints; ++k) {
      const std::uint32_t n = (k + 1) % kRingPoints;
      mesh.indices.insert(mesh.indices.end(), {b + k, b + kRingPoints + k, b + n});
      mesh.indices.insert(mesh.indices.end(), {b + n, b + kRingPoints + k, b + kRingPoints + n});
    }
  }
  if (r.angle != 0) {
    const float cx = (r.min.x + r.max.x) / 2, cy = (r.min.y + r.max.y) / 2;
    const float c = std::cos(r.angle), s = std::sin(r.angle);
    for (auto& v : mesh.vertices) {
      const float dx = v.pos.x - cx, dy = v.pos.y - cy;
      v.pos = {cx + dx * c - dy * s, cy + dx * s + dy * c};
    }
  }
  return mesh;
}

// Ring meshes by shape: a shadow is computed once and drawn from the cache
// for as long as it keeps its place, size, radii, blur and colour (the
// position is part of the key, so a cached mesh is the very one a fresh
// computation would give).
struct MeshKey {
  float x0, y0, x1, y1, nw, ne, sw, se, blur, angle;
  Color32 fill;
  bool operator==(const MeshKey&) const = default;
};
struct MeshKeyHash {
  std::size_t operator()(const MeshKey& k) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint32_t v) { h = (h ^ v) * 1099511628211ull; };
    for (float f : {k.x0, k.y0, k.x1, k.y1, k.nw, k.ne, k.sw, k.se, k.blur, k.angle})
      mix(std::bit_cast<std::uint32_t>(f));
    mix(std::bit_cast<std::uint32_t>(k.fill));
    return std::size_t(h);
  }
};
constexpr std::size_t kMeshCacheLimit = 512;

const toolkit::MeshShape& cached_ring_mesh(const toolkit::RectShape& r) {
  static thread_local std::unordered_map<MeshKey, toolkit::MeshShape, MeshKeyHash> cache;
  const MeshKey key{r.min.x, r.min.y, r.max.x, r.max.y, r.corner_radius.nw, r.corner_radius.ne,
                    r.corner_radius.sw, r.corner_radius.se, r.blur_width, r.angle, r.fill};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Shapes that move every frame (an animation) would grow it without end.
  if (cache.size() >= kMeshCacheLimit) cache.clear();
  return cache.emplace(key, ring_mesh(r)).first->second;
}

}  // namespace

void add_rounded_rect_quadrant(std::vector<toolkit::Pos2>& points, float cx, float cy, float r, float q) {
  toolkit::add_quadrant(points, cx, cy, r, q);
}

void rewrite_blurred_rect_shape(toolkit::Shape& shape) {
  if (auto* list = std::get_if<toolkit::ShapeList>(&shape.v)) {
    for (auto& s : *list) rewrite_blurred_rect_shape(s);
    return;
  }
  const auto* rect = std::get_if<toolkit::RectShape>(&shape.v);
  if (!rect || !qualifies(*rect)) return;
  shape.v = cached_ring_mesh(*rect);
}

void SoftShadowPlugin::on_output(toolkit::ShapeList& shapes) {
  for (auto& s : shapes) rewrite_blurred_rect_shape(s);
}

void SoftShadowPlugin::register_with(ImGuiContext* ctx) {
  toolkit::add_plugin(ctx, toolkit::Plugin{debug_name, &SoftShadowPlugin::on_output});
}

namespace {

void paint_window_shadows(ImGuiContext* ctx, ImGuiContextHook*) {
  if (ctx->Viewports.Size == 0) return;
  const ImGuiViewport* vp = ctx->Viewports[0];
  const ImRect screen(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
  for (ImGuiWindow* w : ctx->Windows) {
    if (!w->Active || w->Hidden || !w->DrawList) continue;
    if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoBackground)) continue;
    if (w->Rect().Contains(screen)) continue;
    const float radius = (w->Flags & ImGuiWindowFlags_Popup) ? ctx->Style.PopupRounding : ctx->Style.WindowRounding;
    const ImVec2 max(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
    toolkit::paint_below(w->DrawList, {toolkit::Shape{window_shadow({w->Pos.x, w->Pos.y}, {max.x, max.y}, radius)}});
  }
}

}  // namespace

void install_window_shadows(ImGuiContext* ctx) {
  const toolkit::Id id = toolkit::make_id("wendrix-window-shadows");
  if (toolkit::temp_get<bool>(ctx, id)) return;
  toolkit::temp_insert(ctx, id, true);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_RenderPost;
  hook.Callback = paint_window_shadows;
  ImGui::AddContextHook(ctx, &hook);
}

toolkit::RectShape window_shadow(toolkit::Pos2 min, toolkit::Pos2 max, float corner_radius) {
  toolkit::RectShape r;
  r.min = {min.x, min.y + 18.0f};
  r.max = {max.x, max.y + 18.0f};
  r.corner_radius = toolkit::CornerRadius::same(corner_radius);
  r.fill = Color32{0, 0, 0, 128};
  r.blur_width = 38.0f;
  return r;
}

}  // namespace theme
