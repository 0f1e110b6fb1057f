#include "core/conduct/plan.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"

namespace core::conduct::plan {

std::string submit_plan(const store::Store&, const std::string&, const std::string&, const nlohmann::ordered_json&) {
  // Dispatching tasks needs the prompt-delivery queue, which this build
  // does not have; refuse rather than store a plan nobody will run.
  return "error: plan rejected — task dispatch is not available in this build. Correct the plan and call "
         "submit_plan again.";
}

}  // namespace core::conduct::plan
