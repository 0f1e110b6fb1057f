#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "panes/agent_pty.hpp"
#include "model/goal.hpp"

// What the team views show of each agent.
namespace team_graph {

// An agent's display state, in this order (the values are what other code
// stores and compares).
enum class DisplayState : std::uint8_t {
  Offline = 0,
  Idle = 1,
  Working = 2,
  Supervising = 3,
  NeedsResponse = 4,
  WrappingUp = 5,
  Complete = 6,
  Failed = 7,
};

// "Offline", "Idle", "Working", "Supervising", "Needs response",
// "Wrapping up", "Complete", "Failed".
std::string_view label(DisplayState s);

// The status of a plan task, read from its status word.
enum class TeamTaskStatus : std::uint8_t {
  Pending,
  Blocked,
  Dispatched,
  Queued,
  Working,
  Completed,
  Failed,
  Attention,
};

// The word trimmed, ignoring ASCII case; none for an unknown word.
std::optional<TeamTaskStatus> parse_task_status(std::string_view word);

// The status of the task that represents the agent in the goal's plan: a
// task in progress, else one needing attention, else its last finished one,
// else its first open one.
std::optional<TeamTaskStatus> agent_task_status(const model::Goal* goal, std::string_view agent_id);

// What the team views show of an agent. `age`: how long ago its pane last
// did something (none without a pane); `supervising`: one of its CLI
// sub-agents runs; `awaiting_user`: a question or an engine's prompt waits
// for the user.
DisplayState display_state(std::optional<agent_pty::Activity> activity, std::optional<TeamTaskStatus> task,
                           std::optional<agent_pty::Duration> age, bool task_blank, bool supervising,
                           bool awaiting_user);

// Keeps only the message sightings (workspace id -> when the team's messages
// were last seen) of the live workspaces.
void sync_message_sightings(std::map<std::string, double>& sightings, const std::set<std::string>& live_workspaces);

}  // namespace team_graph
