#pragma once

#include <map>
#include <string>

#include "attention.hpp"
#include "team_graph/display_state.hpp"

namespace browser {

// What the frame works out about every agent's attention, built in the
// "attention verdicts" section and read by the later phases of the same
// frame (guide snapshot, main row, phone companion). Rebuilt every frame.
struct AttentionFrame {
  std::map<std::string, attention::PendingPrompt> pending_prompts;    // agent id
  std::map<std::string, team_graph::DisplayState> display_states;     // agent id
  attention::AttentionMap agents;                                     // agent id
  std::map<std::string, attention::AttentionCounts> counts;           // workspace id
};

}  // namespace browser
