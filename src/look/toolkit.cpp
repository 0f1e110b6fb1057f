#include "toolkit.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace toolkit {

namespace {

struct ContextState {
  std::unordered_map<Id, std::any> temp;
  std::function<void(double, std::source_location)> repaint;
  std::vector<Plugin> plugins;
  bool secondary_window = false;
  std::unordered_set<int> consumed_keys;
  int consumed_frame = -1;
  std::vector<RegionTag> tags;  // innermost last
};

struct Registry {
  std::mutex mu;
  std::unordered_map<const ImGuiContext*, std::unique_ptr<ContextState>> states;
};

Registry& registry() {
  static Registry r;
  return r;
}

void on_shutdown(ImGuiContext* ctx, ImGuiContextHook*) {
  std::unique_ptr<ContextState> gone;
  {
    std::lock_guard lock(registry().mu);
    auto it = registry().states.find(ctx);
    if (it == registry().states.end()) return;
    gone = std::move(it->second);
    registry().states.erase(it);
  }
  // Stored values are destroyed here, outside the lock.
}

// The state of a context, made (with its shutdown hook) on first use. Only
// the UI thread of a context touches its state.
ContextState& state(const ImGuiContext* ctx) {
  std::lock_guard lock(registry().mu);
  auto& slot = registry().states[ctx];
  if (!slot) {
    slot = std::make_unique<ContextState>();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = on_shutdown;
    ImGui::AddContextHook(const_cast<ImGuiContext*>(ctx), &hook);
  }
  return *slot;
}

// Outline of a rectangle with per-corner radii, clockwise from the right side.
void rounded_outline(std::vector<ImVec2>& out, Pos2 min, Pos2 max, CornerRadius r) {
  const float limit = std::max(std::min(max.x - min.x, max.y - min.y) / 2, 0.0f);
  auto c = [limit](float v) { return std::clamp(v, 0.0f, limit); };
  r = {c(r.nw), c(r.ne), c(r.sw), c(r.se)};
  std::vector<Pos2> pts;
  pts.reserve(32);
  add_quadrant(pts, max.x - r.se, max.y - r.se, r.se, 0);
  add_quadrant(pts, min.x + r.sw, max.y - r.sw, r.sw, 1);
  add_quadrant(pts, min.x + r.nw, min.y + r.nw, r.nw, 2);
  add_quadrant(pts, max.x - r.ne, min.y + r.ne, r.ne, 3);
  for (const auto& p : pts) out.push_back(ImVec2(p.x, p.y));
}

}  // namespace

std::uint32_t im_color(theme::Color32 c) {
  // The renderer takes straight alpha.
  if (c.a == 0) return 0;
  auto un = [a = c.a](std::uint8_t v) {
    return static_cast<unsigned>(std::min(255.0f, std::round(float(v) * 255.0f / float(a))));
  };
  return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

void add_quadrant(std::vector<Pos2>& points, float cx, float cy, float r, float q) {
  for (int k = 0; k < 8; ++k) {
    const float theta = (q + float(k) / 8.0f) * float(M_PI) / 2.0f;
    points.push_back({cx + r * std::cos(theta), cy + r * std::sin(theta)});
  }
}

Id make_id(std::string_view text, std::uint64_t salt) {
  // FNV-1a over the text and the salt's bytes.
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ std::uint8_t(c)) * 16777619u;
  for (int i = 0; i < 8; ++i) h = (h ^ std::uint8_t(salt >> (8 * i))) * 16777619u;
  return h;
}

std::any* temp_slot(ImGuiContext* ctx, Id id) { return &state(ctx).temp[id]; }

double input_time(const ImGuiContext* ctx) { return ctx ? ctx->Time : 0.0; }

std::uint64_t pass_number(const ImGuiContext* ctx) { return ctx ? std::uint64_t(std::max(ctx->FrameCount, 0)) : 0; }

void request_repaint_after(ImGuiContext* ctx, double seconds, std::source_location where) {
  auto& s = state(ctx);
  if (s.repaint) s.repaint(std::max(seconds, 0.0), where);
}

void set_repaint_hook(ImGuiContext* ctx, std::function<void(double)> hook) {
  if (!hook) {
    state(ctx).repaint = nullptr;
    return;
  }
  state(ctx).repaint = [hook = std::move(hook)](double seconds, std::source_location) { hook(seconds); };
}

void set_repaint_hook(ImGuiContext* ctx, std::function<void(double, std::source_location)> hook) {
  state(ctx).repaint = std::move(hook);
}

