// What the window does with the user's requests from the navigator, the
// title bar and the cards, with settings changed under a running agent,
// and with Prompt Master's palette, pick mode and mailboxes.
#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/main_row.hpp"
#include "browser/panes/pane_start.hpp"
#include "client/launch.hpp"
#include "client/writes.hpp"
#include "panes/agent_pty.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

std::optional<std::string> non_blank(const std::string& s) {
  std::string t(util::utf8::trim(s));
  if (t.empty()) return std::nullopt;
  return t;
}

ImU32 packed(theme::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

constexpr const char* kPickBanner = "prompt-master-pick-banner";
constexpr const char* kPickLabel = "Click an agent to send to  \xC2\xB7  Esc cancels";

}  // namespace

// ---- live control changes ---------------------------------------------------

void Browser::apply_control_changes(const model::AppState& state) {
  update_restart_offers(state, selected_workspace_id, panes, control_snapshots, restart_offers);
}

void Browser::restart_to_apply(const std::string& agent_id) {
  agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Stop, agent_id});
  // Nothing prepared before the change may be used for the new start.
  client::forget_launch_spec(agent_id);
  forget_pane_build(agent_id);
  restart_offers.erase(agent_id);
  lifecycle.apply_restarts.insert(agent_id);
}

void Browser::show_focus_view(const std::string& workspace_id) {
  auto it = grid_settings.find(workspace_id);
  if (it == grid_settings.end()) {
    it = grid_settings.emplace(workspace_id, load_workspace_grid_settings_pref(ui_pref_path, workspace_id)).first;
  }
  if (it->second.view == "focus") return;
  it->second.view = "focus";
  save_workspace_grid_settings_pref(ui_pref_path, workspace_id, it->second);
}

// ---- navigator and card requests ----------------------------------------------

void Browser::apply_row_requests(const model::AppState& state) {
  std::optional<client::Endpoint> ep;
  if (base_url) ep = client::Endpoint{*base_url, control_token.value_or("")};
  auto leave_guide_surface = [&] {
    if (!prefs.guide_surface_active) return;
    prefs.guide_surface_active = false;
    save_ui_pref(ui_pref_path, "wendrix.app-surface", nlohmann::ordered_json("workspace"));
  };

  // 1. Focus an agent, in its own workspace's Focus view.
  if (const auto& f = row.focus_agent) {
    const auto* agent = state.agent(f->agent_id);
    if (state.workspace(f->workspace_id) && agent && agent->workspace_id == f->workspace_id) {
      selected_workspace_id = f->workspace_id;
      leave_guide_surface();
      show_focus_view(f->workspace_id);
      focused_agent_id = f->agent_id;
    }
  }
  // 2. Select a workspace: the workspace surface comes back with it.
  if (row.select_workspace) {
    selected_workspace_id = row.select_workspace;
    leave_guide_surface();
  }
  // 3. The navigator's inline rename.
  if (const auto& r = row.rename) {
    using K = MainRowOutputs::RenameOutcome::Kind;
    if (r->kind == K::Begin) {
      organizer.rename = WorkspaceOrganizerState::RenameForm{r->target, r->text, r->text, std::nullopt, true};
    } else if (r->kind == K::Cancel) {
      organizer.rename.reset();
    } else {
      std::optional<std::string> error;
      if (!ep) {
        error = kBackendNotConnected;
      } else if (r->target.kind == RenameTarget::Kind::Workspace) {
        if (auto done = client::update_workspace(*ep, r->target.id, nlohmann::ordered_json{{"name", r->text}}); !done) {
          error = done.error();
        } else {
          organizer.optimistic_names[r->target.id] = OptimisticWorkspaceName{r->text, std::chrono::steady_clock::now()};
        }
      } else {
        const auto groups = workspace_category_groups(state.workspaces);
        const std::string old_key = category_key(r->target.id);
        const auto current = std::find_if(groups.begin(), groups.end(),
                                          [&](const auto& g) { return category_key(g.name) == old_key; });
        // Entering the name the category already has changes nothing.
        const bool same_name = current != groups.end() && current->name == util::utf8::trim(r->text);
        if (!same_name) {
          const auto merged = renamed_category_groups(groups, r->target.id, r->text);
          if (!merged) {
            error = kCategoryGone;
          } else {
            std::vector<std::pair<std::string, std::vector<std::string>>> list;
            for (const auto& g : *merged) list.emplace_back(g.name, g.workspace_ids);
            if (auto done = client::organize_workspaces(*ep, list); !done) {
              error = done.error();
            } else {
              const std::string new_key = category_key(r->text);
              for (auto& kept : organizer.expanded) {
                if (category_key(kept) == old_key) kept = new_key;
              }
              organizer.optimistic_groups.emplace(*merged, std::chrono::steady_clock::now());
            }
          }
        }
      }
      if (!error) {
        organizer.error.reset();
        organizer.rename.reset();
      } else if (organizer.rename) {
        organizer.rename->error = std::move(error);
        organizer.rename->focus = true;
      }
    }
  }
  // 4. Reorganise the categories (drag and drop).
  if (row.organize) {
    if (!ep) {
      organizer.error = kBackendNotConnected;
    } else {
      std::vector<std::pair<std::string, std::vector<std::string>>> list;
      for (const auto& g : *row.organize) list.emplace_back(g.name, g.workspace_ids);
      if (auto done = client::organize_workspaces(*ep, list); !done) {
        organizer.error = done.error();
      } else {
        organizer.optimistic_groups.emplace(*row.organize, std::chrono::steady_clock::now());
        organizer.error.reset();
      }
    }
  }
  // 5. Add an agent: the next poll shows it; a failure is not shown.
  if (row.add_agent && ep && state.workspace(*row.add_agent)) {
    (void)client::create_agent_with(*ep, *row.add_agent, nlohmann::ordered_json::object());
  }
  // 6. Ask to delete a workspace: its confirmation opens this frame.
  if (row.delete_workspace) pending_delete_target = row.delete_workspace;
  // 7. Link a project.
  if (row.link_project) link_picker.open_for(state.workspaces, *row.link_project);
  // 8. A new workspace in a category: the dialog hosted after the row takes it.
  // 9. Restart to apply changed settings.
  if (row.restart_to_apply) restart_to_apply(*row.restart_to_apply);

  // The toolbar's requests whose windows are here.
  if (row.engine_manager) engine_manager_open = true;
  if (row.shared_browser) row_state.shared_browser_shown = !row_state.shared_browser_shown;
}

