#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Sends every task of a goal whose dependencies are completed to its
// assignee, and completes the goal when every task is.
namespace core::conduct::dispatch {

// What the dispatch step decided for one task.
struct Act {
  enum class Kind : std::uint8_t { Nothing, Blocked, Failed, Send };
  Kind kind = Kind::Nothing;
  // Send only.
  std::string assignee_id;
  std::string assignee_name;
  std::string workspace_id;
  std::string title;
  std::string prompt;
};

// The text that hands a task to its assignee.
std::string task_prompt(const nlohmann::ordered_json& goal, const nlohmann::ordered_json& task,
                        const std::optional<std::string>& extra);

// The engine note for an assignee whose CLI has no team MCP tools.
extern const char* const WX_SHIM_NOTE;

// The dispatch step, under the caller's write lock. A task it decides to
// send is marked "queued" here, so that a second dispatch running at the
// same time finds it taken and leaves it alone.
Act decide_locked(store::RawState& state, const std::string& goal_id, const std::string& task_id);

// One task: the decision, then for a send the prompt, its status and the
// feed entry.
Act dispatch_task(const store::Store& store, const std::string& goal_id, const std::string& task_id);

// Every ready task of the goal, then the goal's completion when all are
// done. Never fails; a missing goal yields nothing to do.
void dispatch_ready(const store::Store& store, const std::string& goal_id);

}  // namespace core::conduct::dispatch
