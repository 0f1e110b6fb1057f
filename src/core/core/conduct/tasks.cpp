#include "core/conduct/tasks.hpp"

#include <tuple>

#include <nlohmann/json.hpp>

#include "core/companion/events.hpp"
#include "core/conduct/dispatch.hpp"
#include "core/conduct/queue.hpp"
#include "core/state/store.hpp"
#include "core/team/board.hpp"
#include "core/team/feed.hpp"
#include "util/utf8.hpp"

namespace core::conduct::tasks {

using Json = nlohmann::ordered_json;

namespace {

const char* kNotAssigned = "error: task is not assigned to you";

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim(const std::string& s) { return std::string(util::utf8::trim(util::utf8::lossy(s))); }

// The caller's task, when it owns it: the task's place and its fields.
struct Owned {
  queue::TaskLocation loc;
  queue::TaskFields fields;
};
std::optional<Owned> owned(const store::RawState& st, const std::string& task_id, const std::string& caller_id) {
  auto loc = queue::find_task_location(st, task_id);
  if (!loc) return std::nullopt;
  auto fields = queue::task_fields(st, loc->goal_id, loc->index);
  if (st.agents.find(caller_id) == st.agents.end() || fields.assignee_id != caller_id) return std::nullopt;
  return Owned{*loc, std::move(fields)};
}

void set_agent_task(store::RawState& st, const std::string& agent_id, const std::string& text) {
  auto a = st.agents.find(agent_id);
  if (a != st.agents.end() && a->is_object()) (*a)["task"] = text;
}

}  // namespace

std::pair<std::string, std::string> agent_name_wid(const store::RawState& st, const std::string& agent_id) {
  auto a = st.agents.find(agent_id);
  if (a == st.agents.end() || !a->is_object()) return {};
  return {str_of(*a, "name"), str_of(*a, "workspace_id")};
}

std::optional<PathName> ws_path_name(const store::RawState& st, const std::string& workspace_id) {
  auto w = st.workspaces.find(workspace_id);
  if (w == st.workspaces.end() || !w->is_object() || w->empty()) return std::nullopt;
  return PathName{str_of(*w, "path"), str_of(*w, "name")};
}

claim_task::Out claim_locked(store::RawState& st, const std::string& task_id, const std::string& caller_id) {
  claim_task::Out out;
  auto o = owned(st, task_id, caller_id);
  if (!o) return out;
  if (o->fields.status == "completed") {
    out.kind = claim_task::Out::Kind::AlreadyCompleted;
    return out;
  }
  if (Json* t = queue::task_at_mut(st, o->loc.goal_id, o->loc.index)) {
    (*t)["status"] = "working";
    (*t)["claimed_at"] = feed::unix_seconds_now();
  }
  out.kind = claim_task::Out::Kind::Claimed;
  out.title = o->fields.title;
  std::tie(out.name, out.workspace_id) = agent_name_wid(st, caller_id);
  return out;
}

complete_task::Out complete_locked(store::RawState& st, const std::string& task_id, const std::string& caller_id,
                                   const std::string& summary) {
  auto o = owned(st, task_id, caller_id);
  if (!o) return std::nullopt;
  complete_task::Done d;
  d.goal_id = o->loc.goal_id;
  d.title = o->fields.title;
  d.summary = trim(summary);
  if (Json* t = queue::task_at_mut(st, o->loc.goal_id, o->loc.index)) {
    (*t)["status"] = "completed";
    (*t)["summary"] = d.summary;
    (*t)["completed_at"] = feed::unix_seconds_now();
  }
  std::tie(d.name, d.workspace_id) = agent_name_wid(st, caller_id);
  set_agent_task(st, caller_id, "");
  d.board = ws_path_name(st, d.workspace_id);
  return d;
}

fail_task::Out fail_locked(store::RawState& st, const std::string& task_id, const std::string& caller_id,
                           const std::string& reason) {
  auto o = owned(st, task_id, caller_id);
  if (!o) return std::nullopt;
  fail_task::Failed f;
  f.goal_id = o->loc.goal_id;
  f.title = o->fields.title;
  if (Json* t = queue::task_at_mut(st, o->loc.goal_id, o->loc.index)) {
    (*t)["status"] = "failed";
    (*t)["error"] = trim(reason);
    (*t)["failed_at"] = feed::unix_seconds_now();
  }
  if (auto g = st.goals.find(o->loc.goal_id); g != st.goals.end() && g->is_object()) {
    f.lead_id = str_of(*g, "lead_id");
    (*g)["status"] = "attention";
  }
  std::tie(f.name, f.workspace_id) = agent_name_wid(st, caller_id);
  set_agent_task(st, caller_id, "");
  return f;
}

void assign_locked(store::RawState& st, const std::string& agent_id, const std::string& text) {
  set_agent_task(st, agent_id, text);
}

bool lead_exists(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) {
    auto a = st.agents.find(agent_id);
    return a != st.agents.end() && a->is_object();
  });
}

