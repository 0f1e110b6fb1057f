// Workspace, agent and goal writes. Every accepted change pokes the refresh
// signal, only after the receipt checks passed.
#include "client/writes.hpp"

#include <algorithm>
#include <cmath>

#include "util/random.hpp"
#include "util/utf8.hpp"

namespace client {

const sjson::RecordDef<BroadcastResult>& BroadcastResult::json_record() {
  static const sjson::RecordDef<BroadcastResult> def{"BroadcastResult", {
      sjson::required("ok", &BroadcastResult::ok),
      sjson::required("delivered", &BroadcastResult::delivered),
  }};
  return def;
}

const sjson::RecordDef<AssignTaskResult>& AssignTaskResult::json_record() {
  static const sjson::RecordDef<AssignTaskResult> def{"AssignTaskResult", {
      sjson::required("ok", &AssignTaskResult::ok),
      sjson::required("delivered", &AssignTaskResult::delivered),
  }};
  return def;
}

const sjson::RecordDef<TaskPlanSubmissionResult>& TaskPlanSubmissionResult::json_record() {
  using R = TaskPlanSubmissionResult;
  static const sjson::RecordDef<R> def{"TaskPlanSubmissionResult", {
      sjson::required("ok", &R::ok),
      sjson::required("goal_id", &R::goal_id),
      sjson::required("accepted_tasks", &R::accepted_tasks),
      sjson::required("goal_status", &R::goal_status),
      sjson::required("message", &R::message),
  }};
  return def;
}

const sjson::RecordDef<OrchestrationResult>& OrchestrationResult::json_record() {
  using R = OrchestrationResult;
  static const sjson::RecordDef<R> def{"OrchestrationResult", {
      sjson::required("ok", &R::ok),
      sjson::required("goal_id", &R::goal_id),
      sjson::required("lead", &R::lead),
      sjson::required("lead_source", &R::lead_source),
      sjson::required("participants", &R::participants),
      sjson::required("added_agents", &R::added_agents),
      sjson::required("agent_defaults", &R::agent_defaults),
      sjson::required("conduct_defaults", &R::conduct_defaults),
      sjson::required("unreal_mcp_setup", &R::unreal_mcp_setup),
  }};
  return def;
}

const sjson::RecordDef<CreateAgentsBatchResponse>& CreateAgentsBatchResponse::json_record() {
  using R = CreateAgentsBatchResponse;
  static const sjson::RecordDef<R> def{"CreateAgentsBatchResponse", {
      sjson::required("agents", &R::agents),
      sjson::required("request_id", &R::request_id),
  }};
  return def;
}

const sjson::RecordDef<RegistryRefreshResult>& RegistryRefreshResult::json_record() {
  using R = RegistryRefreshResult;
  static const sjson::RecordDef<R> def{"RegistryRefreshResult", {
      sjson::field("enabled", &R::enabled),
      sjson::field("status", &R::status),
      sjson::field("message", &R::message),
  }};
  return def;
}

const sjson::RecordDef<UnrealPluginUninstallResponse>& UnrealPluginUninstallResponse::json_record() {
  using R = UnrealPluginUninstallResponse;
  static const sjson::RecordDef<R> def{"UnrealPluginUninstallResponse", {
      sjson::required("ok", &R::ok),
      sjson::required("workspace_id", &R::workspace_id),
      sjson::required("plugin_dir", &R::plugin_dir),
      sjson::required("project_entry_removed", &R::project_entry_removed),
      sjson::field("changelist", &R::changelist),
      sjson::required("state", &R::state),
      sjson::required("detail", &R::detail),
      sjson::required("cleared_workspace_keys", &R::cleared_workspace_keys),
  }};
  return def;
}

namespace {

std::string body_of(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string url_of(const Endpoint& ep, const std::string& path) { return ep.base + path; }

// A read-back write whose 2xx body is read as T: "parse {url} response: {}".
template <class T>
Expected<T> read_back_as(const Endpoint& ep, const std::string& method, const std::string& path, const Json& body) {
  auto text = shape::read_back(ep, method, path, body_of(body), kFrameCallLimit);
  if (!text) return tl::unexpected(text.error());
  auto r = sjson::from_text<T>(*text);
  if (!r) return tl::unexpected("parse " + url_of(ep, path) + " response: " + r.error().text());
  return std::move(*r);
}

Done poked(Done r) {
  if (r) poke_state_refresh();
  return r;
}

std::uint64_t count_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

std::string hex_uuid() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u;
}

bool same_coordinate(const std::optional<float>& have, const Json& want) {
  if (!want.is_number() || !have) return false;
  // The model holds coordinates in single precision: narrow the asked value
  // the same way, or 0.1 would never match what the core stored.
  const double asked = static_cast<double>(static_cast<float>(want.get<double>()));
  return std::fabs(static_cast<double>(*have) - asked) < 2.220446049250313e-16;
}

}  // namespace

bool agent_matches_create_fields(const model::Agent& agent, const Json& spec) {
  if (!spec.is_object()) return true;
  const std::pair<const char*, const std::string model::Agent::*> texts[] = {
      {"name", &model::Agent::name},       {"role", &model::Agent::role},
      {"specialty", &model::Agent::specialty}, {"tier", &model::Agent::tier},
      {"engine", &model::Agent::engine},   {"model", &model::Agent::model},
      {"effort", &model::Agent::effort},   {"speed", &model::Agent::speed},
      {"permission_mode", &model::Agent::permission_mode}, {"engine_mode", &model::Agent::engine_mode},
      {"browser_mode", &model::Agent::browser_mode}, {"cwd", &model::Agent::cwd},
  };
  for (const auto& [key, member] : texts) {
    auto it = spec.find(key);
    if (it == spec.end()) continue;
    if (!it->is_string() || it->get<std::string>() != agent.*member) return false;
  }
  if (auto it = spec.find("is_lead"); it != spec.end()) {
    if (!it->is_boolean() || it->get<bool>() != agent.is_lead) return false;
  }
  if (auto it = spec.find("links"); it != spec.end()) {
    if (!it->is_array() || it->size() != agent.links.size()) return false;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& v = (*it)[i];
      if (!v.is_string() || v.get<std::string>() != agent.links[i]) return false;
    }
  }
  if (auto it = spec.find("graph_x"); it != spec.end() && !same_coordinate(agent.graph_x, *it)) return false;
  if (auto it = spec.find("graph_y"); it != spec.end() && !same_coordinate(agent.graph_y, *it)) return false;
  return true;
}

