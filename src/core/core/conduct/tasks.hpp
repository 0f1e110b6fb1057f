#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
}

// The task lists of Conduct goals as agents read them.
namespace core::conduct::tasks {

// The "tasks" of the goal (or, without a goal id, of the newest goal of the
// agent's workspace) exactly as stored; an empty array when the agent, the
// goal or its list is missing.
nlohmann::ordered_json list_tasks(const store::Store& store, const std::string& agent_id, const std::string& goal_id);

}  // namespace core::conduct::tasks
