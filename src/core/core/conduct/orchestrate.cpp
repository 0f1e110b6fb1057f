#include "core/conduct/orchestrate.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"

namespace core::conduct::orchestrate {

using Json = nlohmann::ordered_json;
using mutators::MutErr;

namespace {

// Planning and dispatch go through the prompt-delivery queue and the engine
// catalogue; until those exist the operations check their inputs and then
// refuse, changing nothing.
const char* kNoCatalog = "the engine catalogue is not available in this build";

const Json* goal_record(const store::RawState& st, const std::string& goal_id) {
  if (!st.goals.is_object()) return nullptr;
  auto it = st.goals.find(goal_id);
  if (it == st.goals.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

mutators::MutResult orchestrate_with_catalog_paths(const store::Store& store, const std::string& workspace_id,
                                                   const Json& body) {
  bool exists = store.with_read([&](const store::RawState& st) {
    return st.workspaces.is_object() && st.workspaces.contains(workspace_id) &&
           st.workspaces.at(workspace_id).is_object();
  });
  if (!exists) return tl::unexpected(MutErr::not_found("no such workspace"));
  auto goal = body.find("goal");
  if (goal == body.end() || !goal->is_string() || goal->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
    return tl::unexpected(MutErr::bad_request("goal required"));
  auto use = body.find("use_agents");
  if (use == body.end() || use->is_null()) use = body.find("add_agents");
  if (use != body.end() && !use->is_null()) {
    if (!use->is_number()) return tl::unexpected(MutErr::bad_request("use_agents must be a number"));
    double n = use->get<double>();
    if (n < 1 || n > 12) return tl::unexpected(MutErr::bad_request("use_agents must be between 1 and 12"));
  }
  return tl::unexpected(MutErr::internal(std::string("cannot load the engine catalog for Conduct: ") + kNoCatalog));
}

mutators::MutResult retry_goal_planning(const store::Store& store, const std::string& goal_id) {
  auto verdict = store.with_read([&](const store::RawState& st) -> std::optional<MutErr> {
    const Json* g = goal_record(st, goal_id);
    if (!g) return MutErr::not_found("no such goal");
    auto tasks = g->find("tasks");
    bool has_tasks = tasks != g->end() && tasks->is_array() && !tasks->empty();
    std::string status = g->contains("status") && g->at("status").is_string() ? g->at("status").get<std::string>() : "";
    if (has_tasks || (status != "planning" && status != "plan_rejected"))
      return MutErr::conflict("goal is no longer awaiting a plan");
    return std::nullopt;
  });
  if (verdict) return tl::unexpected(*verdict);
  return tl::unexpected(MutErr::internal("prompt delivery is not available in this build"));
}

mutators::MutResult continue_goal_work(const store::Store& store, const std::string& goal_id) {
  auto verdict = store.with_read([&](const store::RawState& st) -> std::optional<MutErr> {
    const Json* g = goal_record(st, goal_id);
    if (!g) return MutErr::not_found("no such goal");
    if (g->contains("status") && g->at("status") == "completed") return MutErr::conflict("goal is already completed");
    auto tasks = g->find("tasks");
    if (tasks == g->end() || !tasks->is_array() || tasks->empty())
      return MutErr::conflict("goal has no task plan to continue");
    return std::nullopt;
  });
  if (verdict) return tl::unexpected(*verdict);
  return tl::unexpected(MutErr::internal("prompt delivery is not available in this build"));
}

void recover_orchestration(const store::Store&) {}

void run_watchdog(store::Store store) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(15));
    // A watchdog pass looks for stalled goals; with no dispatch there are
    // no running tasks to watch.
    (void)store;
  }
}

}  // namespace core::conduct::orchestrate