Expected<model::Workspace> create_workspace_record(const Endpoint& ep, const std::string& name,
                                                   const std::string& category, const std::string& path,
                                                   std::string_view engine) {
  Json body{{"name", name}, {"category", category}, {"path", path}, {"mode", "solo"}};
  if (auto e = util::utf8::trim(engine); !e.empty()) body["engine"] = std::string(e);
  const std::string route = "/api/workspaces";
  auto ws = read_back_as<model::Workspace>(ep, "POST", route, body);
  if (!ws) return ws;
  if (util::utf8::trim(ws->id).empty())
    return tl::unexpected("POST " + url_of(ep, route) + ": response did not include a workspace id");
  poke_state_refresh();
  return ws;
}

Done create_workspace(const Endpoint& ep, const std::string& name, const std::string& category,
                      const std::string& path) {
  auto ws = create_workspace_record(ep, name, category, path, "");
  if (!ws) return tl::unexpected(ws.error());
  return {};
}

Done update_workspace(const Endpoint& ep, std::string_view workspace_id, const Json& patch) {
  return poked(shape::plain_write(ep, "PATCH", "/api/workspaces/" + segment(workspace_id), body_of(patch),
                                  kFrameCallLimit));
}

Done organize_workspaces(const Endpoint& ep,
                         const std::vector<std::pair<std::string, std::vector<std::string>>>& categories) {
  Json list = Json::array();
  for (const auto& [name, ids] : categories) list.push_back({{"name", name}, {"workspace_ids", ids}});
  return poked(shape::plain_write(ep, "PATCH", "/api/workspaces", body_of(Json{{"categories", list}}),
                                  kFrameCallLimit));
}

