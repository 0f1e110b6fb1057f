#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "attention.hpp"
#include "model/app_state.hpp"
#include "panes/pane.hpp"
#include "team_graph/display_state.hpp"

namespace browser {

using PaneMap = std::map<std::string, pane::AgentPane>;
using PromptMap = std::map<std::string, attention::PendingPrompt>;
using DisplayStates = std::map<std::string, team_graph::DisplayState>;

// What the frame works out about every agent's attention, built in the
// "attention verdicts" section and read by the later phases of the same
// frame (guide snapshot, main row, phone companion). Rebuilt every frame.
struct AttentionFrame {
  PromptMap pending_prompts;                                 // agent id
  DisplayStates display_states;                              // agent id
  attention::AttentionMap agents;                            // agent id
  std::map<std::string, attention::AttentionCounts> counts;  // workspace id
};

// What a pane tells about its agent right now; all none without a pane.
struct PaneReadings {
  std::optional<attention::Duration> quiet;        // since its last output
  std::optional<attention::Duration> input_age;    // since the user last typed into it
  std::optional<attention::Duration> display_age;  // the age the display state goes by
  std::optional<agent_pty::Activity> activity;
};
PaneReadings read_pane(pane::AgentPane& pane, attention::Instant now);

// The display state of each of one workspace's agents: pane activity, the
// agent's task in the workspace's latest goal, its sub-agents and whether a
// question or an engine prompt waits for the user.
DisplayStates grid_display_states(std::span<const model::Agent* const> agents, const model::Goal* latest_goal,
                                  PaneMap& panes, const PromptMap& prompts, attention::Instant now);

// The display state of every agent of every workspace, in state order (an
// agent met again replaces its earlier entry). Agents of no workspace get
// none.
DisplayStates frame_display_states(const model::AppState& state, PaneMap& panes, const PromptMap& prompts,
                                   attention::Instant now);

// The pending prompt of every agent of a workspace that has one.
PromptMap frame_prompts(const model::AppState& state, PaneMap& panes, attention::PromptScanCache& scans,
                        attention::Instant now);

// Fills `frame.agents` and `frame.counts` from its prompts and display
// states, telling the ledger what it saw.
void attention_verdicts(const model::AppState& state, AttentionFrame& frame, attention::AttentionLedger& ledger,
                        attention::Instant now);

// The whole "attention verdicts" section: prompts, display states, the
// acknowledgement of `looked_at` (the selected agent while the window has
// the focus), verdicts and counts.
AttentionFrame build_attention_frame(const model::AppState& state, PaneMap& panes, attention::PromptScanCache& scans,
                                     attention::AttentionLedger& ledger, const std::optional<std::string>& looked_at,
                                     attention::Instant now);

// The dock badge's number: agents needing the user plus finished agents
// not yet seen, over all workspaces.
std::uint64_t badge_total(const std::map<std::string, attention::AttentionCounts>& counts);

}  // namespace browser
