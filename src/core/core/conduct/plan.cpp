#include "core/conduct/plan.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/conduct/dispatch.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/state/store.hpp"
#include "core/team/board.hpp"
#include "core/team/feed.hpp"
#include "core/team/team.hpp"
#include "util/utf8.hpp"

namespace core::conduct::plan {

using Json = nlohmann::ordered_json;

namespace {

std::string trim(const std::string& s) { return std::string(util::utf8::trim(util::utf8::lossy(s))); }

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member of a task; a task that is not an object has none.
const Json* field(const Json& task, const char* key) {
  if (!task.is_object()) return nullptr;
  auto it = task.find(key);
  return it != task.end() ? &*it : nullptr;
}

std::string wrap(const std::string& reason) {
  return "error: plan rejected \u2014 " + reason + ". Correct the plan and call submit_plan again.";
}

Rejected reject(const std::string& reason) { return Rejected{wrap(reason), false}; }

bool used_task_id(const store::RawState& st, const std::string& id) {
  for (const auto& g : st.goals) {
    auto t = g.is_object() ? g.find("tasks") : g.end();
    if (!g.is_object() || t == g.end() || !t->is_array()) continue;
    for (const auto& task : *t)
      if (str_of(task, "id") == id) return true;
  }
  return false;
}

// Scope keys overlap when equal or when one is a folder of the other.
bool overlaps(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto under = [](const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
  };
  return under(a, b) || under(b, a);
}

}  // namespace

bool truthy(const Json& value) { return orchestrate::json_truthy(value); }

std::string py_str(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string coerce_field(const Json& task, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    const Json* v = field(task, k.c_str());
    if (v && truthy(*v)) return trim(py_str(*v));
  }
  return {};
}

std::string task_id(const Json& task, std::size_t position) {
  const Json* v = field(task, "id");
  if (v && truthy(*v)) return trim(py_str(*v));
  return "task-" + std::to_string(position + 1);
}

std::string who_string(const Json& task) {
  for (const char* k : {"assignee", "to"}) {
    const Json* v = field(task, k);
    if (v && truthy(*v)) return py_str(*v);
  }
  return {};
}

std::string fingerprint_of(const std::string& title, const std::string& instructions) {
  const std::string lower = util::utf8::lowercase(title + " " + instructions);
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    const char32_t c = util::utf8::next(lower, i);
    if (c == U'_' || util::utf8::is_alnum(c)) {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(lower, at, i - at);
    } else {
      gap = true;
    }
  }
  // A leading run would have left a space; there is none, and a trailing
  // one was never written.
  return out;
}

Resolution resolve_participant(const std::vector<Participant>& participants, const std::string& assignee) {
  const std::string needle = util::utf8::lowercase(trim(assignee));
  if (needle.empty()) return Unresolved{};
  for (const auto& p : participants)
    if (util::utf8::lowercase(p.id) == needle) return p;
  std::vector<const Participant*> found;
  for (const auto& p : participants)
    if (util::utf8::lowercase(p.name) == needle) found.push_back(&p);
  if (found.empty())
    for (const auto& p : participants)
      if (util::utf8::lowercase(p.name).find(needle) != std::string::npos) found.push_back(&p);
  if (found.empty()) return Unresolved{};
  if (found.size() > 1) return Ambiguous{};
  return *found.front();
}

bool cyclic(const Graph& graph, const std::string& id, std::vector<std::string>& visiting,
            std::vector<std::string>& done) {
  auto has = [](const std::vector<std::string>& set, const std::string& x) {
    return std::find(set.begin(), set.end(), x) != set.end();
  };
  if (has(visiting, id)) return true;
  if (has(done, id)) return false;
  visiting.push_back(id);
  if (auto it = graph.find(id); it != graph.end())
    for (const auto& dep : it->second)
      if (cyclic(graph, dep, visiting, done)) return true;
  visiting.erase(std::find(visiting.begin(), visiting.end(), id));
  done.push_back(id);
  return false;
}

bool graph_has_cycle(const Graph& graph, const std::vector<std::string>& ids) {
  std::vector<std::string> visiting;
  std::vector<std::string> done;
  for (const auto& id : ids)
    if (cyclic(graph, id, visiting, done)) return true;
  return false;
}

std::string gen_8hex() { return team::gen_hex8(); }

double now_secs() { return feed::unix_seconds_now(); }

