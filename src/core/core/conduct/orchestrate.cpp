#include "core/conduct/orchestrate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/conduct/dispatch.hpp"
#include "core/conduct/queue.hpp"
#include "core/state/store.hpp"
#include "core/team/feed.hpp"
#include "panes/agent_pty.hpp"
#include "roles.hpp"
#include "util/json_member.hpp"
#include "util/json_order.hpp"
#include "util/utf8.hpp"

namespace core::conduct::orchestrate {

using Json = nlohmann::ordered_json;
using mutators::MutErr;

namespace {

const Json* goal_record(const store::RawState& st, const std::string& goal_id) {
  if (!st.goals.is_object()) return nullptr;
  auto it = st.goals.find(goal_id);
  if (it == st.goals.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double num_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

bool json_truthy(const Json* value) { return value && json_truthy(*value); }

bool json_truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

std::optional<std::int64_t> py_int(const Json& v) {
  using Lim = std::numeric_limits<std::int64_t>;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(Lim::max()) ? Lim::max() : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return Lim::max();
    if (d <= -9223372036854775808.0) return Lim::min();
    return static_cast<std::int64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string text(util::utf8::trim(util::utf8::lossy(v.get<std::string>())));
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that the minimum fits.
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (acc < (Lim::min() + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  if (acc == Lim::min()) return std::nullopt;
  return -acc;
}

std::string agent_field_str(const store::RawState& state, const std::string& agent_id, const std::string& field) {
  auto it = state.agents.find(agent_id);
  if (it == state.agents.end()) return {};
  return str_of(*it, field.c_str());
}

std::optional<std::string> active_goal_conflict(const Json& goals, const std::string& workspace_id) {
  if (!goals.is_object()) return std::nullopt;
  const Json* best = nullptr;
  double best_at = 0;
  for (const auto& g : goals) {
    if (!g.is_object()) continue;
    auto w = g.find("workspace_id");
    if (w == g.end() || !w->is_string() || w->get<std::string>() != workspace_id) continue;
    const std::string status = str_of(g, "status");
    if (status != "running" && status != "planning" && status != "attention" && status != "plan_rejected") continue;
    const double at = num_of(g, "created_at");
    if (!best || at > best_at) {
      best = &g;
      best_at = at;
    }
  }
  if (!best) return std::nullopt;
  return "goal " + str_of(*best, "id") + " is still " + str_of(*best, "status");
}

std::unique_lock<std::mutex> orch_lock() {
  // std::mutex has no poisoned state: a holder that failed released it.
  static std::mutex ORCHESTRATION_LOCK;
  return std::unique_lock<std::mutex>(ORCHESTRATION_LOCK);
}

tl::expected<std::string, MutErr> create_goal(const store::Store& store, const std::string& caller_id,
                                              const std::string& title,
                                              const std::optional<std::string>& description) {
  const std::string goal_text(util::utf8::trim(util::utf8::lossy(title)));
  if (goal_text.empty()) return tl::unexpected(MutErr::bad_request("goal title required"));
  std::optional<std::string> desc;
  if (description) {
    std::string d(util::utf8::trim(util::utf8::lossy(*description)));
    if (!d.empty()) desc = std::move(d);
  }
  auto made = store.with_write([&](store::RawState& st) -> tl::expected<std::string, MutErr> {
    auto caller = st.agents.find(caller_id);
    if (caller == st.agents.end() || !caller->is_object()) return tl::unexpected(MutErr::not_found("no such agent"));
    const std::string workspace_id = str_of(*caller, "workspace_id");
    auto lead = caller->find("is_lead");
    const bool is_lead = lead != caller->end() &&
                         ((lead->is_boolean() && lead->get<bool>()) ||
                          (lead->is_number_integer() && lead->get<std::int64_t>() != 0) ||
                          (lead->is_number_unsigned() && lead->get<std::uint64_t>() != 0));
    if (!is_lead) return tl::unexpected(MutErr::bad_request("only the workspace Lead can create a goal"));
    if (!st.goals.is_object()) st.goals = Json::object();
    if (auto conflict = active_goal_conflict(st.goals, workspace_id)) return tl::unexpected(MutErr::conflict(*conflict));
    const std::string lead_name = str_of(*caller, "name");
    std::string lead_source = str_of(*caller, "lead_source");
    if (lead_source.empty()) lead_source = "manual";
    std::string lead_id = str_of(*caller, "id");
    if (lead_id.empty()) lead_id = caller_id;
    Json participants = Json::array();
    for (const auto& a : st.agents) {
      if (!a.is_object()) continue;
      auto w = a.find("workspace_id");
      if (w == a.end() || !w->is_string() || w->get<std::string>() != workspace_id) continue;
      participants.push_back(str_of(a, "id"));
    }
    // Lookups take the first match, so a fresh id must not name a goal
    // that exists already.
    std::string id = mutators::uuid8();
    while (st.goals.contains(id)) id = mutators::uuid8();
    Json goal = Json::object();
    goal["id"] = id;
    goal["workspace_id"] = workspace_id;
    goal["goal"] = goal_text;
    if (desc) goal["description"] = *desc;
    goal["lead_id"] = lead_id;
    goal["lead_name"] = lead_name;
    goal["lead_source"] = lead_source;
    goal["participant_ids"] = std::move(participants);
    goal["status"] = "planning";
    goal["tasks"] = Json::array();
    goal["created_at"] = feed::unix_seconds_now();
    st.goals[id] = std::move(goal);
    (*caller)["task"] = "Plan goal " + id;
    return id;
  });
  if (made) store.mark_dirty();
  return made;
}

std::string conduct_goal_prompt(const Json& goal, const Json& agents, const Json& lead) {
  std::string team;
  std::size_t count = 0;
  auto ids = goal.is_object() ? goal.find("participant_ids") : goal.end();
  if (goal.is_object() && ids != goal.end() && ids->is_array()) {
    for (const auto& pid : *ids) {
      if (!pid.is_string() || !agents.is_object()) continue;
      auto a = agents.find(pid.get<std::string>());
      if (a == agents.end() || !a->is_object()) continue;
      if (count++) team += "; ";
      team += str_of(*a, "name") + " (" + str_of(*a, "id") + ") \u2014 " +
              roles::badge(str_of(*a, "role"), str_of(*a, "specialty"), str_of(*a, "tier"));
    }
  }
  const bool auto_lead = str_of(lead, "lead_source") == "auto";
  auto unreal = goal.is_object() ? goal.find("use_unreal_mcp") : goal.end();
  const bool use_unreal = goal.is_object() && unreal != goal.end() && json_truthy(*unreal);
  std::string out = "[CONDUCT GOAL " + str_of(goal, "id") + "] You are the " +
                    (auto_lead ? "automatically selected " : "") + "Lead. Overall goal: " + str_of(goal, "goal") +
                    ". Team: " + team +
                    ". First create a plan; do not implement or broadcast the overall goal yet. Submit exactly " +
                    std::to_string(count) +
                    " non-overlapping tasks with submit_plan(goal_id, tasks): exactly one task and one assignee per "
                    "participant, including yourself. Each task object needs id, title, instructions, assignee, "
                    "depends_on, and files. Give workers independent implementation/research scopes. Give yourself "
                    "coordination or final integration/review, depending on worker task ids where appropriate. The "
                    "server rejects duplicate work, repeated assignees, dependency cycles, and overlapping file "
                    "scopes. " +
                    roles::lead_briefing();
  if (use_unreal)
    out += " Unreal MCP is requested, but the editor is lifecycle-managed rather than required during planning. Plan "
           "full code/plugin builds while the editor is closed. Assign live asset/editor work after those builds; the "
           "responsible agent must call unreal_editor_status and start_unreal_editor, which will launch the project "
           "and reconnect that agent with native MCP. It must call stop_unreal_editor before a later lock-sensitive "
           "build.";
  return out;
}

namespace {

bool has_tasks(const Json& goal) {
  auto t = goal.find("tasks");
  return t != goal.end() && t->is_array() && !t->empty();
}

using util::json_member::whole_number;

bool pane_alive(const std::string& agent_id) {
  return agent_pty::PANE_REGISTRY.with(agent_id,
                                       [](const agent_pty::AgentInjectHandle* h) { return h && h->alive(); });
}

void request_start(const std::string& agent_id) {
  agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Start, agent_id});
}

}  // namespace

mutators::MutResult retry_goal_planning(const store::Store& store, const std::string& goal_id) {
  struct Head {
    std::string status;
    bool tasks = false;
    std::string lead_id;
    std::string workspace_id;
    std::int64_t attempts = 0;
  };
  auto head = store.with_read([&](const store::RawState& st) -> tl::expected<Head, MutErr> {
    const Json* g = goal_record(st, goal_id);
    if (!g) return tl::unexpected(MutErr::not_found("no such goal"));
    return Head{str_of(*g, "status"), has_tasks(*g), str_of(*g, "lead_id"), str_of(*g, "workspace_id"),
                whole_number(*g, "prompt_attempts")};
  });
  if (!head) return tl::unexpected(head.error());
  if (head->tasks || (head->status != "planning" && head->status != "plan_rejected"))
    return tl::unexpected(MutErr::conflict("goal is no longer awaiting a plan"));

  std::string lead_key = head->lead_id;
  const bool lead_exists = store.with_read([&](const store::RawState& st) { return st.agents.contains(lead_key); });
  if (!lead_exists) {
    // The old Lead was deleted: the workspace's current Lead takes over.
    auto elected = store.with_write([&](store::RawState& st) -> std::optional<std::string> {
      for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
        if (!it->is_object()) continue;
        auto w = it->find("workspace_id");
        auto flag = it->find("is_lead");
        if (w == it->end() || !w->is_string() || *w != head->workspace_id) continue;
        if (flag == it->end() || !flag->is_boolean() || !flag->get<bool>()) continue;
        auto g = st.goals.find(goal_id);
        if (g != st.goals.end() && g->is_object()) {
          auto id = it->find("id");
          (*g)["lead_id"] = id != it->end() && id->is_string() ? id->get<std::string>() : it.key();
          (*g)["lead_name"] = str_of(*it, "name");
        }
        return it.key();
      }
      return std::nullopt;
    });
    if (!elected)
      return tl::unexpected(
          MutErr::bad_request("This goal's leader is gone. Make an agent the leader, then retry the plan."));
    lead_key = *elected;
  }

  const std::int64_t attempt = head->attempts + 1;
  struct Text {
    std::string lead_name;
    std::string prompt;
  };
  const Text text = store.with_read([&](const store::RawState& st) {
    static const Json EMPTY = Json::object();
    const Json* g = goal_record(st, goal_id);
    auto lead = st.agents.find(lead_key);
    const Json& lead_rec = lead != st.agents.end() ? *lead : EMPTY;
    return Text{str_of(lead_rec, "name"), conduct_goal_prompt(g ? *g : EMPTY, st.agents, lead_rec)};
  });
  const bool delivered = queue::queue_prompt(store, lead_key, text.prompt,
                                             "goal:" + goal_id + ":plan-manual-" + std::to_string(attempt));
  if (!pane_alive(lead_key)) request_start(lead_key);
  feed::record_feed_by(store, "retry", "Conductor", std::nullopt, text.lead_name,
                       "Manual planning retry for " + goal_id, delivered, head->workspace_id);
  store.mark_dirty();
  Json out = Json::object();
  out["ok"] = true;
  out["lead"] = text.lead_name;
  out["delivered"] = delivered;
  return out;
}

mutators::MutResult continue_goal_work(const store::Store& store, const std::string& goal_id) {
  struct Head {
    std::string status;
    bool tasks = false;
  };
  auto head = store.with_read([&](const store::RawState& st) -> tl::expected<Head, MutErr> {
    const Json* g = goal_record(st, goal_id);
    if (!g) return tl::unexpected(MutErr::not_found("no such goal"));
    return Head{str_of(*g, "status"), has_tasks(*g)};
  });
  if (!head) return tl::unexpected(head.error());
  if (!head->tasks) {
    if (head->status == "planning" || head->status == "plan_rejected") return retry_goal_planning(store, goal_id);
    return tl::unexpected(MutErr::conflict("goal has no task plan to continue"));
  }
  if (head->status == "completed") return tl::unexpected(MutErr::conflict("goal is already completed"));

  auto lock = orch_lock();
  struct Walk {
    std::size_t resumed = 0;
    std::size_t waiting = 0;
    std::size_t missing = 0;
    std::vector<std::string> to_start;
    std::string workspace_id;
  };
  const Walk walk = store.with_write([&](store::RawState& st) {
    Walk w;
    auto g = st.goals.find(goal_id);
    if (g == st.goals.end() || !g->is_object()) return w;
    w.workspace_id = str_of(*g, "workspace_id");
    auto tasks = g->find("tasks");
    if (tasks == g->end() || !tasks->is_array()) return w;
    std::set<std::string> completed;
    for (const auto& t : *tasks)
      if (t.is_object() && str_of(t, "status") == "completed") {
        auto id = t.find("id");
        if (id != t.end() && id->is_string()) completed.insert(id->get<std::string>());
      }
    const double now = feed::unix_seconds_now();
    for (auto& t : *tasks) {
      if (!t.is_object() || str_of(t, "status") == "completed") continue;
      bool met = true;
      if (auto deps = t.find("depends_on"); deps != t.end() && deps->is_array())
        for (const auto& d : *deps)
          if (!d.is_string() || !completed.count(d.get<std::string>())) met = false;
      if (!met) {
        t["status"] = "blocked";
        ++w.waiting;
        continue;
      }
      const std::string assignee = str_of(t, "assignee_id");
      if (st.agents.contains(assignee)) {
        if (auto e = t.find("error"); e != t.end() && json_truthy(*e)) t["last_error"] = *e;
        util::json_order::swap_remove(t, "error");
        util::json_order::swap_remove(t, "failed_at");
        t["resume_attempts"] = whole_number(t, "resume_attempts") + 1;
        t["resumed_at"] = now;
        t["status"] = "pending";
        ++w.resumed;
        if (std::find(w.to_start.begin(), w.to_start.end(), assignee) == w.to_start.end())
          w.to_start.push_back(assignee);
      } else {
        t["status"] = "failed";
        t["error"] = "assignee removed";
        ++w.missing;
      }
    }
    (*g)["continue_attempts"] = whole_number(*g, "continue_attempts") + 1;
    (*g)["continued_at"] = now;
    (*g)["status"] = w.missing ? "attention" : "running";
    return w;
  });
  dispatch::dispatch_ready(store, goal_id);
  for (const auto& id : walk.to_start) request_start(id);
  feed::record_feed_by(store, "retry", "Conductor", std::nullopt, "team",
                       "Continued " + std::to_string(walk.resumed) + " unfinished task(s) for " + goal_id,
                       walk.missing == 0, walk.workspace_id);
  store.mark_dirty();
  const std::string status = store.with_read([&](const store::RawState& st) {
    const Json* g = goal_record(st, goal_id);
    return g ? str_of(*g, "status") : std::string();
  });
  lock.unlock();
  Json out = Json::object();
  out["ok"] = walk.missing == 0;
  out["goal_id"] = goal_id;
  out["status"] = status;
  out["resumed"] = static_cast<std::int64_t>(walk.resumed);
  out["waiting_on_dependencies"] = static_cast<std::int64_t>(walk.waiting);
  out["missing_assignees"] = static_cast<std::int64_t>(walk.missing);
  return out;
}

}  // namespace core::conduct::orchestrate