float animate_bool(ImGuiContext* ctx, Id id, bool value, float seconds, std::source_location where) {
  struct Anim {
    float value;
    double last_time;
  };
  const float target = value ? 1.0f : 0.0f;
  const double now = input_time(ctx);
  Anim* a = temp_get<Anim>(ctx, id);
  if (!a) {
    temp_insert(ctx, id, Anim{target, now});
    return target;
  }
  const float dt = float(std::max(now - a->last_time, 0.0));
  a->last_time = now;
  if (!(seconds > 0)) {
    a->value = target;
  } else {
    const float step = dt / seconds;
    a->value = a->value < target ? std::min(a->value + step, target) : std::max(a->value - step, target);
  }
  if (a->value != target) request_repaint_after(ctx, 0.0, where);
  return a->value;
}

bool consume_key(ImGuiContext* ctx, int key_index) {
  if (!ctx || key_index < 0 || key_index >= int(IM_ARRAYSIZE(ctx->IO.KeysDownDuration))) return false;
  auto& s = state(ctx);
  if (s.consumed_frame != ctx->FrameCount) {
    s.consumed_frame = ctx->FrameCount;
    s.consumed_keys.clear();
  }
  if (s.consumed_keys.count(key_index) || ctx->IO.KeysDownDuration[key_index] != 0.0f) return false;
  s.consumed_keys.insert(key_index);
  // Held rather than just pressed: later widgets see no press this frame and
  // the next frame does not take it for a new one.
  ctx->IO.KeysDownDuration[key_index] = 1e-6f;
  return true;
}

void add_plugin(ImGuiContext* ctx, Plugin plugin) {
  auto& s = state(ctx);
  for (const auto& p : s.plugins) {
    if (p.name == plugin.name) return;
  }
  s.plugins.push_back(std::move(plugin));
}

bool has_plugin(const ImGuiContext* ctx, std::string_view name) {
  const auto& s = state(ctx);
  return std::any_of(s.plugins.begin(), s.plugins.end(), [name](const Plugin& p) { return p.name == name; });
}

namespace {

void run_plugins(ShapeList& shapes) {
  if (ImGuiContext* ctx = ImGui::GetCurrentContext()) {
    for (const auto& p : state(ctx).plugins) {
      if (p.on_output) p.on_output(shapes);
    }
  }
}

}  // namespace

void paint(ImDrawList* layer, ShapeList shapes) {
  run_plugins(shapes);
  for (const auto& s : shapes) tessellate(layer, s);
}

void paint_below(ImDrawList* layer, ShapeList shapes) {
  if (!layer || layer->CmdBuffer.Size == 0) return;
  run_plugins(shapes);
  // Tessellate into a scratch list that shares the layer's settings, then
  // move its vertices, indices and commands in front of the layer's own.
  ImDrawList scratch(layer->_Data);
  scratch._ResetForNewFrame();
  scratch.Flags = layer->Flags;
  scratch.PushClipRect(ImVec2(-8192, -8192), ImVec2(8192, 8192));
  scratch.PushTextureID(ImGui::GetIO().Fonts->TexID);
  for (const auto& s : shapes) tessellate(&scratch, s);
  const int nv = scratch.VtxBuffer.Size, ni = scratch.IdxBuffer.Size;
  if (nv == 0 || ni == 0) return;
  ImVector<ImDrawVert> vtx;
  vtx.resize(nv + layer->VtxBuffer.Size);
  std::memcpy(vtx.Data, scratch.VtxBuffer.Data, sizeof(ImDrawVert) * std::size_t(nv));
  std::memcpy(vtx.Data + nv, layer->VtxBuffer.Data, sizeof(ImDrawVert) * std::size_t(layer->VtxBuffer.Size));
  ImVector<ImDrawIdx> idx;
  idx.resize(ni + layer->IdxBuffer.Size);
  std::memcpy(idx.Data, scratch.IdxBuffer.Data, sizeof(ImDrawIdx) * std::size_t(ni));
  std::memcpy(idx.Data + ni, layer->IdxBuffer.Data, sizeof(ImDrawIdx) * std::size_t(layer->IdxBuffer.Size));
  ImVector<ImDrawCmd> cmds;
  for (const ImDrawCmd& c : scratch.CmdBuffer) {
    if (c.ElemCount > 0 && c.UserCallback == nullptr) cmds.push_back(c);
  }
  for (ImDrawCmd c : layer->CmdBuffer) {
    c.VtxOffset += unsigned(nv);
    c.IdxOffset += unsigned(ni);
    cmds.push_back(c);
  }
  layer->VtxBuffer.swap(vtx);
  layer->IdxBuffer.swap(idx);
  layer->CmdBuffer.swap(cmds);
  if (ImDrawData* data = ImGui::GetDrawData(); data && data->Valid) {
    data->TotalVtxCount += nv;
    data->TotalIdxCount += ni;
  }
}

