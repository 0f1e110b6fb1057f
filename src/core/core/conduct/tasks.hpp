#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Conduct tasks as their assignees work through them: claim, completion and
// failure, ad-hoc assignment and the task lists agents read.
namespace core::conduct::tasks {

// The "tasks" of the goal (or, without a goal id, of the newest goal of the
// agent's workspace) exactly as stored; an empty array when the agent, the
// goal or its list is missing.
nlohmann::ordered_json list_tasks(const store::Store& store, const std::string& agent_id, const std::string& goal_id);

// An agent's "name" and "workspace_id" ("" each when missing).
std::pair<std::string, std::string> agent_name_wid(const store::RawState& state, const std::string& agent_id);

// A workspace's folder "path" and "name"; none when the workspace is
// missing, not an object or empty.
struct PathName {
  std::string path;
  std::string name;
};
std::optional<PathName> ws_path_name(const store::RawState& state, const std::string& workspace_id);

// Results of the write sections.
struct claim_task {
  struct Out {
    enum class Kind { NotAssigned, AlreadyCompleted, Claimed };
    Kind kind = Kind::NotAssigned;
    std::string title;
    std::string name;
    std::string workspace_id;
  };
};
struct complete_task {
  struct Done {
    std::string goal_id;
    std::string title;
    std::string summary;
    std::string name;
    std::string workspace_id;
    std::optional<PathName> board;
  };
  using Out = std::optional<Done>;
};
struct fail_task {
  struct Failed {
    std::string goal_id;
    std::string title;
    std::string name;
    std::string workspace_id;
    std::string lead_id;
  };
  using Out = std::optional<Failed>;
};

// The store steps, under the caller's write lock.
claim_task::Out claim_locked(store::RawState& state, const std::string& task_id, const std::string& caller_id);
complete_task::Out complete_locked(store::RawState& state, const std::string& task_id, const std::string& caller_id,
                                   const std::string& summary);
fail_task::Out fail_locked(store::RawState& state, const std::string& task_id, const std::string& caller_id,
                           const std::string& reason);
// Sets the agent's free-text "task"; does not mark the store changed.
void assign_locked(store::RawState& state, const std::string& agent_id, const std::string& text);
// True when an agent record with that id exists (read lock).
bool lead_exists(const store::Store& store, const std::string& agent_id);

// The operations behind the task tools; each returns the agent's answer.
std::string claim_task(const store::Store& store, const std::string& caller_id, const std::string& task_id);
std::string complete_task(const store::Store& store, const std::string& caller_id, const std::string& task_id,
                          const std::string& summary);
std::string fail_task(const store::Store& store, const std::string& caller_id, const std::string& task_id,
                      const std::string& reason);
// Sets the teammate's "task" and marks the store changed.
void assign_task(const store::Store& store, const std::string& agent_id, const std::string& text);

}  // namespace core::conduct::tasks
