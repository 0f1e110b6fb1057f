#include "core/conduct/dispatch.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/conduct/orchestrate.hpp"
#include "core/conduct/queue.hpp"
#include "core/state/store.hpp"
#include "core/team/feed.hpp"
#include "core/team/preamble.hpp"
#include "util/utf8.hpp"

namespace core::conduct::dispatch {

using Json = nlohmann::ordered_json;

const char* const WX_SHIM_NOTE =
    "This CLI has no Wendrix MCP tools, so the team surface is a PROGRAM on your PATH instead: run `wx help` for "
    "board, tasks, messaging and the ask-the-user channel (`wx board read`, `wx board note \"\u2026\"`, `wx tasks`, "
    "`wx message <agent> \"\u2026\"`, `wx ask \"\u2026\"`). Claiming, completing and failing Conduct tasks is NOT yet "
    "available through `wx`, so ignore the `claim_task`, `complete_task` and `fail_task` instructions above \u2014 "
    "every other instruction above still stands, including your scope \u2014 and report your progress and your "
    "result with `wx board note` and `wx message` instead.";

namespace {

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> strings_of(const Json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

Json* goal_mut(store::RawState& st, const std::string& goal_id) {
  auto g = st.goals.find(goal_id);
  return g != st.goals.end() && g->is_object() ? &*g : nullptr;
}

// The resume attempt count as the prompt shows it.
std::string count_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
      return std::to_string(static_cast<std::int64_t>(d));
    return v.dump();
  }
  return {};
}

struct Summary {
  bool complete = false;
  std::string lead_id;
  std::string goal_text;
  std::string workspace_id;
  std::string goal_id;
};

}  // namespace

std::string task_prompt(const Json& goal, const Json& task, const std::optional<std::string>& extra) {
  const std::string id = str_of(task, "id");
  std::string resume;
  auto attempts = task.is_object() ? task.find("resume_attempts") : task.end();
  if (task.is_object() && attempts != task.end() && orchestrate::json_truthy(*attempts)) {
    std::string blocker = str_of(task, "last_error");
    if (blocker.empty()) blocker = "the previous terminal/session stopped";
    resume = "This is Conduct resume attempt " + count_text(*attempts) + ". Recheck the prior blocker (" +
             std::string(util::utf8::trim(util::utf8::lossy(blocker))) +
             ") and continue from existing work; do not start over. ";
  }
  std::string scope;
  for (const auto& f : strings_of(task, "files")) scope += (scope.empty() ? "" : ", ") + f;
  if (scope.empty()) scope = "coordinate file ownership before editing";
  std::string out = "[CONDUCT TASK " + id + "] Goal: " + str_of(goal, "goal") + ". " + resume +
                    "Your unique assignment: " + str_of(task, "title") + ". " + str_of(task, "instructions") +
                    " Owned files/scope: " + scope + ". Call claim_task(\"" + id +
                    "\") before work. Do not work on another agent's assignment. When finished, call complete_task(\"" +
                    id + "\", summary). If blocked, use send_message or fail_task.";
  if (extra) out += " " + *extra;
  return out;
}

Act decide_locked(store::RawState& st, const std::string& goal_id, const std::string& task_id) {
  Act act;
  auto loc = queue::find_task_location(st, task_id);
  if (!loc || loc->goal_id != goal_id) return act;
  const auto fields = queue::task_fields(st, loc->goal_id, loc->index);
  if (fields.status != "pending" && fields.status != "blocked") return act;
  Json* goal = goal_mut(st, goal_id);
  Json* task = queue::task_at_mut(st, loc->goal_id, loc->index);
  if (!goal || !task) return act;
  std::set<std::string> done;
  for (const auto& t : (*goal)["tasks"])
    if (str_of(t, "status") == "completed" && t.contains("id") && t.at("id").is_string())
      done.insert(t.at("id").get<std::string>());
  for (const auto& dep : strings_of(*task, "depends_on")) {
    if (!done.count(dep)) {
      (*task)["status"] = "blocked";
      act.kind = Act::Kind::Blocked;
      return act;
    }
  }
  auto agent = st.agents.find(fields.assignee_id);
  if (agent == st.agents.end() || !agent->is_object()) {
    (*task)["status"] = "failed";
    (*task)["error"] = "assignee removed";
    act.kind = Act::Kind::Failed;
    return act;
  }
  act.kind = Act::Kind::Send;
  act.assignee_id = fields.assignee_id;
  act.assignee_name = str_of(*agent, "name");
  act.workspace_id = str_of(*goal, "workspace_id");
  act.title = fields.title;
  (*agent)["task"] = task_id + " \u00B7 " + fields.title;
  static const Json kNoWorkspace = Json::object();
  auto ws = st.workspaces.find(act.workspace_id);
  const Json& workspace = ws != st.workspaces.end() && ws->is_object() ? *ws : kNoWorkspace;
  std::optional<std::string> extra;
  if (preamble::agent_engine(*agent, workspace) == "antigravity") extra = WX_SHIM_NOTE;
  act.prompt = task_prompt(*goal, *task, extra);
  // Taken now, inside this write, so a concurrent dispatch cannot send it
  // too; the mark step settles it once the prompt is handed over.
  (*task)["status"] = "queued";
  return act;
}