void tessellate(ImDrawList* layer, const Shape& shape) {
  if (const auto* list = std::get_if<ShapeList>(&shape.v)) {
    for (const auto& s : *list) tessellate(layer, s);
  } else if (const auto* mesh = std::get_if<MeshShape>(&shape.v)) {
    if (mesh->vertices.empty() || mesh->indices.empty() || mesh->vertices.size() > 0xFFFF) return;
    const ImVec2 white = ImGui::GetCurrentContext() ? ImGui::GetFontTexUvWhitePixel() : ImVec2(0, 0);
    layer->PrimReserve(int(mesh->indices.size()), int(mesh->vertices.size()));
    const unsigned base = layer->_VtxCurrentIdx;
    for (std::uint32_t i : mesh->indices) {
      layer->PrimWriteIdx(ImDrawIdx(base + (i < mesh->vertices.size() ? i : 0)));
    }
    for (const auto& v : mesh->vertices) {
      const bool plain = v.uv.x == 0 && v.uv.y == 0;
      layer->PrimWriteVtx(ImVec2(v.pos.x, v.pos.y), plain ? white : ImVec2(v.uv.x, v.uv.y), im_color(v.color));
    }
  } else if (const auto* r = std::get_if<RectShape>(&shape.v)) {
    std::vector<ImVec2> outline;
    rounded_outline(outline, r->min, r->max, r->corner_radius);
    if (r->angle != 0) {
      const float cx = (r->min.x + r->max.x) / 2, cy = (r->min.y + r->max.y) / 2;
      const float c = std::cos(r->angle), s = std::sin(r->angle);
      for (auto& p : outline) {
        const float dx = p.x - cx, dy = p.y - cy;
        p = ImVec2(cx + dx * c - dy * s, cy + dx * s + dy * c);
      }
    }
    if (r->fill.a != 0) layer->AddConvexPolyFilled(outline.data(), int(outline.size()), im_color(r->fill));
    if (r->stroke_width > 0 && r->stroke_color.a != 0) {
      layer->AddPolyline(outline.data(), int(outline.size()), im_color(r->stroke_color), ImDrawFlags_Closed,
                         r->stroke_width);
    }
  }
}

PaintSlot::PaintSlot(ImDrawList* layer) : layer_(layer), splitter_(std::make_unique<ImDrawListSplitter>()) {
  splitter_->Split(layer_, 2);
  splitter_->SetCurrentChannel(layer_, 1);
}

PaintSlot::~PaintSlot() { close(); }

void PaintSlot::fill(const std::function<void(ImDrawList*)>& draw) {
  if (!splitter_) return;
  splitter_->SetCurrentChannel(layer_, 0);
  draw(layer_);
  splitter_->SetCurrentChannel(layer_, 1);
  close();
}

void PaintSlot::close() {
  if (!splitter_) return;
  splitter_->Merge(layer_);
  splitter_.reset();
}

void mark_secondary_window(ImGuiContext* ctx) {
  if (ctx) state(ctx).secondary_window = true;
}

bool drawing_root_viewport(const ImGuiContext* ctx) { return !ctx || !state(ctx).secondary_window; }

// ---- region tags -----------------------------------------------------------

TagScope::TagScope(ImGuiContext* ctx, RegionTag tag) : ctx_(ctx) {
  if (ctx_) state(ctx_).tags.push_back(std::move(tag));
}

TagScope::~TagScope() {
  if (!ctx_) return;
  auto& tags = state(ctx_).tags;
  if (!tags.empty()) tags.pop_back();
}

const std::any* nearest_tag(const ImGuiContext* ctx, std::string_view name) {
  if (!ctx) return nullptr;
  const auto& tags = state(ctx).tags;
  for (auto it = tags.rbegin(); it != tags.rend(); ++it)
    if (it->name == name) return &it->value;
  return nullptr;
}

namespace {
int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}
}  // namespace

bool text_field(const char* id, const char* hint, std::string& text, int flags) {
  return ImGui::InputTextWithHint(id, hint ? hint : "", text.data(), text.capacity() + 1,
                                  flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

}  // namespace toolkit
