#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/state/mutators.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store
namespace core::engine_catalog {
class EngineCatalog;
}
namespace core::schedule {
class RunnerClock;
}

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

// Ordering key of agents for a goal's participants, greatest first: manual
// Lead, pane activity (waiting 5, finished 4, offline 2, working 1), no
// current task, minus the position in the agent table. Reads the pane
// registry (after the caller's store lock).
using Rank = std::array<std::int64_t, 4>;
Rank agent_rank(const store::RawState& state, const std::string& agent_id);

// Keys of the workspace's agents, in agent-table order.
std::vector<std::string> workspace_agent_ids(const store::RawState& state, const std::string& workspace_id);

// The workspace's agents ranked (each once, then a stable sort), cut to the
// requested count.
std::vector<std::string> select_participants(const store::RawState& state, const std::string& workspace_id,
                                             std::int64_t count);

// Engines a goal must check: those of the best-ranked candidates (agents,
// then placeholders carrying the default engine for agents still to add),
// byte-sorted and each once. Under the caller's store lock.
std::vector<std::string> conduct_engine_keys(const store::RawState& state, const std::vector<std::string>& agent_ids,
                                             std::int64_t count, const std::string& default_engine);
// Checks each key for Conduct support; the first failure.
tl::expected<void, mutators::MutErr> check_conduct_engines(const engine_catalog::EngineCatalog& catalog,
                                                           const std::vector<std::string>& keys);
tl::expected<void, mutators::MutErr> validate_conduct_engines(const engine_catalog::EngineCatalog& catalog,
                                                              const store::RawState& state,
                                                              const std::vector<std::string>& agent_ids,
                                                              std::int64_t count, const std::string& default_engine);

// Engine, model, effort, speed and permission mode an agent launches with.
using LaunchTuple = std::array<std::string, 5>;
LaunchTuple effective_launch_tuple(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// Launch fields of an added agent: each from the goal's agent defaults when
// a non-empty text, else from the workspace's base defaults, else "".
nlohmann::ordered_json provision_agent(const nlohmann::ordered_json& agent_defaults,
                                       const nlohmann::ordered_json& base_defaults);

// Stores the request's Unreal MCP settings and provisions access when asked:
// the setup value (null when nothing was provisioned) or the refusal.
tl::expected<nlohmann::ordered_json, mutators::MutErr> prepare_unreal_mcp(const store::Store& store,
                                                                          const std::string& workspace_id,
                                                                          bool unreal_workspace,
                                                                          const nlohmann::ordered_json& body, bool use);

// Starts a goal in a workspace (the current user's engine catalogue).
mutators::MutResult orchestrate_with_catalog_paths(const store::Store& store, const std::string& workspace_id,
                                                   const nlohmann::ordered_json& body);

// Re-sends the planning prompt of a goal to its Lead.
mutators::MutResult retry_goal_planning(const store::Store& store, const std::string& goal_id);

// Resumes a goal's unfinished tasks.
mutators::MutResult continue_goal_work(const store::Store& store, const std::string& goal_id);

// At core start: resumes the open goals.
void recover_orchestration(const store::Store& store);

// One watchdog pass at `now` (Unix seconds): a goal awaiting a plan whose
// Lead sits idle gets its planning prompt again, at most once a minute.
void watchdog_tick(const store::Store& store, double now);

// Seconds between watchdog passes.
inline constexpr int kWatchdogPassSeconds = 15;

// Body of the conduct watchdog thread: one pass every 15 seconds of the
// clock until `stop` is set (and the clock interrupted).
void run_watchdog(const store::Store& store, const std::atomic<bool>& stop, schedule::RunnerClock& clock);

}  // namespace core::conduct::orchestrate
