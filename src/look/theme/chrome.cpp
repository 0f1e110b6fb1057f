#include "theme/chrome.hpp"

#include <imgui_internal.h>

#include <cmath>

#include "toolkit.hpp"

namespace theme {

namespace {

ImU32 packed(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

}  // namespace

namespace {

// A panel-filled frame with a faint border and these margins.
PlaneFrame panel_frame(std::uint8_t border_alpha, float margin_x, float margin_y) {
  const auto pal = palette();
  PlaneFrame f;
  f.fill = pal.panel;
  f.stroke = alpha(pal.border, border_alpha);
  f.stroke_width = 1;
  f.margin_left = f.margin_right = margin_x;
  f.margin_top = f.margin_bottom = margin_y;
  f.corner_radius = 4;
  return f;
}

}  // namespace

PlaneFrame sidebar_frame() { return panel_frame(160, 10, 10); }

PlaneFrame workspace_titlebar_frame() { return panel_frame(140, 10, 6); }

void paint_bevel_edge(ImDrawList* painter, ImVec2 min, ImVec2 max, std::uint8_t a, float width, float radius) {
  // A light line just inside the top edge, fading over `width` points.
  const int steps = std::max(1, int(width / 2));
  for (int i = 0; i < steps; ++i) {
    const auto step_alpha = std::uint8_t(a * (steps - i) / steps);
    const float y = min.y + 1 + float(i);
    if (y >= max.y) break;
    painter->AddLine(ImVec2(min.x + radius, y), ImVec2(max.x - radius, y), IM_COL32(255, 255, 255, step_alpha));
  }
}

void status_dot(Color32 colour, bool pulsing) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const float r = 4.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(2 * r, h));
  float k = 1.0f;
  if (pulsing) {
    k = 0.55f + 0.45f * (0.5f + 0.5f * std::sin(animation_time(ctx) * 3.0f));
    toolkit::request_repaint_after(ctx, 0.1);
  }
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + r, at.y + h * 0.5f), r,
                                              packed(alpha(colour, std::uint8_t(255 * k))));
}

namespace {

void glyph(ImDrawList* dl, int kind, ImVec2 c, ImU32 col) {
  const float s = 7.0f;
  switch (kind) {
    case 5:  // a key
      dl->AddCircle(ImVec2(c.x - 3, c.y), 3.5f, col, 12, 1.5f);
      dl->AddLine(ImVec2(c.x + 0.5f, c.y), ImVec2(c.x + s, c.y), col, 1.5f);
      dl->AddLine(ImVec2(c.x + s - 2, c.y), ImVec2(c.x + s - 2, c.y + 3), col, 1.5f);
      break;
    case 6:  // a gear
      dl->AddCircle(c, 3.5f, col, 12, 1.5f);
      for (int i = 0; i < 8; ++i) {
        const float a = float(i) * 3.14159265f / 4.0f;
        dl->AddLine(ImVec2(c.x + std::cos(a) * 5, c.y + std::sin(a) * 5), ImVec2(c.x + std::cos(a) * s, c.y + std::sin(a) * s),
                    col, 1.5f);
      }
      break;
    case 7:  // usage bars
      for (int i = 0; i < 3; ++i) {
        const float x = c.x - 5 + float(i) * 5;
        dl->AddLine(ImVec2(x, c.y + s), ImVec2(x, c.y + s - 4 - float(i) * 4), col, 2.0f);
      }
      break;
    case 8:  // plugin blocks
      dl->AddRect(ImVec2(c.x - s, c.y - s), ImVec2(c.x - 1, c.y - 1), col, 1.5f, 0, 1.5f);
      dl->AddRect(ImVec2(c.x + 1, c.y + 1), ImVec2(c.x + s, c.y + s), col, 1.5f, 0, 1.5f);
      dl->AddRect(ImVec2(c.x + 1, c.y - s), ImVec2(c.x + s, c.y - 1), col, 1.5f, 0, 1.5f);
      break;
    case 18:  // prompt lines
      dl->AddLine(ImVec2(c.x - s, c.y - 4), ImVec2(c.x + s, c.y - 4), col, 1.5f);
      dl->AddLine(ImVec2(c.x - s, c.y), ImVec2(c.x + 3, c.y), col, 1.5f);
      dl->AddLine(ImVec2(c.x - s, c.y + 4), ImVec2(c.x + 5, c.y + 4), col, 1.5f);
      break;
    case 9:  // a clock
      dl->AddCircle(c, s, col, 16, 1.5f);
      dl->AddLine(c, ImVec2(c.x, c.y - 4.5f), col, 1.5f);
      dl->AddLine(c, ImVec2(c.x + 3.5f, c.y), col, 1.5f);
      break;
    default:  // 19, a globe
      dl->AddCircle(c, s, col, 16, 1.5f);
      dl->AddLine(ImVec2(c.x - s, c.y), ImVec2(c.x + s, c.y), col, 1.2f);
      dl->AddBezierCubic(ImVec2(c.x, c.y - s), ImVec2(c.x - 5, c.y - 3), ImVec2(c.x - 5, c.y + 3), ImVec2(c.x, c.y + s),
                         col, 1.2f);
      dl->AddBezierCubic(ImVec2(c.x, c.y - s), ImVec2(c.x + 5, c.y - 3), ImVec2(c.x + 5, c.y + 3), ImVec2(c.x, c.y + s),
                         col, 1.2f);
      break;
  }
}

}  // namespace