Done delete_workspace(const Endpoint& ep, std::string_view workspace_id) {
  return poked(
      shape::plain_write(ep, "DELETE", "/api/workspaces/" + segment(workspace_id), std::nullopt, kFrameCallLimit));
}

Expected<model::Agent> create_agent_with(const Endpoint& ep, const std::string& workspace_id, const Json& spec) {
  Json body = spec.is_object() ? spec : Json::object();
  body["workspace_id"] = workspace_id;
  const std::string route = "/api/agents";
  auto agent = read_back_as<model::Agent>(ep, "POST", route, body);
  if (!agent) return agent;
  const std::string url = url_of(ep, route);
  if (util::utf8::trim(agent->id).empty()) return tl::unexpected("POST " + url + ": response did not include an agent id");
  if (agent->workspace_id != workspace_id)
    return tl::unexpected("POST " + url + ": response workspace " + agent->workspace_id +
                          " did not match requested workspace " + workspace_id);
  poke_state_refresh();
  return agent;
}

Expected<std::vector<model::Agent>> post_create_agents_batch(const Endpoint& ep, const std::string& url_path,
                                                             const std::string& body, const std::string& workspace_id,
                                                             const std::string& request_id,
                                                             const std::vector<std::string>& agent_ids,
                                                             const std::vector<Json>& specs) {
  auto text = shape::read_back(ep, "POST", url_path, body, kFrameCallLimit);
  if (!text) return tl::unexpected(text.error());
  auto reply = sjson::from_text<CreateAgentsBatchResponse>(*text);
  if (!reply) return tl::unexpected("parse " + url_of(ep, url_path) + " response: " + reply.error().text());
  if (reply->request_id != request_id) return tl::unexpected(std::string("batch response request id did not match"));
  if (reply->agents.size() != agent_ids.size())
    return tl::unexpected("batch response returned " + std::to_string(reply->agents.size()) + " agents for " +
                          std::to_string(agent_ids.size()) + " specifications");
  std::vector<model::Agent> out;
  for (std::size_t i = 0; i < agent_ids.size(); ++i) {
    const model::Agent* match = nullptr;
    std::size_t seen = 0;
    for (const auto& a : reply->agents) {
      if (a.id != agent_ids[i]) continue;
      ++seen;
      match = &a;
    }
    if (seen != 1)
      return tl::unexpected("batch response did not contain exactly one record for agent `" + agent_ids[i] + "`");
    if (match->workspace_id != workspace_id || !agent_matches_create_fields(*match, specs[i]))
      return tl::unexpected("batch response record `" + agent_ids[i] + "` did not match the normalized request");
    out.push_back(*match);
  }
  return out;
}

Expected<std::vector<model::Agent>> create_agents_atomic(const Endpoint& ep, const std::string& workspace_id,
                                                         const std::vector<Json>& specs) {
  // An empty batch is refused here, in the core's own words, rather than
  // reported as an empty success.
  if (specs.empty()) return tl::unexpected(std::string("agents must contain at least one specification"));
  const std::string request_id = hex_uuid();
  std::vector<std::string> ids;
  while (ids.size() < specs.size()) {
    std::string id = hex_uuid().substr(0, 8);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  Json entries = Json::array();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].is_object()) return tl::unexpected(std::string("agent specification must be a JSON object"));
    Json entry = specs[i];
    entry["id"] = ids[i];
    entries.push_back(std::move(entry));
  }
  const std::string route = "/api/agents/batch";
  const std::string body =
      body_of(Json{{"workspace_id", workspace_id}, {"request_id", request_id}, {"agents", std::move(entries)}});
  auto first = post_create_agents_batch(ep, route, body, workspace_id, request_id, ids, specs);
  if (first) {
    poke_state_refresh();
    return first;
  }
  auto second = post_create_agents_batch(ep, route, body, workspace_id, request_id, ids, specs);
  if (second) {
    poke_state_refresh();
    return second;
  }
  auto state = fetch_state(ep);
  if (!state)
    return tl::unexpected("Could not confirm the atomic create outcome after two attempts (" + first.error() + "; " +
                          second.error() + "); state reconciliation also failed: " + state.error() +
                          ". No starts were queued.");
  std::vector<model::Agent> kept;
  std::vector<std::string> found;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = std::find_if(state->agents.begin(), state->agents.end(),
                           [&](const model::Agent& a) { return a.id == ids[i]; });
    if (it == state->agents.end()) continue;
    found.push_back(ids[i]);
    if (it->workspace_id == workspace_id && agent_matches_create_fields(*it, specs[i])) kept.push_back(*it);
  }
  if (kept.size() == ids.size()) {
    poke_state_refresh();
    return kept;
  }
  if (!found.empty()) {
    std::string list;
    for (const auto& id : found) list += (list.empty() ? "" : ", ") + id;
    return tl::unexpected("Atomic agent creation returned an inconsistent outcome for ids " + list +
                          " after retry: " + second.error() + ". No starts were queued; refresh Wendrix before retrying.");
  }
  return tl::unexpected("Atomic agent creation failed without committing records: " + second.error());
}

