#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "theme/widgets.hpp"

// Themed pieces of the main window's chrome: the sidebar and title-bar
// frames, the toolbar's icon buttons, status dots, edge tabs and the app
// background.
namespace theme {

// The sidebar's frame (its margins count in the row's size arithmetic).
PlaneFrame sidebar_frame();
// The workspace title bar's frame.
PlaneFrame workspace_titlebar_frame();

// The bevel highlight along the top edge of a rounded rectangle: a 1 px
// line in the palette's text colour at the alpha, running down the sides to
// the depth.
void paint_bevel_edge(ImDrawList* painter, ImVec2 min, ImVec2 max, std::uint8_t alpha, float depth, float radius);
// Its open polyline (empty when nothing is painted).
std::vector<ImVec2> bevel_edge_points(ImVec2 min, ImVec2 max, float depth, float radius);

// A small filled dot at the cursor, its alpha breathing while `pulsing`.
void status_dot(Color32 colour, bool pulsing);

// A 28 x 28 toolbar button with the vector glyph of `icon_kind` (5 engine
// logins, 6 settings, 7 usage, 8 plugins, 18 Prompt Master, 9 schedules, 19
// shared browser); `label` is its accessible name. True when clicked.
bool toolbar_action_button_labeled(int icon_kind, bool selected, const char* label);

struct EdgeTabResponse {
  bool clicked = false;
  bool hovered = false;
};
// A small tab on an edge with a chevron pointing along `direction` (+1
// right, -1 left), centred on `centre`; not part of the window's layout.
EdgeTabResponse edge_tab(const char* id, const char* hover_text, ImVec2 centre, ImVec2 size, int direction);
// The tab that shows or hides the workspace title bar.
EdgeTabResponse workspace_titlebar_edge_tab(ImVec2 centre, bool shown);

// The window background over an area: the palette's gradient.
void paint_app_background(ImDrawList* painter, ImVec2 min, ImVec2 max);

}  // namespace theme
