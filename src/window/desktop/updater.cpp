#include "desktop/updater.hpp"

#include <imgui.h>

#include <cstdlib>

#include "theme/active.hpp"

namespace updater {

std::optional<SimulatedUpdate> SimulatedUpdate::from_env() {
  const char* v = std::getenv("WENDRIX_UPDATER_SIMULATE");
  if (!v) return std::nullopt;
  return SimulatedUpdate{v};
}

void UpdaterService::send(UpdateCommand c) {
  auto list = commands_.get();
  list.push_back(c);
  commands_.set(std::move(list));
}

std::vector<UpdateCommand> UpdaterService::take_commands() {
  auto list = commands_.get();
  commands_.set({});
  return list;
}

std::optional<View> shotdump_footer_view() { return std::nullopt; }

std::optional<UpdateCommand> render_footer_control(const View& view) {
  const char* label = nullptr;
  std::optional<UpdateCommand> command;
  switch (view.phase) {
    case Phase::Available: label = "Update available"; command = UpdateCommand::Download; break;
    case Phase::Downloading: label = "Downloading update…"; break;
    case Phase::Ready: label = "Restart to update"; command = UpdateCommand::Apply; break;
    case Phase::Restarting: label = "Restarting into the new build…"; break;
    case Phase::Failed: label = "Update failed"; command = UpdateCommand::Check; break;
    default: return std::nullopt;
  }
  const auto pal = theme::palette();
  const auto a = pal.accent;
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(a.r / 255.f, a.g / 255.f, a.b / 255.f, 0.2f));
  const bool clicked = ImGui::Button(label, ImVec2(ImGui::GetContentRegionAvail().x, 24));
  ImGui::PopStyleColor();
  if (view.message && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", view.message->c_str());
  return clicked ? command : std::nullopt;
}

}  // namespace updater

