#pragma once

#include <map>
#include <set>
#include <string>

#include "attention.hpp"
#include "browser/settings.hpp"
#include "browser/subagent_ui.hpp"
#include "model/app_state.hpp"
#include "panes/pane.hpp"

namespace browser {


// The ids of the agents and workspaces of a state copy.
struct LiveIds {
  std::set<std::string> agents;
  std::set<std::string> workspaces;
  static LiveIds of(const model::AppState& state);
};

// The window's collections kept per agent or per workspace.
struct FrameServiceMaps {
  std::map<std::string, pane::AgentPane>& panes;
  std::map<std::string, WorkspaceGridSettings>& grid_settings;
  std::map<std::string, double>& message_sightings;
  attention::AttentionLedger& attention_records;
  attention::PromptScanCache& attention_scans;
  std::set<std::string>& private_agents;
  std::set<std::string>& started_panes;
  SubagentUiState& subagents;
  std::map<std::string, std::string>& pane_errors;
  std::map<std::string, std::string>& pane_notices;
};

// Forgets what belongs to agents and workspaces that are not in `state`.
// The pending asks of agents that are gone go too, but only once a state
// has loaded, and only those asked before the state was taken
// (`state_taken_at`, Unix seconds).
void prune_frame_services(FrameServiceMaps maps, const model::AppState& state, bool loaded, double state_taken_at);

}  // namespace browser