Done update_agent(const Endpoint& ep, std::string_view agent_id, const Json& patch) {
  auto r = shape::read_back(ep, "PATCH", "/api/agents/" + segment(agent_id), body_of(patch), kFrameCallLimit);
  if (!r) return tl::unexpected(r.error());
  poke_state_refresh();
  return {};
}

Done delete_agent(const Endpoint& ep, std::string_view agent_id) {
  return poked(shape::plain_write(ep, "DELETE", "/api/agents/" + segment(agent_id), std::nullopt, kFrameCallLimit));
}

Expected<SayOutcome> say_agent_outcome(const Endpoint& ep, std::string_view agent_id, const std::string& text) {
  const std::string route = "/api/agents/" + segment(agent_id) + "/say";
  auto body = shape::plain_read(ep, route, kFrameCallLimit, "POST", body_of(Json{{"text", text}}));
  if (!body) return tl::unexpected(body.error());
  auto reply = sjson::from_text<Json>(*body);
  if (!reply) return tl::unexpected("parse " + url_of(ep, route) + " response: " + reply.error().text());
  poke_state_refresh();
  SayOutcome out;
  const Json& j = *reply;
  if (j.is_object() && j.contains("ok") && j["ok"].is_boolean() && j["ok"].get<bool>()) {
    out.kind = SayOutcome::Kind::Delivered;
    return out;
  }
  const Json* refusal = j.is_object() && j.contains("refusal") ? &j["refusal"] : nullptr;
  std::string kind;
  if (refusal && refusal->is_object() && refusal->contains("kind") && (*refusal)["kind"].is_string())
    kind = (*refusal)["kind"].get<std::string>();
  if (kind == "inbox-full") {
    out = {SayOutcome::Kind::InboxFull, count_of(*refusal, "unread"), count_of(*refusal, "cap")};
  } else if (kind == "too-large") {
    out = {SayOutcome::Kind::TooLarge, count_of(*refusal, "bytes"), count_of(*refusal, "cap")};
  } else if (kind == "no-such-agent") {
    out.kind = SayOutcome::Kind::NoSuchAgent;
  }
  return out;
}

Expected<AssignTaskResult> assign_ad_hoc_task(const Endpoint& ep, std::string_view workspace_id,
                                              const std::string& to, const std::string& task) {
  const std::string route = "/api/workspaces/" + segment(workspace_id) + "/assign";
  auto r = read_back_as<AssignTaskResult>(ep, "POST", route, Json{{"to", to}, {"task", task}});
  if (!r) return r;
  const std::string url = url_of(ep, route);
  if (!r->ok) return tl::unexpected("POST " + url + ": native core did not accept the assignment");
  if (r->delivered > 1)
    return tl::unexpected("POST " + url + ": single-agent assignment reported " + std::to_string(r->delivered) +
                          " deliveries");
  poke_state_refresh();
  return r;
}

Expected<BroadcastResult> broadcast_workspace(const Endpoint& ep, std::string_view workspace_id,
                                              const std::string& text) {
  const std::string route = "/api/workspaces/" + segment(workspace_id) + "/broadcast";
  auto r = read_back_as<BroadcastResult>(ep, "POST", route, Json{{"text", text}});
  if (!r) return r;
  if (!r->ok) return tl::unexpected("POST " + url_of(ep, route) + ": native core did not accept the broadcast");
  poke_state_refresh();
  return r;
}

