#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/state/mutators.hpp"

namespace core::store {
class Store;
}

// Conduct: goals turned into lead-written task plans. The operations the
// REST routes and the core runtime call.
namespace core::conduct::orchestrate {

// Starts a goal in a workspace from {"goal", "use_agents", "add_agents",
// "use_unreal_mcp"}.
mutators::MutResult orchestrate_with_catalog_paths(const store::Store& store, const std::string& workspace_id,
                                                   const nlohmann::ordered_json& body);

// Re-sends the planning prompt of a goal to its Lead.
mutators::MutResult retry_goal_planning(const store::Store& store, const std::string& goal_id);

// Resumes a goal's unfinished tasks.
mutators::MutResult continue_goal_work(const store::Store& store, const std::string& goal_id);

// At core start: resumes the open goals.
void recover_orchestration(const store::Store& store);

// Body of the conduct watchdog thread: one pass every 15 seconds. Never
// returns.
[[noreturn]] void run_watchdog(store::Store store);

}  // namespace core::conduct::orchestrate
