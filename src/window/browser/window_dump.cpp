#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/panes/restore_prompt.hpp"
#include "core/redact.hpp"
#include "theme/visualizer.hpp"
#include "frame/window_frame.hpp"
#include "frame/windump.hpp"

namespace browser {

namespace {

constexpr auto kWindowDumpAfter = std::chrono::seconds(6);
// A pane still on its way (launch spec, build, first output) is waited for
// this long.
constexpr auto kWindowDumpGiveUp = std::chrono::seconds(20);

constexpr std::array<std::string_view, 140> kListedScenes = {
    "toolbar-graph", "toolbar-grid", "toolbar-focus", "toolbar-grid-min", "cards", "cards-bevel-max",
    "cards-no-plate", "cards-no-plate-scrolled", "cards-chrome-hidden", "cards-titlebar-hidden",
    "cards-titlebar-glass", "cards-titlebar-glass-rest", "cards-titlebar-clear", "cards-titlebar-solid",
    "cards-clear-glass", "cards-frosted-glass", "cards-gap-max", "workspace-sidebar", "workspace-sidebar-min",
    "updater-offer", "updater-offer-hover", "updater-offer-press", "updater-downloading", "updater-staged",
    "graph-workflow", "graph-workflow-solo", "graph-details", "graph-details-solo", "card-focus", "workspace-delete",
    "ports", "resources", "resources-live", "processes", "processes-private", "processes-empty", "metrics-cpu",
    "metrics-memory", "metrics-gpu", "metrics-network", "metrics-disk", "metrics-unavailable", "metrics-stacked",
    "agent-media", "agent-media-gallery", "acp-pane", "acp-pane-console", "prompt-master", "prompt-master-manage",
    "prompt-master-files", "prompt-master-files-stalled", "browser-pane", "browser-pane-live",
    "browser-pane-stopped", "browser-pane-suspended", "browser-pane-inspect", "browser-pane-inspect-live",
    "browser-pane-hidden", "browser-pane-embed", "browser-pane-embed-live", "browser-pane-embed-clip",
    "browser-pane-embed-occluded", "browser-pane-embed-suspended", "settings-general", "settings-debug",
    "settings-general-browser", "settings-general-browser-embed", "settings-statuslines",
    "settings-statuslines-warn", "settings-renderers", "settings-themes", "settings-themes-sounds",
    "settings-themes-library", "settings-themes-visualizer", "settings-themes-conversation",
    "settings-themes-activity", "settings-themes-activity-dash", "settings-themes-activity-trace",
    "settings-themes-activity-shimmer", "settings-themes-activity-workspace", "settings-themes-activity-stacked",
    "settings-themes-activity-needs-response", "settings-themes-activity-narrow", "settings-themes-compact",
    "settings-themes-bevel-zero", "settings-themes-bevel-max", "settings-themes-gap-max",
    "settings-themes-grid-extremes", "settings-guide", "settings-opencode", "settings-shortcuts",
    "settings-prompt-master", "settings-devices", "settings-devices-preview", "settings-unreal",
    "settings-unreal-empty", "settings-unreal-installing", "settings-unreal-failed", "settings-unreal-uninstall",
    "unreal-compose", "unreal-compose-live", "device-preview", "device-preview-paused", "settings-companion",
    "settings-companion-devices", "power-awake", "power-awake-idle", "cards-model-picker", "source-control",
    "source-control-notes", "source-control-notes-gutter", "code-viewer", "code-viewer-find", "code-viewer-binary",
    "code-viewer-tree", "code-viewer-reloaded", "code-viewer-deleted", "code-viewer-quote", "attention",
    "attention-empty", "attention-filtered", "attention-sorted", "attention-private", "activity-states",
    "graph-editor", "ask-user", "ask-user-orphan", "ask-user-private", "schedules", "schedules-history",
    "schedules-compose", "theme-import", "card-name-suggestion", "skills-modal", "engine-manager",
    "engine-manager-linked", "engine-manager-key", "engine-manager-acp", "engine-manager-in-cli",
    "engine-manager-install"};

// The first workspace's first agent of the snapshot.
const model::Agent* first_agent(const model::AppState& state) {
  if (state.workspaces.empty()) return nullptr;
  const auto& ws = state.workspaces.front().id;
  auto it = std::find_if(state.agents.begin(), state.agents.end(), [&](const auto& a) { return a.workspace_id == ws; });
  return it == state.agents.end() ? nullptr : &*it;
}

}  // namespace

bool shotdump_scene_listed(std::string_view scene) {
  if (std::find(kListedScenes.begin(), kListedScenes.end(), scene) != kListedScenes.end()) return true;
  if (restore_prompt_scene(scene)) return true;
  constexpr std::string_view prefix = "visualizer-";
  return scene.substr(0, prefix.size()) == prefix && theme::visualizer_from_wire_name(scene.substr(prefix.size()));
}

std::optional<std::string> Browser::start_first_agent_pane(const model::AppState& state) {
  const model::Agent* agent = first_agent(state);
  if (!agent) return std::nullopt;
  auto ws = std::find_if(state.workspaces.begin(), state.workspaces.end(),
                         [&](const auto& w) { return w.id == agent->workspace_id; });
  return start_agent_pane(*agent, *ws,
                          PaneStartTarget{panes, pane_notices, lifecycle.started_panes, base_url, control_token,
                                          lifecycle.wake},
                          std::nullopt);
}

void Browser::window_dump(window_frame::Frame& frame, const model::AppState& state) {
  if (window_dump_done || !windump::requested()) return;
  frame.request_repaint();
  const model::Agent* agent = first_agent(state);
  if (!agent) return;
  auto it = panes.find(agent->id);
  if (it == panes.end()) {
    selected_workspace_id = agent->workspace_id;
    if (auto error = start_first_agent_pane(state)) {
      spdlog::warn("window dump: pane start error: {}", *error);
      window_dump_start_failed_ = true;
    }
    selected_agent_id = agent->id;
    it = panes.find(agent->id);
  } else if (auto* view = it->second.terminal()) {
    view->pump();
  }
  const auto since = std::chrono::steady_clock::now() - started_at;
  if (since < kWindowDumpAfter) return;
  // Nothing to show yet: the pane is still being started, or its program
  // has printed nothing so far.
  bool waiting = !window_dump_start_failed_;
  if (it != panes.end()) {
    const std::string shown = it->second.screen_text();
    auto* view = it->second.terminal();
    waiting = view && view->is_alive() && shown.find_first_not_of(" \t\r\n") == std::string::npos;
  }
  if (waiting && since < kWindowDumpGiveUp) return;
  const std::string text = it == panes.end() ? std::string() : it->second.screen_text();
  windump::write_and_report("wendrix_browser_windump.txt", core::redact::scrub(text));
  window_dump_done = true;
  frame.send_viewport_cmd(window_frame::ViewportCommand::close());
}

void Browser::shotdump_live_pane(const std::string& scene, const model::AppState& state) {
  if (shotdump_scene_listed(scene)) return;
  const model::Agent* agent = first_agent(state);
  if (!agent || panes.count(agent->id)) return;
  if (auto error = start_first_agent_pane(state)) {
    std::fputs(fmt::format("SHOTDUMP pane start error: {}\n", *error).c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace browser
