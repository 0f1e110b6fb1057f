#pragma once

#include <optional>
#include <span>
#include <vector>

#include "attention.hpp"
#include "model/agent.hpp"

namespace browser {

// The card grid's attention settings: an optional bucket filter and a sort
// that puts leads first, then agents by urgency.
struct AttentionView {
  std::optional<attention::AttentionBucket> filter;  // none: all agents
  bool sort = false;

  // The agents to draw, from the agents in the grid's order. Reads only each
  // agent's "id" and "is_lead" and its bucket in the map; changes nothing.
  std::vector<const model::Agent*> apply(std::span<const model::Agent* const> agents,
                                         const attention::AttentionMap& map) const;
  std::vector<const model::Agent*> apply(std::span<const model::Agent> agents,
                                         const attention::AttentionMap& map) const;
};

}  // namespace browser
