#include "dialogs/dialog_bodies.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "theme/widgets.hpp"

namespace dialog_bodies {

namespace detail {

void fill_region() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  w->DC.CursorMaxPos = ImMax(w->DC.CursorMaxPos, ImVec2(start.x + std::max(avail.x, 0.0f), start.y + std::max(avail.y, 0.0f)));
}

ImDrawList* current_layer() { return ImGui::GetWindowDrawList(); }

}  // namespace detail

void gap(float points) {
  if (points > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

void note_line(const std::string& text, theme::Color32 colour, float gap_after) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(colour.r, colour.g, colour.b, colour.a));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  gap(gap_after);
}

void header_row(const std::function<void()>& contents) {
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  if (contents) contents();
  ImGui::EndGroup();
}

void list_area(const char* id, const std::function<void()>& rows) {
  if (ImGui::BeginChild(id, ImVec2(0, 0), false)) {
    if (rows) rows();
  }
  ImGui::EndChild();
}

modal_shell::Vec2 form_area_size(modal_shell::Vec2 available, float item_spacing_y) {
  return {available.x, std::max(available.y - 48.0f - item_spacing_y, 1.0f)};
}

void form_area(const char* id, const std::function<void()>& form) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const auto size = form_area_size({avail.x, avail.y}, ImGui::GetStyle().ItemSpacing.y);
  // No scroll bar of its own: the owner's form scrolls inside it.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoBackground;
  if (ImGui::BeginChild(id, ImVec2(std::max(size.x, 1.0f), size.y), false, flags)) {
    if (form) form();
  }
  ImGui::EndChild();
}

void notice_card(const std::function<void()>& contents) { theme::inset_frame().show(contents); }

void footer_scope(const std::function<void()>& footer) {
  ImGui::PushID("dialog-footer");
  ImGui::BeginGroup();
  if (footer) footer();
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace dialog_bodies
