#pragma once

#include <string>
#include <vector>

#include "model/engine.hpp"

// The structured agent pane's process-wide lookups about engines.
namespace structured {

// One choice of a session option (value and the label shown for it).
struct SessionOptionChoice {
  std::string value;
  std::string label;
  bool operator==(const SessionOptionChoice&) const = default;
};

// Replaces the engine-to-model-choices map and the engine-to-protocol map
// with ones built from the polled catalogue, each under its own write lock.
void install_catalog_protocols(const std::vector<model::EngineInfo>& engines);

}  // namespace structured