Act dispatch_task(const store::Store& store, const std::string& goal_id, const std::string& task_id) {
  Act act = store.with_write([&](store::RawState& st) { return decide_locked(st, goal_id, task_id); });
  if (act.kind != Act::Kind::Send) return act;
  const bool typed = queue::queue_prompt(store, act.assignee_id, act.prompt, "task:" + task_id);
  if (typed) {
    store.with_write([&](store::RawState& st) {
      auto loc = queue::find_task_location(st, task_id);
      if (!loc) return;
      Json* task = queue::task_at_mut(st, loc->goal_id, loc->index);
      // A task claimed (or otherwise moved on) meanwhile keeps its status.
      if (!task || str_of(*task, "status") != "queued") return;
      (*task)["status"] = "dispatched";
      (*task)["dispatched_at"] = feed::unix_seconds_now();
    });
  }
  feed::record_feed_by(store, "dispatch", "Conductor", std::nullopt, act.assignee_name, act.title, typed,
                       act.workspace_id);
  return act;
}

void dispatch_ready(const store::Store& store, const std::string& goal_id) {
  const auto ids = store.with_read([&](const store::RawState& st) {
    std::vector<std::string> out;
    auto g = st.goals.find(goal_id);
    if (g == st.goals.end() || !g->is_object()) return out;
    auto t = g->find("tasks");
    if (t == g->end() || !t->is_array()) return out;
    for (const auto& task : *t)
      if (task.is_object() && task.contains("id") && task.at("id").is_string())
        out.push_back(task.at("id").get<std::string>());
    return out;
  });
  for (const auto& id : ids) dispatch_task(store, goal_id, id);

  const Summary sum = store.with_read([&](const store::RawState& st) {
    Summary s;
    s.goal_id = goal_id;
    auto g = st.goals.find(goal_id);
    if (g == st.goals.end() || !g->is_object()) return s;
    s.lead_id = str_of(*g, "lead_id");
    s.goal_text = str_of(*g, "goal");
    s.workspace_id = str_of(*g, "workspace_id");
    if (auto id = g->find("id"); id != g->end() && id->is_string()) s.goal_id = id->get<std::string>();
    std::size_t statuses = 0;
    bool all_done = true;
    if (auto t = g->find("tasks"); t != g->end() && t->is_array()) {
      for (const auto& task : *t) {
        auto st_it = task.is_object() ? task.find("status") : task.end();
        if (!task.is_object() || st_it == task.end() || !st_it->is_string()) continue;
        ++statuses;
        if (st_it->get<std::string>() != "completed") all_done = false;
      }
    }
    s.complete = statuses > 0 && all_done;
    return s;
  });
  if (sum.complete) {
    const bool lead_exists = store.with_write([&](store::RawState& st) {
      if (Json* g = goal_mut(st, goal_id)) {
        (*g)["status"] = "completed";
        (*g)["completed_at"] = feed::unix_seconds_now();
      }
      auto lead = st.agents.find(sum.lead_id);
      return lead != st.agents.end() && lead->is_object();
    });
    if (!sum.lead_id.empty() && lead_exists)
      queue::queue_prompt(store, sum.lead_id,
                          "[CONDUCT GOAL COMPLETE " + sum.goal_id +
                              "] All delegated tasks are complete. Review the results, integrate any remaining "
                              "changes, run final verification, and report to the user.",
                          "goal:" + sum.goal_id + ":complete");
    feed::record_feed_by(store, "goal", "Conductor", std::nullopt, "team", "Completed: " + sum.goal_text, true,
                         sum.workspace_id);
  }
  store.mark_dirty();
}

}  // namespace core::conduct::dispatch
