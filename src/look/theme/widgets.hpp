#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "theme/active.hpp"

// Themed widgets shared by dialogs and prompts.
namespace theme {

// The accent-filled button of a prompt's default choice; true when clicked.
// A zero size fits the label.
bool primary_button_owned(const std::string& label, float width = 0, float height = 0);

// A frame drawn around caller content: fill, outline and inner margins.
struct PlaneFrame {
  Color32 fill;
  Color32 stroke;
  float stroke_width = 1;
  float margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float corner_radius = 0;

  // Draws the content inside the margins across the available width, the
  // fill below it and the outline around it.
  void show(const std::function<void()>& content) const;
};

// The active palette's background gradient over a rectangle, at an opacity.
void paint_background_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, float opacity);

// The bevel edge around a shown dialog's rectangle.
void paint_modal_finish(ImDrawList* painter, ImVec2 min, ImVec2 max);

// The well around notices, error blocks and choices inside a dialog.
PlaneFrame inset_frame();

}  // namespace theme
