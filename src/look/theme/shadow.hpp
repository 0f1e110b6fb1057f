#pragma once

#include <vector>

#include "toolkit.hpp"

struct ImGuiContext;

// Soft shadows: every blurred rectangle shape becomes a mesh of five rounded
// rings whose alpha falls from the fill's at the core to zero at the edge.
namespace theme {

// The plug-in that rewrites the shapes of each painted batch.
struct SoftShadowPlugin {
  static constexpr const char* debug_name = "wendrix-soft-shadow";
  static void on_output(toolkit::ShapeList& shapes);
  // Adds it to the context; again: no effect.
  static void register_with(ImGuiContext* ctx);
};

// Leaves the shape alone or replaces a qualifying blurred rectangle by its
// ring mesh; lists are walked in place.
void rewrite_blurred_rect_shape(toolkit::Shape& shape);

// Eight points of a quarter circle: centre + r (cos, sin) of (q + k/8) x 90
// degrees, k = 0..7 (y grows downwards).
void add_rounded_rect_quadrant(std::vector<toolkit::Pos2>& points, float cx, float cy, float r, float q);

// The shadow of windows and popups: the rectangle moved down 18 points,
// blur 38, black at alpha 128, with the window's corner radius.
toolkit::RectShape window_shadow(toolkit::Pos2 min, toolkit::Pos2 max, float corner_radius);

// Draws the window shadow under every floating window and popup of each
// frame of the context (not under windows that cover the whole viewport).
// Again: no effect.
void install_window_shadows(ImGuiContext* ctx);

}  // namespace theme
