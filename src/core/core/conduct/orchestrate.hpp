#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/state/mutators.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Conduct: goals turned into lead-written task plans. The operations the
// REST routes and the core runtime call.
namespace core::conduct::orchestrate {

// Helpers shared by the goal operations.

// None and null are false; a number is true when not 0; a text, array or
// object when not empty.
bool json_truthy(const nlohmann::ordered_json* value);
bool json_truthy(const nlohmann::ordered_json& value);
// A loosely typed integer: a boolean, an integer, a float truncated toward
// zero (saturating), or a trimmed decimal text with an optional sign.
std::optional<std::int64_t> py_int(const nlohmann::ordered_json& value);
// The agent's field when it is a text (verbatim), else "".
std::string agent_field_str(const store::RawState& state, const std::string& agent_id, const std::string& field);
// "goal {} is still {}" for the newest active goal of the workspace; none
// when it has no active goal.
std::optional<std::string> active_goal_conflict(const nlohmann::ordered_json& goals, const std::string& workspace_id);
// Serialises goal starts and continues. Take it before the store lock.
std::unique_lock<std::mutex> orch_lock();

// A Lead opens a goal for its own team: the new goal's id. Queues nothing.
tl::expected<std::string, mutators::MutErr> create_goal(const store::Store& store, const std::string& caller_id,
                                                       const std::string& title,
                                                       const std::optional<std::string>& description);

// The planning prompt of a goal for its Lead (read only; the caller holds
// the store's lock).
std::string conduct_goal_prompt(const nlohmann::ordered_json& goal, const nlohmann::ordered_json& agents,
                                const nlohmann::ordered_json& lead);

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
