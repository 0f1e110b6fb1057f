#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// A Lead's task plan for a goal: checked rule by rule, stored as the goal's
// task records, announced and dispatched.
namespace core::conduct::plan {

// Hands a Lead's task plan for a goal to Conduct. Never fails as a call: a
// refusal is a text beginning "error: ", an accepted plan a text beginning
// "plan accepted:".
std::string submit_plan(const store::Store& store, const std::string& lead_key, const std::string& goal_id,
                        const nlohmann::ordered_json& tasks);

// One resolvable participant of the goal.
struct Participant {
  std::string id;
  std::string name;
};

// An accepted plan: what the caller announces and dispatches after the lock.
struct Accepted {
  std::string workspace_id;
  std::string lead_name;
  std::string board_text;
  std::string feed_text;
  struct BoardTarget {
    std::string path;
    std::string name;
  };
  std::optional<BoardTarget> board;
  std::size_t count = 0;
};

// A refusal: the reply text, and whether the step changed the store.
struct Rejected {
  std::string reply;
  bool changed = false;
};

using Outcome = std::variant<Rejected, Accepted>;

// The store step, under the caller's write lock.
Outcome submit_step(store::RawState& state, const std::string& caller_id, const std::string& goal_id,
                    const nlohmann::ordered_json& tasks);

// Value helpers.
bool truthy(const nlohmann::ordered_json& value);
// null "None", booleans "True"/"False", numbers as JSON, texts as they are,
// arrays and objects as compact JSON.
std::string py_str(const nlohmann::ordered_json& value);
// The trimmed text of the first truthy key, else "".
std::string coerce_field(const nlohmann::ordered_json& task, const std::vector<std::string>& keys);
// The trimmed text of a truthy "id", else "task-{position + 1}".
std::string task_id(const nlohmann::ordered_json& task, std::size_t position);
// The text of a truthy "assignee", else of a truthy "to", else "" (untrimmed).
std::string who_string(const nlohmann::ordered_json& task);
// Title and instructions, lower-cased, punctuation runs folded to one space.
std::string fingerprint_of(const std::string& title, const std::string& instructions);

struct Unresolved {};
struct Ambiguous {};
using Resolution = std::variant<Participant, Unresolved, Ambiguous>;
// Exact id, then exact name, then a name containing the text (any case).
Resolution resolve_participant(const std::vector<Participant>& participants, const std::string& assignee);

// Depth-first cycle search over task id -> dependency ids.
using Graph = std::map<std::string, std::vector<std::string>>;
bool graph_has_cycle(const Graph& graph, const std::vector<std::string>& ids);
bool cyclic(const Graph& graph, const std::string& id, std::vector<std::string>& visiting,
            std::vector<std::string>& done);

// A fresh 8-hex id.
std::string gen_8hex();
// Unix seconds with the fraction.
double now_secs();

}  // namespace core::conduct::plan
