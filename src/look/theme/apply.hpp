#pragma once

#include "theme/active.hpp"

struct ImGuiContext;
struct ImGuiStyle;

// The active theme as the GUI toolkit's look: fonts, the soft-shadow plug-in
// and one style of colours, spacing and scroll bars.
namespace theme {

// One widget state's colours.
struct WidgetVisuals {
  Color32 bg_fill;
  Color32 weak_bg_fill;
  Color32 bg_stroke;  // 1 px
  Color32 fg_stroke;  // 1 px
  float corner_radius = 4;
  float expansion = 0;
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

// The visuals derived from a theme, premultiplied colours.
struct Visuals {
  Color32 override_text;
  Color32 weak_text;
  Color32 text_edit_bg;
  Color32 extreme_bg;
  Color32 faint_bg;
  Color32 code_bg;
  Color32 warn_fg;
  Color32 error_fg;
  Color32 window_fill;
  Color32 panel_fill;
  Color32 window_stroke;  // 1 px
  float window_corner_radius = 4;
  float menu_corner_radius = 4;
  Color32 selection_bg;
  Color32 selection_stroke;  // 1 px
  Color32 hyperlink;
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  friend bool operator==(const Visuals&, const Visuals&) = default;
};
Visuals visuals_for(const ThemeDefinition& t, const RuntimePalette& p);

// Spacing and sizes outside the colours.
struct Spacing {
  float item_spacing_x = 8, item_spacing_y = 7;
  float button_padding_x = 11, button_padding_y = 7;
  float interact_height = 30;
  float default_area_height = 640;
  float window_margin = 14;
  float menu_margin = 8;
  float animation_time = 0.14f;
  float scroll_bar_width = 7;
  float scroll_handle_min_length = 28;
  float scroll_floating_width = 3.5f;
  float scroll_floating_allocated = 4;
  float scroll_bg_opacity[3] = {0.08f, 0.14f, 0.22f};      // dormant, active, interacting
  float scroll_handle_opacity[3] = {0.32f, 0.52f, 0.76f};  // dormant, active, interacting
};
inline constexpr Spacing kSpacing{};

// Writes visuals and spacing into the toolkit's style.
void write_style(ImGuiStyle& style, const Visuals& v);

// Installs fonts, registers the soft-shadow plug-in and writes the style from
// the active theme. Called at start and whenever a theme is published.
void apply(ImGuiContext* ctx);

}  // namespace theme
