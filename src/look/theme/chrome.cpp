#include "theme/chrome.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "toolkit.hpp"

namespace theme {

namespace {

ImU32 packed(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

}  // namespace

PlaneFrame sidebar_frame() {
  const auto pal = palette();
  PlaneFrame f = toolbar_frame();
  f.fill = alpha(pal.panel, themed_alpha(232));
  f.stroke = alpha(pal.border, 104);
  f.shadow = FrameShadow{10, 8, 32, 0, alpha(Color32{0, 0, 0, 255}, 66)};
  f.margin_left = f.margin_right = f.margin_top = f.margin_bottom = 14;
  return f;
}

PlaneFrame workspace_titlebar_frame() {
  const auto pal = palette();
  PlaneFrame f = toolbar_frame();
  f.fill = alpha(pal.surface_raised, workspace_titlebar_alpha(168));
  return f;
}

std::vector<ImVec2> bevel_edge_points(ImVec2 min, ImVec2 max, float depth, float radius) {
  std::vector<ImVec2> pts;
  if (!(depth > 0) || !(max.x > min.x) || !(max.y > min.y)) return pts;
  const ImVec2 imin(min.x + 1, min.y + 1), imax(max.x - 1, max.y - 1);
  const float iw = imax.x - imin.x, ih = imax.y - imin.y;
  if (!(iw > 0) || !(ih > 0)) return pts;
  const float r = std::clamp(radius - 1.0f, 0.0f, std::min(iw, ih) / 2.0f);
  if (!(r > 0.5f)) {
    if (max.x - min.x <= 2 * depth) return pts;
    pts.push_back(ImVec2(min.x + depth, imin.y));
    pts.push_back(ImVec2(max.x - depth, imin.y));
    return pts;
  }
  const float side_end = std::min(min.y + std::min(std::max(depth, r + 1), ih), imax.y);
  const bool sides = side_end > imin.y + r + 0.25f;
  std::vector<ImVec2> raw;
  raw.reserve(20);
  if (sides) raw.push_back(ImVec2(imin.x, side_end));
  constexpr float kStep = 11.25f * 3.14159265358979f / 180.0f;
  for (int k = 0; k <= 8; ++k) {
    const float a = 3.14159265358979f + float(k) * kStep;
    raw.push_back(ImVec2(imin.x + r + r * std::cos(a), imin.y + r + r * std::sin(a)));
  }
  for (int k = 0; k <= 8; ++k) {
    const float a = 1.5f * 3.14159265358979f + float(k) * kStep;
    raw.push_back(ImVec2(imax.x - r + r * std::cos(a), imin.y + r + r * std::sin(a)));
  }
  if (sides) raw.push_back(ImVec2(imax.x, side_end));
  for (const ImVec2& p : raw) {
    if (!pts.empty() && std::hypot(p.x - pts.back().x, p.y - pts.back().y) < 0.01f) continue;
    pts.push_back(p);
  }
  if (pts.size() < 2) pts.clear();
  return pts;
}

void paint_bevel_edge(ImDrawList* painter, ImVec2 min, ImVec2 max, std::uint8_t a, float depth, float radius) {
  if (a == 0) return;
  const auto pts = bevel_edge_points(min, max, depth, radius);
  if (pts.size() < 2) return;
  const ImU32 col = toolkit::im_color(alpha(palette().text, a));
  painter->AddPolyline(pts.data(), int(pts.size()), col, ImDrawFlags_None, 1.0f);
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
