#include "theme/apply.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "theme/shadow.hpp"

namespace theme {

namespace {

constexpr Color32 kWhite{255, 255, 255, 255};

ImVec4 straight(Color32 c) {
  if (c.a == 0) return ImVec4(0, 0, 0, 0);
  const float a = float(c.a) / 255.0f;
  auto ch = [a](std::uint8_t v) { return std::min(1.0f, float(v) / 255.0f / a); };
  return ImVec4(ch(c.r), ch(c.g), ch(c.b), a);
}

WidgetVisuals widget(Color32 fill, Color32 bg_stroke, Color32 fg_stroke) {
  return WidgetVisuals{fill, fill, bg_stroke, fg_stroke, 4, 0};
}

}  // namespace

Visuals visuals_for(const ThemeDefinition& t, const RuntimePalette& p) {
  Visuals v;
  v.override_text = p.text;
  v.weak_text = p.text_dim;
  v.text_edit_bg = alpha(p.inset, scalars::themed_alpha(t, 232));
  v.extreme_bg = p.inset;
  v.faint_bg = alpha(kWhite, 8);
  v.code_bg = scalars::terminal_bg(t);
  v.warn_fg = p.warning;
  v.error_fg = p.error;
  v.window_fill = alpha(p.surface_raised, scalars::themed_alpha(t, 244));
  v.panel_fill = Color32{};
  v.window_stroke = alpha(p.border, 136);
  v.selection_bg = alpha(p.accent, 56);
  v.selection_stroke = p.accent;
  v.hyperlink = p.accent;
  v.noninteractive = widget(Color32{}, alpha(p.border, 72), p.text);
  v.inactive = widget(alpha(kWhite, 13), alpha(p.border, 96), p.text_dim);
  const ThemeColor border{p.border.r, p.border.g, p.border.b}, text{p.text.r, p.text.g, p.text.b};
  v.hovered = widget(alpha(kWhite, 23), alpha(opaque(blend(border, text, 0.18f)), 152), p.text);
  v.active = widget(alpha(p.accent, 45), alpha(p.accent, 168), p.text);
  v.open = v.hovered;
  return v;
}

void write_style(ImGuiStyle& style, const Visuals& v) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  const Spacing& s = kSpacing;
  style.WindowPadding = ImVec2(s.window_margin, s.window_margin);
  style.WindowRounding = v.window_corner_radius;
  style.WindowBorderSize = 1;
  style.ChildRounding = v.window_corner_radius;
  style.PopupRounding = v.menu_corner_radius;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(s.button_padding_x, s.button_padding_y);
  style.FrameRounding = v.inactive.corner_radius;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(s.item_spacing_x, s.item_spacing_y);
  style.ScrollbarSize = s.scroll_bar_width;
  style.ScrollbarRounding = s.scroll_bar_width / 2;
  style.GrabMinSize = s.scroll_handle_min_length;
  style.GrabRounding = v.inactive.corner_radius;
  style.TabRounding = v.inactive.corner_radius;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = straight(v.override_text);
  c[ImGuiCol_TextDisabled] = straight(v.weak_text);
  c[ImGuiCol_WindowBg] = straight(v.window_fill);
  c[ImGuiCol_ChildBg] = straight(v.panel_fill);
  c[ImGuiCol_PopupBg] = straight(v.window_fill);
  c[ImGuiCol_Border] = straight(v.window_stroke);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = straight(v.text_edit_bg);
  c[ImGuiCol_FrameBgHovered] = straight(v.hovered.bg_fill);
  c[ImGuiCol_FrameBgActive] = straight(v.active.bg_fill);
  c[ImGuiCol_MenuBarBg] = straight(v.panel_fill);
  c[ImGuiCol_ScrollbarBg] = straight(alpha(kWhite, std::uint8_t(std::lround(s.scroll_bg_opacity[0] * 255))));
  c[ImGuiCol_ScrollbarGrab] = straight(alpha(v.override_text, std::uint8_t(std::lround(s.scroll_handle_opacity[0] * 255))));
  c[ImGuiCol_ScrollbarGrabHovered] =
      straight(alpha(v.override_text, std::uint8_t(std::lround(s.scroll_handle_opacity[1] * 255))));
  c[ImGuiCol_ScrollbarGrabActive] =
      straight(alpha(v.override_text, std::uint8_t(std::lround(s.scroll_handle_opacity[2] * 255))));
  c[ImGuiCol_CheckMark] = straight(v.selection_stroke);
  c[ImGuiCol_SliderGrab] = straight(v.inactive.fg_stroke);
  c[ImGuiCol_SliderGrabActive] = straight(v.selection_stroke);
  c[ImGuiCol_Button] = straight(v.inactive.bg_fill);
  c[ImGuiCol_ButtonHovered] = straight(v.hovered.bg_fill);
  c[ImGuiCol_ButtonActive] = straight(v.active.bg_fill);
  c[ImGuiCol_Header] = straight(v.selection_bg);
  c[ImGuiCol_HeaderHovered] = straight(v.hovered.bg_fill);
  c[ImGuiCol_HeaderActive] = straight(v.active.bg_fill);
  c[ImGuiCol_Separator] = straight(v.noninteractive.bg_stroke);
  c[ImGuiCol_SeparatorHovered] = straight(v.hovered.bg_stroke);
  c[ImGuiCol_SeparatorActive] = straight(v.active.bg_stroke);
  c[ImGuiCol_ResizeGrip] = straight(v.inactive.bg_fill);
  c[ImGuiCol_ResizeGripHovered] = straight(v.hovered.bg_fill);
  c[ImGuiCol_ResizeGripActive] = straight(v.active.bg_fill);
  c[ImGuiCol_Tab] = straight(v.inactive.bg_fill);
  c[ImGuiCol_TabHovered] = straight(v.hovered.bg_fill);
  c[ImGuiCol_TabActive] = straight(v.active.bg_fill);
  c[ImGuiCol_TabUnfocused] = straight(v.inactive.bg_fill);
  c[ImGuiCol_TabUnfocusedActive] = straight(v.selection_bg);
  c[ImGuiCol_TableRowBgAlt] = straight(v.faint_bg);
  c[ImGuiCol_TextSelectedBg] = straight(v.selection_bg);
  c[ImGuiCol_NavHighlight] = straight(v.selection_stroke);
  c[ImGuiCol_TitleBg] = straight(v.window_fill);
  c[ImGuiCol_TitleBgActive] = straight(v.window_fill);
  c[ImGuiCol_TitleBgCollapsed] = straight(v.window_fill);
}

void apply(ImGuiContext* ctx) {
  if (!ctx) return;
  install_fonts(ctx);
  SoftShadowPlugin::register_with(ctx);
  install_window_shadows(ctx);
  // One read each, released before the context is written.
  const ThemeDefinition t = active_theme();
  const RuntimePalette p = palette();
  write_style(ctx->Style, visuals_for(t, p));
}

}  // namespace theme