Outcome submit_step(store::RawState& st, const std::string& caller_id, const std::string& goal_id,
                    const Json& tasks_in) {
  static const Json kNoTasks = Json::array();
  const Json& tasks = tasks_in.is_array() ? tasks_in : kNoTasks;

  // 1-4: who may submit, and whether the goal takes a plan.
  auto caller = st.agents.find(caller_id);
  if (caller == st.agents.end() || !caller->is_object()) return Rejected{"error: unknown goal or caller"};
  const std::string workspace_id = str_of(*caller, "workspace_id");
  std::string lead_id = str_of(*caller, "id");
  auto cid = caller->find("id");
  if (cid == caller->end() || !cid->is_string()) lead_id = caller_id;
  const std::string lead_name = str_of(*caller, "name");
  auto goal = st.goals.find(goal_id);
  if (goal == st.goals.end() || !goal->is_object() || str_of(*goal, "workspace_id") != workspace_id)
    return Rejected{"error: unknown goal or caller"};
  auto gl = goal->find("lead_id");
  if (gl == goal->end() || !gl->is_string() || gl->get<std::string>() != lead_id)
    return Rejected{"error: only this goal's Lead can submit its plan"};
  auto gs = goal->find("status");
  const std::string status = gs != goal->end() && gs->is_string() ? gs->get<std::string>() : "active";
  if (status != "planning" && status != "plan_rejected") return Rejected{"error: goal is already " + status};

  // 5-6: one task per resolvable participant.
  std::vector<Participant> participants;
  if (auto ids = goal->find("participant_ids"); ids != goal->end() && ids->is_array()) {
    for (const auto& pid : *ids) {
      if (!pid.is_string()) continue;
      auto a = st.agents.find(pid.get<std::string>());
      if (a == st.agents.end() || !a->is_object()) continue;
      auto aid = a->find("id");
      participants.push_back(
          {aid != a->end() && aid->is_string() ? aid->get<std::string>() : pid.get<std::string>(), str_of(*a, "name")});
    }
  }
  if (tasks.size() != participants.size()) {
    (*goal)["status"] = "plan_rejected";
    return Rejected{wrap("expected exactly " + std::to_string(participants.size()) + " tasks (one per participant), received " +
                         std::to_string(tasks.size())),
                    true};
  }

  // 7: titles, instructions, plan ids and duplicate work.
  std::vector<std::string> plan_ids, titles, instructions;
  std::set<std::string> seen_ids, seen_prints;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Json& t = tasks[i];
    std::string pid = task_id(t, i);
    std::string title = coerce_field(t, {"title"});
    std::string instr = coerce_field(t, {"instructions", "task"});
    if (title.empty() || instr.empty()) return reject("task " + pid + " needs both title and instructions");
    if (seen_ids.count(pid)) return reject("duplicate task id " + pid);
    if (!seen_prints.insert(fingerprint_of(title, instr)).second) return reject("duplicate work detected for " + title);
    seen_ids.insert(pid);
    plan_ids.push_back(std::move(pid));
    titles.push_back(std::move(title));
    instructions.push_back(std::move(instr));
  }

  // 8: one assignee per task, each participant once.
  std::vector<Participant> assigned;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Json& t = tasks[i];
    const std::string& pid = plan_ids[i];
    if (field(t, "assignee_id")) return reject("task " + pid + " uses unsupported assignee_id; use assignee or to");
    const std::string who = trim(who_string(t));
    if (who.empty()) return reject("task " + pid + " needs assignee or to");
    auto r = resolve_participant(participants, who);
    if (std::holds_alternative<Ambiguous>(r))
      return reject("task " + pid + " has ambiguous assignee " + who + "; use an exact participant id");
    if (std::holds_alternative<Unresolved>(r)) return reject("task " + pid + " has unresolved assignee " + who);
    const Participant& p = std::get<Participant>(r);
    for (const auto& a : assigned)
      if (a.id == p.id) return reject("participant " + p.name + " (" + p.id + ") is assigned more than once");
    assigned.push_back(p);
  }

  // 9: fresh ids. Lookups take the first match in goal order, so an id
  // already used anywhere is drawn again.
  std::map<std::string, std::string> fresh;
  std::set<std::string> drawn;
  for (const auto& pid : plan_ids) {
    std::string id = gen_8hex();
    while (drawn.count(id) || used_task_id(st, id)) id = gen_8hex();
    drawn.insert(id);
    fresh[pid] = id;
  }

  // 10: dependencies, scopes and the records.
  const double created = now_secs();
  Json records = Json::array();
  std::vector<std::pair<std::string, std::string>> claimed;  // scope key, owner plan id
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Json& t = tasks[i];
    const std::string& pid = plan_ids[i];
    std::vector<std::string> deps;
    if (const Json* d = field(t, "depends_on"); d && d->is_array())
      for (const auto& e : *d) deps.push_back(trim(py_str(e)));
    for (const auto& d : deps)
      if (!fresh.count(d)) return reject("task " + pid + " has an unknown dependency");
    for (const auto& d : deps)
      if (d == pid) return reject("task " + pid + " cannot depend on itself");
    Json files = Json::array();
    if (const Json* f = field(t, "files"); f && f->is_array()) {
      for (const auto& e : *f) {
        std::string entry = py_str(e);
        if (trim(entry).empty()) continue;
        std::replace(entry.begin(), entry.end(), '\\', '/');
        entry = trim(entry);
        std::string key = util::utf8::lowercase(entry);
        while (!key.empty() && key.back() == '/') key.pop_back();
        for (const auto& [other, owner] : claimed)
          if (overlaps(key, other)) return reject("file scope " + key + " overlaps between " + owner + " and " + pid);
        claimed.emplace_back(key, pid);
        files.push_back(std::move(entry));
      }
    }
    Json dep_ids = Json::array();
    for (const auto& d : deps) dep_ids.push_back(fresh[d]);
    Json rec = Json::object();
    rec["id"] = fresh[pid];
    rec["plan_id"] = pid;
    rec["title"] = titles[i];
    rec["instructions"] = instructions[i];
    rec["assignee_id"] = assigned[i].id;
    rec["assignee_name"] = assigned[i].name;
    rec["depends_on"] = std::move(dep_ids);
    rec["files"] = std::move(files);
    rec["status"] = "pending";
    rec["created_at"] = created;
    records.push_back(std::move(rec));
  }

  // 11: no dependency cycle.
  Graph graph;
  std::vector<std::string> order;
  for (const auto& r : records) {
    std::vector<std::string> deps;
    for (const auto& d : r["depends_on"])
      if (d.is_string()) deps.push_back(d.get<std::string>());
    order.push_back(r["id"].get<std::string>());
    graph[order.back()] = std::move(deps);
  }
  if (graph_has_cycle(graph, order)) return reject("task dependencies contain a cycle");

  // 12: commit.
  Accepted a;
  a.workspace_id = workspace_id;
  a.lead_name = lead_name;
  a.count = records.size();
  a.board_text = "Conduct plan accepted for goal " + goal_id + ": ";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) a.board_text += "; ";
    a.board_text += assigned[i].name + " \u2192 " + titles[i];
  }
  a.feed_text = std::to_string(records.size()) + " unique tasks approved";
  if (auto ws = st.workspaces.find(workspace_id); ws != st.workspaces.end() && ws->is_object() && !ws->empty())
    a.board = Accepted::BoardTarget{str_of(*ws, "path"), str_of(*ws, "name")};
  (*goal)["tasks"] = std::move(records);
  (*goal)["status"] = "running";
  (*goal)["plan_submitted_at"] = now_secs();
  (*caller)["task"] = "";
  return a;
}

std::string submit_plan(const store::Store& store, const std::string& lead_key, const std::string& goal_id,
                        const Json& tasks) {
  Outcome out = store.with_write([&](store::RawState& st) { return submit_step(st, lead_key, goal_id, tasks); });
  if (auto* r = std::get_if<Rejected>(&out)) {
    if (r->changed) store.mark_dirty();
    return r->reply;
  }
  const Accepted& a = std::get<Accepted>(out);
  // A workspace without a folder has no board to write to.
  if (a.board && !a.board->path.empty()) board::board_append(a.board->path, a.board->name, a.lead_name, a.board_text);
  feed::record_feed_by(store, "plan", a.lead_name, std::nullopt, "team", a.feed_text, true, a.workspace_id);
  dispatch::dispatch_ready(store, goal_id);
  store.mark_dirty();
  return "plan accepted: " + std::to_string(a.count) + " unique tasks will be dispatched as dependencies allow.";
}

}  // namespace core::conduct::plan
