#include "theme/widgets.hpp"

#include <imgui.h>

#include <algorithm>

#include "toolkit.hpp"

namespace theme {

namespace {

ImVec4 colour(Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }
ImU32 packed(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

Color32 mix(Color32 a, Color32 b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t + 0.5f);
  };
  return Color32{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

}  // namespace

bool primary_button_owned(const std::string& label, float width, float height) {
  const auto pal = palette();
  const Color32 base = pal.accent;
  ImGui::PushStyleColor(ImGuiCol_Button, colour(base));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(mix(base, pal.text, 0.18f)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(mix(base, pal.background, 0.2f)));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.background));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(width, height));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

void PlaneFrame::show(const std::function<void()>& content) const {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  toolkit::PaintSlot below(dl);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, margin_top));
  ImGui::Indent(margin_left);
  ImGui::PushTextWrapPos(start.x - ImGui::GetWindowPos().x + width - margin_right);
  if (content) content();
  ImGui::PopTextWrapPos();
  ImGui::Unindent(margin_left);
  ImGui::Dummy(ImVec2(width, margin_bottom));
  ImGui::EndGroup();
  const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y);
  below.fill([&](ImDrawList* layer) {
    layer->AddRectFilled(start, end, packed(fill), corner_radius);
    if (stroke_width > 0) layer->AddRect(start, end, packed(stroke), corner_radius, 0, stroke_width);
  });
}

void paint_background_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, float opacity) {
  const auto pal = palette();
  const auto a = static_cast<std::uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f);
  const ImU32 top = packed(alpha(pal.background_top, a));
  const ImU32 bottom = packed(alpha(pal.background, a));
  painter->AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
}

void paint_modal_finish(ImDrawList* painter, ImVec2 min, ImVec2 max) {
  // A faint light edge just inside the frame's outline.
  painter->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), IM_COL32(255, 255, 255, 24), 4.0f, 0,
                   1.0f);
}

PlaneFrame inset_frame() {
  const auto pal = palette();
  PlaneFrame f;
  f.fill = pal.inset;
  f.stroke = pal.border;
  f.stroke_width = 1;
  f.margin_left = f.margin_right = 10;
  f.margin_top = f.margin_bottom = 8;
  f.corner_radius = 4;
  return f;
}

}  // namespace theme
