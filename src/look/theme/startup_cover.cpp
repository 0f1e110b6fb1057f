#include "theme/startup_cover.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "theme/active.hpp"

namespace theme {

void paint_startup_cover(ImGuiContext* ctx, float opacity) {
  if (!ctx || !(opacity > 0.001f)) return;
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  // A window of its own in front of every other: the toolkit then hands it
  // the pointer, so nothing under the cover reacts while it shows.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(STARTUP_COVER_WINDOW, nullptr, flags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const auto bg = palette().background;
  const int alpha = int(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
  ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                                            IM_COL32(bg.r, bg.g, bg.b, alpha));
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGui::SetCurrentContext(prev);
}

}  // namespace theme