std::string claim_task(const store::Store& store, const std::string& caller_id, const std::string& task_id) {
  const auto out = store.with_write([&](store::RawState& st) { return claim_locked(st, task_id, caller_id); });
  using Kind = claim_task::Out::Kind;
  if (out.kind == Kind::NotAssigned) return kNotAssigned;
  if (out.kind == Kind::AlreadyCompleted) return "already completed";
  feed::record_feed_by(store, "claim", out.name, std::nullopt, "task", out.title, true, out.workspace_id);
  store.mark_dirty();
  return "claimed: " + out.title;
}

std::string complete_task(const store::Store& store, const std::string& caller_id, const std::string& task_id,
                          const std::string& summary) {
  const auto out =
      store.with_write([&](store::RawState& st) { return complete_locked(st, task_id, caller_id, summary); });
  if (!out) return kNotAssigned;
  feed::record_feed_by(store, "complete", out->name, std::nullopt, "task", out->title, true, out->workspace_id);
  companion::events::note_agent_edge(store, caller_id, companion::events::EventKind::TaskDone, out->title);
  // A workspace without a folder has no board to write to.
  if (out->board && !out->board->path.empty())
    board::board_append(out->board->path, out->board->name, out->name,
                        "Completed " + out->title + ": " + out->summary);
  dispatch::dispatch_ready(store, out->goal_id);
  return "completed: " + out->title + ". Ready dependent tasks were dispatched.";
}

std::string fail_task(const store::Store& store, const std::string& caller_id, const std::string& task_id,
                      const std::string& reason) {
  const auto out = store.with_write([&](store::RawState& st) { return fail_locked(st, task_id, caller_id, reason); });
  if (!out) return kNotAssigned;
  const std::string what = out->title + ": " + reason;
  feed::record_feed_by(store, "failed", out->name, std::nullopt, "Lead", what, false, out->workspace_id);
  companion::events::note_agent_edge(store, caller_id, companion::events::EventKind::Blocked, what);
  if (!out->lead_id.empty() && out->lead_id != caller_id && lead_exists(store, out->lead_id))
    queue::queue_prompt(store, out->lead_id,
                        "[CONDUCT BLOCKED " + task_id + "] " + out->name + " could not complete " + out->title + ": " +
                            reason + ". Re-plan or assist.",
                        "goal:" + out->goal_id + ":failed:" + task_id);
  store.mark_dirty();
  return "failure recorded and Lead notified";
}

void assign_task(const store::Store& store, const std::string& agent_id, const std::string& text) {
  store.with_write([&](store::RawState& st) { assign_locked(st, agent_id, text); });
  store.mark_dirty();
}

Json list_tasks(const store::Store& store, const std::string& agent_id, const std::string& goal_id) {
  return store.with_read([&](const store::RawState& s) {
    auto tasks_of = [](const Json& goal) {
      auto t = goal.find("tasks");
      return t != goal.end() && t->is_array() ? *t : Json::array();
    };
    auto agent = s.agents.find(agent_id);
    if (agent == s.agents.end() || !agent->is_object()) return Json::array();
    if (!goal_id.empty()) {
      auto g = s.goals.find(goal_id);
      if (g == s.goals.end() || !g->is_object()) return Json::array();
      return tasks_of(*g);
    }
    const std::string workspace_id = str_of(*agent, "workspace_id");
    const Json* newest = nullptr;
    double newest_at = 0;
    for (const auto& g : s.goals) {
      if (!g.is_object()) continue;
      auto gw = g.find("workspace_id");
      if (gw == g.end() || !gw->is_string() || gw->get<std::string>() != workspace_id) continue;
      auto c = g.find("created_at");
      const double at = c != g.end() && c->is_number() ? c->get<double>() : 0.0;
      if (!newest || at > newest_at) {
        newest = &g;
        newest_at = at;
      }
    }
    return newest ? tasks_of(*newest) : Json::array();
  });
}

}  // namespace core::conduct::tasks
