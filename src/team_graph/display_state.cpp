#include "team_graph/display_state.hpp"

#include <iterator>

namespace team_graph {

std::string_view label(DisplayState s) {
  switch (s) {
    case DisplayState::Offline: return "Offline";
    case DisplayState::Idle: return "Idle";
    case DisplayState::Working: return "Working";
    case DisplayState::Supervising: return "Supervising";
    case DisplayState::NeedsResponse: return "Needs response";
    case DisplayState::WrappingUp: return "Wrapping up";
    case DisplayState::Complete: return "Complete";
    case DisplayState::Failed: return "Failed";
  }
  return "Offline";
}

void sync_message_sightings(std::map<std::string, double>& sightings, const std::set<std::string>& live_workspaces) {
  std::erase_if(sightings, [&](const auto& kv) { return !live_workspaces.contains(kv.first); });
}

}  // namespace team_graph