Expected<OrchestrationResult> orchestrate_detailed(const Endpoint& ep, std::string_view workspace_id,
                                                   const std::string& goal, std::uint32_t use_agents,
                                                   const std::string& model, const std::string& effort,
                                                   const std::string& speed, const std::string& permission_mode,
                                                   bool use_unreal_mcp) {
  const std::string route = "/api/workspaces/" + segment(workspace_id) + "/orchestrate";
  Json body{{"goal", goal},   {"use_agents", use_agents}, {"model", model},
            {"effort", effort}, {"speed", speed},         {"permission_mode", permission_mode},
            {"use_unreal_mcp", use_unreal_mcp}};
  auto r = read_back_as<OrchestrationResult>(ep, "POST", route, body);
  if (!r) return r;
  const std::string url = url_of(ep, route);
  if (!r->ok) return tl::unexpected("POST " + url + ": native core did not start orchestration");
  if (util::utf8::trim(r->goal_id).empty() || util::utf8::trim(r->lead).empty())
    return tl::unexpected("POST " + url + ": orchestration response omitted the goal or Lead identity");
  if (r->participants == 0 || r->participants < r->added_agents)
    return tl::unexpected("POST " + url + ": invalid orchestration counts (" + std::to_string(r->participants) +
                          " participants, " + std::to_string(r->added_agents) + " added)");
  poke_state_refresh();
  return r;
}

Expected<TaskPlanSubmissionResult> submit_task_plan(const Endpoint& ep, const std::string& goal_id,
                                                    const std::vector<Json>& tasks) {
  const std::string route = "/api/goals/" + segment(goal_id) + "/plan";
  Json list = Json::array();
  for (const auto& t : tasks) list.push_back(t);
  auto r = read_back_as<TaskPlanSubmissionResult>(ep, "POST", route, Json{{"tasks", list}});
  if (!r) return r;
  const std::string url = url_of(ep, route);
  if (r->goal_id != goal_id)
    return tl::unexpected("POST " + url + ": response goal " + r->goal_id + " did not match requested goal " + goal_id);
  if (r->ok) {
    if (r->accepted_tasks != tasks.size() || r->message.rfind("plan accepted:", 0) != 0)
      return tl::unexpected("POST " + url + ": inconsistent accepted plan receipt (" +
                            std::to_string(r->accepted_tasks) + " of " + std::to_string(tasks.size()) + " tasks; " +
                            r->message + ")");
  } else if (r->accepted_tasks != 0 || r->message.rfind("error:", 0) != 0) {
    return tl::unexpected("POST " + url + ": inconsistent rejected plan receipt (" + std::to_string(r->accepted_tasks) +
                          " tasks; " + r->message + ")");
  }
  poke_state_refresh();
  return r;
}

Done retry_goal(const Endpoint& ep, std::string_view goal_id) {
  return poked(shape::plain_write(ep, "POST", "/api/goals/" + segment(goal_id) + "/retry", std::nullopt,
                                  kFrameCallLimit));
}

Done continue_goal(const Endpoint& ep, std::string_view goal_id) {
  return poked(shape::plain_write(ep, "POST", "/api/goals/" + segment(goal_id) + "/continue", std::nullopt,
                                  kFrameCallLimit));
}

Expected<UnrealPluginUninstallResponse> uninstall_unreal_plugin(const Endpoint& ep, const std::string& workspace_id) {
  const std::string path = "/api/unreal/plugin";
  // Runs off the frame (the panel's uninstall job) and may wait on source
  // control, so it gets the longer limit.
  auto reply = shape::guarded(ep, "DELETE", path, body_of(Json{{"workspace_id", workspace_id}}), kBackgroundCallLimit);
  if (!reply) return tl::unexpected(reply.error());
  auto r = read_json_response<UnrealPluginUninstallResponse>(*reply, url_of(ep, path));
  if (r) poke_state_refresh();
  return r;
}

}  // namespace client