// ---- Prompt Master -----------------------------------------------------------

void Browser::prompt_master_requests(window_frame::Frame& frame, const model::AppState& state) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  // 1. The toolbar's toggle.
  if (row.prompt_master) prompt_master.toggle_open();
  // 2. Pick mode: the crosshair, Esc to leave it, the banner.
  frame.set_crosshair_cursor(prompt_master::picking_target());
  if (prompt_master::picking_target()) {
    if (ctx && toolkit::consume_key(ctx, GLFW_KEY_ESCAPE)) {
      prompt_master.picking = false;
      prompt_master::set_picking_target(false);
    }
  }
  if (prompt_master::picking_target() && ctx) {
    const auto pal = theme::palette();
    theme::PlaneFrame f;
    f.fill = theme::alpha(pal.surface, 244);
    f.stroke = theme::alpha(pal.accent, 144);
    f.stroke_width = 1;
    f.corner_radius = 4;
    f.margin_left = f.margin_right = f.margin_top = f.margin_bottom = 10;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 text = ImGui::CalcTextSize(kPickLabel);
    const ImVec2 size(text.x + f.margin_left + f.margin_right, text.y + f.margin_top + f.margin_bottom);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + 16), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin(kPickBanner, nullptr, flags)) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 min = ImGui::GetWindowPos();
      const ImVec2 max(min.x + size.x, min.y + size.y);
      dl->AddRectFilled(min, max, packed(theme::premultiplied(f.fill)), f.corner_radius);
      dl->AddRect(min, max, packed(theme::premultiplied(f.stroke)), f.corner_radius, 0, f.stroke_width);
      dl->AddText(ImVec2(min.x + f.margin_left, min.y + f.margin_top), packed(pal.text), kPickLabel);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
  }
  // 3. Show an agent in Focus view.
  if (auto id = take_agent_focus_view_request()) {
    if (prompt_master::picking_target()) {
      prompt_master::request_pick_target(*id);
    } else if (const auto* agent = state.agent(*id)) {
      show_focus_view(agent->workspace_id);
      focused_agent_id = *id;
    }
  }
  // 4. Open the palette for an agent. 5. Open it with a text.
  if (auto id = prompt_master::take_open_request()) {
    if (prompt_master::picking_target()) prompt_master::request_pick_target(*id);
    else prompt_master.open_for(*id);
  }
  if (auto text = prompt_master::take_compose_request()) prompt_master.compose(*text);
}

std::vector<prompt_master::TargetAgent> Browser::prompt_master_targets(const model::AppState& state) {
  std::vector<prompt_master::TargetAgent> targets;
  for (const auto& a : state.agents) {
    prompt_master::TargetAgent t;
    t.agent_id = a.id;
    t.name = a.name;
    t.engine = a.engine;
    const auto* ws = state.workspace(a.workspace_id);
    if (ws) t.workspace_name = ws->name;
    if (auto p = panes.find(a.id); p != panes.end()) {
      if (auto* term = p->second.terminal()) t.activity = term->activity();
    }
    t.is_lead = a.is_lead || (ws && ws->lead_id == a.id);
    // Where a prompt sent now lands: the folder the terminal reported, else
    // the recorded one, else the workspace's.
    if (prompt_master.palette_open) {
      if (auto live = agent_pty::stream_cwd(a.id)) {
        t.cwd = live->string();
      } else if (ws) {
        t.cwd = non_blank(a.cwd);
        if (!t.cwd) t.cwd = non_blank(ws->path);
      }
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

void Browser::prompt_master_palette(const model::AppState& state) {
  auto targets = prompt_master_targets(state);
  if (!prompt_master.palette_open) return;
  std::optional<std::string> workspace_name;
  if (selected_workspace_id) {
    if (const auto* ws = state.workspace(*selected_workspace_id)) workspace_name = ws->name;
  }
  const auto show = prompt_master::render_palette(ImGui::GetCurrentContext(), prompt_master, targets, panes,
                                                  selected_agent_id, focused_agent_id, workspace_name);
  if (!show) return;
  const auto* agent = state.agent(*show);
  if (!agent) return;
  selected_workspace_id = agent->workspace_id;
  focused_agent_id = agent->id;
  prefs.guide_surface_active = false;
  save_ui_pref(ui_pref_path, "wendrix.app-surface", nlohmann::ordered_json("workspace"));
}

}  // namespace browser
