#pragma once

#include <string>

// What the element inspector and the Unreal relay card hand off to agents.
namespace webpane::inspect {

// One agent offered to a send control.
struct AgentChoice {
  std::string agent_id;
  std::string label;     // "Private agent" for an agent behind privacy glass
  bool capable = false;  // can take the hand-off's tools
  bool running = false;  // its status is "running"
  bool operator==(const AgentChoice&) const = default;
};

}  // namespace webpane::inspect
