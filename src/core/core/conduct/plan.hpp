#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
}

namespace core::conduct::plan {

// Hands a Lead's task plan for a goal to Conduct. Never fails as a call: a
// refusal is a text beginning "error: ", an accepted plan a text beginning
// "plan accepted:".
std::string submit_plan(const store::Store& store, const std::string& lead_key, const std::string& goal_id,
                        const nlohmann::ordered_json& tasks);

}  // namespace core::conduct::plan
