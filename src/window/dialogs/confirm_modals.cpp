#include "dialogs/confirm_modals.hpp"

#include <imgui.h>
#include <fmt/format.h>

#include <algorithm>

#include "theme/active.hpp"
#include "theme/widgets.hpp"
#include "util/utf8.hpp"

namespace confirm_modals {

namespace {

modal_shell::ModalWindowSpec spec(std::string key, std::string title, std::string tooltip, float w, float h) {
  modal_shell::ModalWindowSpec s;
  s.key = std::move(key);
  s.chrome.title = std::move(title);
  s.chrome.close_tooltip = std::move(tooltip);
  s.max_width = w;
  s.size = modal_shell::Vec2{w, h};
  s.resizable = false;
  return s;
}

ImVec4 colour(theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

// The owner's row of a yes-or-no question: the answer button (true), then
// "Cancel" (false).
std::optional<bool> yes_no_row(const char* yes) {
  std::optional<bool> answer;
  if (ImGui::Button(yes, ImVec2(112, 30))) answer = true;
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(84, 30))) answer = false;
  return answer;
}

}  // namespace

void text_in(theme::Color32 c, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

std::string agent_count_text(std::size_t n) { return n == 1 ? "1 agent" : fmt::format("{} agents", n); }

DeleteWorkspaceTexts delete_workspace_texts(const model::Workspace& w, std::size_t agents) {
  std::string name(util::utf8::trim(w.name));
  if (name.empty()) name = "Untitled workspace";
  const std::string path(util::utf8::trim(w.path));
  return DeleteWorkspaceTexts{
      fmt::format("Delete \"{}\"?", name),
      fmt::format("This removes {}, their saved terminal history, and every goal in this workspace from Wendrix.",
                  agent_count_text(agents)),
      path.empty() ? std::string("Project files on disk are not deleted.")
                   : fmt::format("Project files at {} are not deleted.", path)};
}

std::string delete_agent_text(const std::string& name) {
  return fmt::format("Delete {}? Its node, terminal and saved conversation go with it.", name);
}

std::string clear_team_text(const std::string& count_text) {
  return fmt::format(
      "Clear {}? Each one throws away its conversation and restarts with a clean slate. The lead keeps its "
      "conversation, and no agent is removed from the team.",
      count_text);
}

float storage_modal_width(float content_width) { return std::clamp(content_width - 48, 400.0f, 560.0f) - 40; }

modal_shell::ModalWindowSpec delete_workspace_spec() {
  return spec("delete-workspace", "Delete workspace?", "Cancel and keep this workspace", 480, 260);
}
modal_shell::ModalWindowSpec delete_agent_spec() {
  return spec("confirm-delete-agent", "Delete agent", "Cancel — keep this agent", 360, 170);
}
modal_shell::ModalWindowSpec clear_team_spec() {
  return spec("clear-team-conversations", "Clear team conversations", "Cancel — keep every conversation", 380, 190);
}
modal_shell::ModalWindowSpec storage_spec(float width) {
  return spec("first-launch-storage", "Storage location", "Use the default folder", width, 300);
}
modal_shell::ModalWindowSpec close_notice_spec() {
  return spec("tray-first-hide", fmt::format("{} keeps running in the tray", "CORVANTHE - Wendrix"),
              "Ask again next time", 420, 200);
}

void delete_workspace_body(const DeleteWorkspaceTexts& texts, const std::optional<std::string>& error,
                           const std::function<void()>& row) {
  const auto pal = theme::palette();
  ImGui::Dummy(ImVec2(444, 0));
  text_in(pal.text, texts.question);
  ImGui::Dummy(ImVec2(0, 6));
  text_in(pal.text_dim, texts.removes);
  ImGui::Dummy(ImVec2(0, 6));
  text_in(pal.text_muted, texts.files);
  ImGui::Dummy(ImVec2(0, 8));
  text_in(pal.error, "This action cannot be undone.");
  if (error) {
    ImGui::Dummy(ImVec2(0, 8));
    theme::inset_frame().show([&] { text_in(pal.error, *error); });
  }
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::Separator();
  ImGui::PushID("delete-workspace-row");
  if (row) row();
  ImGui::PopID();
}

std::optional<bool> delete_agent_body(const std::string& name) {
  ImGui::TextWrapped("%s", delete_agent_text(name).c_str());
  ImGui::Dummy(ImVec2(0, 10));
  return yes_no_row("Delete agent");
}

std::optional<bool> clear_team_body(const std::string& count_text) {
  ImGui::TextWrapped("%s", clear_team_text(count_text).c_str());
  ImGui::Dummy(ImVec2(0, 10));
  return yes_no_row("Clear agents");
}

void storage_body(float width, const std::function<void()>& content, const std::function<void()>& row) {
  const auto pal = theme::palette();
  ImGui::Dummy(ImVec2(width, 0));
  text_in(pal.text_dim,
          "Where should Wendrix store downloaded models and app data? Voice models and other downloads can run to "
          "several gigabytes, so keep the default or choose a folder on a drive with more room. Workspace files are "
          "unaffected either way.");
  ImGui::Dummy(ImVec2(0, 10));
  theme::inset_frame().show(content);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::PushID("first-launch-storage-row");
  if (row) row();
  ImGui::PopID();
}

void close_notice_body(std::optional<bool>& choice) {
  ImGui::TextWrapped("Closing this window hides it — your agents keep running and their terminals stay alive.");
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("Left-click the tray icon to bring the window back. This is the only time you'll be asked.");
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 10));
  if (theme::primary_button_owned("Hide to tray", 112, 30)) choice = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Keep the agents running with the window closed");
  ImGui::SameLine();
  if (ImGui::Button("Quit Wendrix", ImVec2(112, 30))) choice = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stop every agent and exit");
}

CloseNoticeAnswer close_notice(ImGuiContext* ctx) {
  std::optional<bool> choice;
  const auto outcome = modal_shell::modal_window<bool>(ctx, close_notice_spec(), [&] {
    close_notice_body(choice);
    return true;
  });
  return CloseNoticeAnswer{choice, !choice && outcome.close};
}

}  // namespace confirm_modals
