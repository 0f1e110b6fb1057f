#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "webpane/inspect.hpp"

namespace browser {

inline constexpr const char* kNoRelayTargetsNotice =
    "This workspace has no non-Lead agents; the Lead is never a relay target.";

// The relay choices of a workspace: its agents that are not its Lead, in
// the order of the list; a private agent is labelled "Private agent".
std::vector<webpane::inspect::AgentChoice> ue_handoff_targets(const std::vector<model::Agent>& agents,
                                                              const model::Workspace& workspace,
                                                              const std::set<std::string>& private_agents);

// Which agent of a workspace receives its Unreal compose hand-offs.
struct UeHandoffTargetMemory {
  std::optional<std::string> target;
  std::optional<std::string> notice;  // shown for an empty list
  bool pinned = false;                // the first automatic choice was made

  // Forgets a target that is no longer a choice; makes the one automatic
  // first choice (capable and running ranked first).
  void reconcile(const std::vector<webpane::inspect::AgentChoice>& choices);
};

}  // namespace browser
