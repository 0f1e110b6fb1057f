#include "graph/graph_canvas.hpp"

namespace graph_canvas {

namespace {

toolkit::Id clip_id(toolkit::Id layer) { return toolkit::make_id("graph-canvas-layer-clip", layer); }

}  // namespace

std::optional<ClipRect> layer_clip(ImGuiContext* ctx, toolkit::Id layer) {
  if (const ClipRect* c = toolkit::temp_get<ClipRect>(ctx, clip_id(layer))) return *c;
  return std::nullopt;
}

void set_layer_clip(ImGuiContext* ctx, toolkit::Id layer, std::optional<ClipRect> clip) {
  if (clip) toolkit::temp_insert(ctx, clip_id(layer), *clip);
  else toolkit::temp_slot(ctx, clip_id(layer))->reset();
}

}  // namespace graph_canvas
