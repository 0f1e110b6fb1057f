// The agents view at its least: plain frames in grid order, live panes
// painted by the terminal view, "Start" for the rest.
#include "browser/agents_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "panes/agent_pty.hpp"
#include "frame/stall.hpp"
#include "termview/termview.hpp"
#include "theme/active.hpp"
#include "theme/widgets.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

ImVec4 colour(theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

void agent_frame(window_frame::Frame& frame, const model::Agent& agent, ImVec2 size, AgentsViewInputs in) {
  const auto pal = theme::palette();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(pal.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(theme::alpha(pal.border, 160)));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
  const std::string id = "##agent-" + agent.id;
  ImGui::BeginChild(id.c_str(), size, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  stall::mark(stall::Section::CardIdentity);
  ImGui::TextUnformatted(agent.name.empty() ? agent.id.c_str() : agent.name.c_str());
  ImGui::SameLine();
  ImGui::TextColored(colour(pal.text_dim), "%s", agent.engine.c_str());
  if (auto e = in.pane_errors->find(agent.id); e != in.pane_errors->end()) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.error));
    ImGui::TextWrapped("%s", e->second.c_str());
    ImGui::PopStyleColor();
  } else if (auto n = in.pane_notices->find(agent.id); n != in.pane_notices->end()) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.text_dim));
    ImGui::TextWrapped("%s", n->second.c_str());
    ImGui::PopStyleColor();
  }
  if (in.restart_offers) {
    if (auto o = in.restart_offers->find(agent.id); o != in.restart_offers->end()) {
      ImGui::TextColored(colour(pal.text_dim), "%s", o->second.summary.c_str());
      ImGui::SameLine();
      if (ImGui::SmallButton("Restart to apply") && in.restart_request) *in.restart_request = agent.id;
    }
  }
  auto pane = in.panes->find(agent.id);
  pane::TermPaneView* view = pane != in.panes->end() ? pane->second.terminal() : nullptr;
  if (view) {
    stall::mark(stall::Section::CardTerminal);
    const bool focused = *in.focused_agent_id == agent.id;
    const termview::PaintResult r = termview::paint(frame, *view, focused);
    if (r.response.clicked) *in.focused_agent_id = agent.id;
    if (r.cols != view->cols() || r.rows != view->rows()) view->resize(r.cols, r.rows);
  } else if (pane == in.panes->end()) {
    stall::mark(stall::Section::CardActions);
    if (theme::primary_button_owned("Start", 72, 26)) {
      agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Start, agent.id});
      frame.request_repaint();
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}

}  // namespace

GridShape agents_grid_shape(std::size_t agents, std::uint32_t max_across) {
  if (agents == 0) return {};
  const std::size_t cols = std::min<std::size_t>(agents, std::max<std::uint32_t>(max_across, 1));
  return {cols, (agents + cols - 1) / cols};
}

void render_wendrix(window_frame::Frame& frame, const model::Workspace& workspace,
                    const std::vector<const model::Agent*>& agents, const WorkspaceGridSettings& grid,
                    AgentsViewInputs in) {
  stall::mark(stall::Section::AgentCards);
  std::vector<const model::Agent*> shown = agents;
  if (grid.view == "focus" && *in.focused_agent_id) {
    auto it = std::find_if(agents.begin(), agents.end(), [&](const model::Agent* a) { return a->id == **in.focused_agent_id; });
    if (it != agents.end()) shown = {*it};
  }
  const GridShape shape = agents_grid_shape(shown.size(), grid.max_across);
  if (shape.columns == 0) return;
  const float gap = 8.0f;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = std::max((avail.x - gap * float(shape.columns - 1)) / float(shape.columns), 120.0f);
  const float h = std::max((avail.y - gap * float(shape.rows - 1)) / float(shape.rows), 160.0f);
  ImGui::PushID(workspace.id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, gap));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i % shape.columns != 0) ImGui::SameLine();
    agent_frame(frame, *shown[i], ImVec2(w, h), in);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace browser
