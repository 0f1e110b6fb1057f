#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panes/agent_pty.hpp"
#include "desktop/alerts.hpp"
#include "browser/ue_handoff.hpp"
#include "model/app_state.hpp"
#include "panes/pane.hpp"
#include "desktop/power_awake.hpp"

namespace unreal::service {
class MirrorService;
}

// The frame's pane bookkeeping: one pump of every pane, the write faults,
// the plan-update cue, keep-awake, the activity alerts and what follows
// from them.
namespace browser {

using Panes = std::map<std::string, pane::AgentPane>;

// A pane counts as recent this long after its last output (inclusive).
inline constexpr std::chrono::milliseconds RECENT_OUTPUT{50};
// A working pane silent for longer no longer keeps the machine awake.
inline constexpr std::chrono::seconds WAKE_SILENCE_LIMIT{7200};
// While keep-awake holds, the frame comes back this often.
inline constexpr std::chrono::seconds KEEP_AWAKE_HEARTBEAT{5};

// Whether the pane produced output this frame, from the quiet times before
// and after its pump (none: unknown).
bool recent_output(bool pending_output, std::optional<agent_pty::Duration> before,
                   std::optional<agent_pty::Duration> after);

// Time since the pane's last output: the terminal's own figure, or for a
// structured pane its handle's clock minus its last output (never below 0).
std::optional<agent_pty::Duration> pane_quiet_for(pane::AgentPane& pane);

// The pane's activity: the terminal view's, or the structured pane's handle's.
agent_pty::Activity pane_activity(pane::AgentPane& pane);

// Panes that are working and whose quiet time is unknown or at most 7200 s.
std::size_t wake_eligible_panes(Panes& panes);

// What the frame asks of the toolkit: a repaint now, and after each delay.
struct RepaintRequests {
  bool now = false;
  std::vector<std::chrono::milliseconds> after;
  void add(std::chrono::milliseconds d) {
    if (d <= std::chrono::milliseconds::zero()) now = true;
    else after.push_back(d);
  }
};

// What the two sections work on, borrowed from the window for the call.
struct PanePumpTarget {
  Panes& panes;
  std::map<std::string, std::string>& pane_errors;
  alerts::AlertManager& alerts;
  power_awake::KeepAwake& keep_awake;
  std::optional<std::size_t> wake_override;
  unreal::service::MirrorService& mirror;
  agent_pty::Instant now;
};

// "terminal output": the mirror tick, one pump of every pane, write faults,
// the plan-update mark and keep-awake. Returns the activity list for the
// alert player.
alerts::Activities pump_panes(PanePumpTarget& t, const model::AppState& state, RepaintRequests& repaint);

// "alert sounds": the alert player's update and the completions handed to
// the phone companion; returns the completions settled this frame.
std::vector<alerts::SettledCompletion> play_alerts(alerts::AlertManager& alerts, alerts::Activities activities,
                                                   RepaintRequests& repaint);

// Keeps the remembered Unreal hand-off targets in step with the workspaces.
void reconcile_ue_handoff_targets(std::map<std::string, UeHandoffTargetMemory>& targets,
                                  const model::AppState& state, const std::set<std::string>& private_agents);

}  // namespace browser
