#include "core/conduct/orchestrate.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "core/team/feed.hpp"
#include "roles.hpp"
#include "util/utf8.hpp"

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
