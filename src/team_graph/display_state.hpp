#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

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

// Keeps only the message sightings (workspace id -> when the team's messages
// were last seen) of the live workspaces.
void sync_message_sightings(std::map<std::string, double>& sightings, const std::set<std::string>& live_workspaces);

}  // namespace team_graph