bool toolbar_action_button_labeled(int icon_kind, bool selected, const char* label) {
  const auto pal = palette();
  ImGui::PushID(label);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(28, 28));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  ImGui::PopID();
  const ImVec2 max(min.x + 28, min.y + 28);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected || hot) {
    dl->AddRectFilled(min, max, packed(alpha(pal.accent, selected ? 56 : 32)), 4.0f);
    dl->AddRect(min, max, packed(alpha(pal.accent, 120)), 4.0f, 0, 1.0f);
  }
  glyph(dl, icon_kind, ImVec2(min.x + 14, min.y + 14), packed(selected || hot ? pal.text : pal.text_dim));
  return clicked;
}

EdgeTabResponse edge_tab(const char* id, const char* hover_text, ImVec2 centre, ImVec2 size, int direction) {
  const auto pal = palette();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect rect(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                    ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f));
  const ImGuiID gid = window->GetID(id);
  EdgeTabResponse r;
  if (!ImGui::ItemAdd(rect, gid)) return r;
  bool held = false;
  r.clicked = ImGui::ButtonBehavior(rect, gid, &r.hovered, &held);
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(rect.Min, rect.Max, packed(r.hovered ? pal.surface_raised : pal.surface), 4.0f);
  dl->AddRect(rect.Min, rect.Max, packed(alpha(pal.border, 160)), 4.0f, 0, 1.0f);
  const ImVec2 c = rect.GetCenter();
  const float d = 2.5f * float(direction);
  const ImU32 col = packed(r.hovered ? pal.accent : pal.text_dim);
  dl->AddLine(ImVec2(c.x - d, c.y - 3.5f), ImVec2(c.x + d, c.y), col, 1.5f);
  dl->AddLine(ImVec2(c.x + d, c.y), ImVec2(c.x - d, c.y + 3.5f), col, 1.5f);
  if (r.hovered && hover_text) ImGui::SetTooltip("%s", hover_text);
  return r;
}

EdgeTabResponse workspace_titlebar_edge_tab(ImVec2 centre, bool shown) {
  // The tab sits on the title bar's top edge: its chevron runs sideways.
  return edge_tab("workspace-titlebar-edge-tab", shown ? "Hide title bar" : "Show title bar", centre, ImVec2(28, 14),
                  shown ? -1 : 1);
}

void paint_app_background(ImDrawList* painter, ImVec2 min, ImVec2 max) {
  paint_background_gradient(painter, min, max, 1.0f);
}

}  // namespace theme
