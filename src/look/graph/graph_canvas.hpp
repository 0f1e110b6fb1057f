#pragma once

#include <optional>

#include "toolkit.hpp"

struct ImGuiContext;

// The team graph's canvas as other painters see it: a clip rectangle the
// canvas records for each toolkit layer it paints on, so that effects drawn
// on that layer (border rings) stay inside the canvas.
namespace graph_canvas {

struct ClipRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// The clip recorded for the layer, or nothing for layers that are not graph
// canvas layers.
std::optional<ClipRect> layer_clip(ImGuiContext* ctx, toolkit::Id layer);
// Records (or, with nothing, forgets) the layer's clip.
void set_layer_clip(ImGuiContext* ctx, toolkit::Id layer, std::optional<ClipRect> clip);

}  // namespace graph_canvas
