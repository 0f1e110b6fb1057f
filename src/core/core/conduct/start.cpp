// Starting a goal from the window: the agent ranking, the engine check, the
// added agents, the participants' launch settings and the goal itself.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/conduct/orchestrate.hpp"
#include "core/conduct/queue.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/state/projection.hpp"
#include "core/state/store.hpp"
#include "core/team/board.hpp"
#include "core/team/feed.hpp"
#include "core/team/preamble.hpp"
#include "core/unreal/provision.hpp"
#include "core/unreal/settings.hpp"
#include "panes/agent_pty.hpp"
#include "sjson/error.hpp"
#include "util/utf8.hpp"

namespace core::conduct::orchestrate {

using Json = nlohmann::ordered_json;
using mutators::MutErr;
namespace ec = core::engine_catalog;

namespace {

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string str_of(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool in_workspace(const Json& agent, const std::string& workspace_id) {
  const Json* w = member(agent, "workspace_id");
  return w && w->is_string() && w->get_ref<const std::string&>() == workspace_id;
}

std::int64_t activity_score(const std::string& agent_id) {
  const auto activity = agent_pty::PANE_REGISTRY.with(agent_id, [](const agent_pty::AgentInjectHandle* h) {
    return h && h->alive() ? h->activity() : agent_pty::Activity::Offline;
  });
  switch (activity) {
    case agent_pty::Activity::Waiting:
      return 5;
    case agent_pty::Activity::Finished:
      return 4;
    case agent_pty::Activity::Working:
      return 1;
    case agent_pty::Activity::Offline:
      break;
  }
  return 2;
}

bool pane_live(const std::string& agent_id) {
  return agent_pty::PANE_REGISTRY.with(agent_id, [](const agent_pty::AgentInjectHandle* h) { return h && h->alive(); });
}

// Ranks every id once, then sorts: a comparator reading live pane activity
// could answer differently within one sort.
template <typename T>
void stable_rank_sort(std::vector<std::pair<Rank, T>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

// The first agent of the workspace with a truthy "is_lead", else its first
// agent; none for an empty workspace.
const Json* defaults_lead(const store::RawState& st, const std::string& workspace_id, std::string* key = nullptr) {
  const Json* first = nullptr;
  std::string first_key;
  for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
    if (!in_workspace(*it, workspace_id)) continue;
    if (json_truthy(member(*it, "is_lead"))) {
      if (key) *key = it.key();
      return &*it;
    }
    if (!first) {
      first = &*it;
      first_key = it.key();
    }
  }
  if (key) *key = first_key;
  return first;
}

Json conduct_overrides(const Json& body, std::int64_t count) {
  Json o = Json::object();
  for (const char* key : {"model", "effort", "speed", "permission_mode", "engine"})
    if (const Json* v = member(body, key); v && !v->is_null()) o[key] = *v;
  o["use_agents"] = count;
  return o;
}

Json agent_defaults_of(const Json& defaults) {
  Json out = Json::object();
  for (const char* key : {"model", "effort", "speed", "permission_mode", "engine"}) {
    const Json* v = member(defaults, key);
    out[key] = v ? *v : Json();
  }
  return out;
}

}  // namespace

std::vector<std::string> workspace_agent_ids(const store::RawState& st, const std::string& workspace_id) {
  std::vector<std::string> ids;
  if (!st.agents.is_object()) return ids;
  for (auto it = st.agents.begin(); it != st.agents.end(); ++it)
    if (in_workspace(*it, workspace_id)) ids.push_back(it.key());
  return ids;
}

Rank agent_rank(const store::RawState& st, const std::string& agent_id) {
  const Json* agent = nullptr;
  std::int64_t position = 0;
  if (st.agents.is_object()) {
    std::int64_t i = 0;
    for (auto it = st.agents.begin(); it != st.agents.end(); ++it, ++i) {
      if (it.key() == agent_id) {
        agent = &*it;
        position = i;
        break;
      }
    }
  }
  std::int64_t manual = 0;
  bool no_task = true;
  if (agent && agent->is_object()) {
    const Json* src = member(*agent, "lead_source");
    manual = json_truthy(member(*agent, "is_lead")) && !(src && src->is_string() && *src == "auto") ? 1 : 0;
    no_task = !json_truthy(member(*agent, "task"));
  }
  return Rank{manual, activity_score(agent_id), no_task ? 1 : 0, -position};
}

std::vector<std::string> select_participants(const store::RawState& st, const std::string& workspace_id,
                                             std::int64_t count) {
  std::vector<std::pair<Rank, std::string>> ranked;
  for (auto& id : workspace_agent_ids(st, workspace_id)) ranked.emplace_back(agent_rank(st, id), std::move(id));
  stable_rank_sort(ranked);
  std::vector<std::string> out;
  for (auto& [rank, id] : ranked) {
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> conduct_engine_keys(const store::RawState& st, const std::vector<std::string>& agent_ids,
                                             std::int64_t count, const std::string& default_engine) {
  std::vector<std::pair<Rank, std::string>> candidates;
  for (const auto& id : agent_ids) {
    std::string engine = agent_field_str(st, id, "engine");
    if (engine.empty()) engine = default_engine;
    candidates.emplace_back(agent_rank(st, id), std::move(engine));
  }
  const auto total = static_cast<std::int64_t>(st.agents.is_object() ? st.agents.size() : 0);
  for (std::int64_t k = 0; static_cast<std::int64_t>(candidates.size()) < count; ++k)
    candidates.emplace_back(Rank{0, 2, 1, -(total + k)}, default_engine);
  stable_rank_sort(candidates);
  std::vector<std::string> keys;
  for (auto& [rank, engine] : candidates) {
    if (static_cast<std::int64_t>(keys.size()) >= count) break;
    keys.push_back(std::move(engine));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

tl::expected<void, MutErr> check_conduct_engines(const ec::EngineCatalog& catalog,
                                                 const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (key.empty()) return tl::unexpected(MutErr::internal("Conduct resolved an empty engine selection"));
    const ec::EngineDefinition* def = catalog.resolve(key);
    if (!def)
      return tl::unexpected(
          MutErr::bad_request("engine " + sjson::debug_quote(key) + " is unavailable and cannot be used with Conduct"));
    const std::string named = sjson::debug_quote(def->display_name) + " (" + def->key.str() + ")";
    if (def->protocol == ec::EngineProtocol::Terminal)
      return tl::unexpected(
          MutErr::bad_request("terminal-only engine " + named + " cannot be used with Conduct team orchestration"));
    switch (def->capabilities.conduct) {
      case ec::CapabilitySupport::Supported:
        break;
      case ec::CapabilitySupport::Unsupported:
        return tl::unexpected(MutErr::bad_request("engine " + named + " does not support Conduct team orchestration"));
      case ec::CapabilitySupport::Unknown:
        return tl::unexpected(MutErr::bad_request(
            "engine " + named + " has not verified Conduct support; probe it before using it for team orchestration"));
    }
  }
  return {};
}

tl::expected<void, MutErr> validate_conduct_engines(const ec::EngineCatalog& catalog, const store::RawState& st,
                                                    const std::vector<std::string>& agent_ids, std::int64_t count,
                                                    const std::string& default_engine) {
  return check_conduct_engines(catalog, conduct_engine_keys(st, agent_ids, count, default_engine));
}

LaunchTuple effective_launch_tuple(const Json& agent, const Json& workspace) {
  return {preamble::agent_engine(agent, workspace), str_of(agent, "model"), str_of(agent, "effort"),
          str_of(agent, "speed"), str_of(agent, "permission_mode")};
}

Json provision_agent(const Json& agent_defaults, const Json& base_defaults) {
  Json out = Json::object();
  for (const char* key : {"engine", "model", "effort", "speed", "permission_mode"}) {
    std::string v = str_of(agent_defaults, key);
    if (v.empty()) v = str_of(base_defaults, key);
    out[key] = v;
  }
  return out;
}

tl::expected<Json, MutErr> prepare_unreal_mcp(const store::Store& store, const std::string& workspace_id,
                                              bool unreal_workspace, const Json& body, bool use) {
  const Json* settings = member(body, "ue_mcp_settings");
  const bool settings_given = settings && !settings->is_null();
  if (!use && (!settings_given || !unreal_workspace)) return Json();
  if (use && !unreal_workspace)
    return tl::unexpected(MutErr::bad_request("Use Unreal MCP requires an Unreal workspace"));
  if (settings && json_truthy(*settings) && !settings->is_object())
    return tl::unexpected(MutErr::bad_request("ue_mcp_settings must be an object"));
  Json wanted = settings && json_truthy(*settings) ? *settings : Json::object();
  wanted["use_if_needed"] = use;
  // The settings are resolved against the other workspaces' ports and saved
  // on the workspace; the settings step then makes sure they are in force.
  auto saved = store.with_write([&](store::RawState& st) -> tl::expected<void, std::string> {
    auto ws = st.workspaces.find(workspace_id);
    if (ws == st.workspaces.end() || !ws->is_object()) return tl::unexpected(std::string("no such workspace"));
    auto resolved = mutators::resolve_ue_mcp_settings(st.workspaces, *ws, &wanted);
    if (!resolved) return tl::unexpected(resolved.error());
    (*ws)["ue_mcp_settings"] = resolved->first;
    return {};
  });
  if (!saved) return tl::unexpected(MutErr::bad_request(saved.error()));
  store.mark_dirty();
  if (auto configured = unreal::settings::configure_workspace_unreal_mcp(store, workspace_id); !configured)
    return tl::unexpected(MutErr::bad_request(configured.error()));
  if (!use) return Json();
  auto setup = unreal::provision::provision_workspace_unreal_mcp_with_runners(store, workspace_id);
  if (!setup) return tl::unexpected(MutErr::bad_request("Unreal MCP setup failed: " + setup.error()));
  Json value = std::move(*setup);
  if (value.is_object()) value["editor_lifecycle"] = "agent-managed";
  return value;
}

mutators::MutResult orchestrate_with_catalog_paths(const store::Store& store, const std::string& workspace_id,
                                                   const Json& body) {
  // 1-2: the workspace and its leader.
  struct Head {
    bool exists = false;
    bool has_lead = false;
    bool unreal = false;
  };
  const Head head = store.with_read([&](const store::RawState& st) {
    Head h;
    auto ws = st.workspaces.find(workspace_id);
    h.exists = ws != st.workspaces.end() && ws->is_object();
    if (!h.exists) return h;
    h.has_lead = mutators::workspace_has_lead(st, workspace_id);
    h.unreal = json_truthy(member(*ws, "ue5"));
    return h;
  });
  if (!head.exists) return tl::unexpected(MutErr::not_found("no such workspace"));
  if (!head.has_lead)
    return tl::unexpected(MutErr::bad_request(
        "This workspace has no leader \u2014 Conduct delegation is off. Make one agent the leader (agent card \u2192 "
        "Make leader) to delegate goals, or prompt each agent in its own terminal."));

  // 3: the goal text.
  std::string goal_text;
  if (const Json* g = member(body, "goal"); g && g->is_string())
    goal_text = std::string(util::utf8::trim(util::utf8::lossy(g->get<std::string>())));
  if (goal_text.empty()) return tl::unexpected(MutErr::bad_request("goal required"));

  // 4-5: how many take part.
  const auto current = store.with_read([&](const store::RawState& st) {
    return static_cast<std::int64_t>(workspace_agent_ids(st, workspace_id).size());
  });
  std::int64_t requested = 1;
  const MutErr not_a_number = MutErr::bad_request("use_agents must be a number");
  if (const Json* use = member(body, "use_agents"); use && !use->is_null()) {
    auto n = py_int(*use);
    if (!n) return tl::unexpected(not_a_number);
    requested = *n;
  } else if (const Json* add = member(body, "add_agents")) {
    std::int64_t extra = 0;
    if (json_truthy(*add)) {
      auto n = py_int(*add);
      if (!n) return tl::unexpected(not_a_number);
      extra = *n;
    }
    // Saturating: a huge count is refused by the range check below.
    if (extra > 0 && current > std::numeric_limits<std::int64_t>::max() - extra)
      requested = std::numeric_limits<std::int64_t>::max();
    else
      requested = std::max<std::int64_t>(current + extra, 1);
  } else {
    requested = store.with_read([&](const store::RawState& st) -> std::int64_t {
      const Json raw = core::projection::conduct_defaults_raw(st, workspace_id);
      const Json* n = member(raw, "use_agents");
      if (n && n->is_number_integer()) return n->get<std::int64_t>();
      if (n && n->is_number_unsigned() &&
          n->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n->get<std::uint64_t>());
      return 1;
    });
  }
  if (requested < 1 || requested > 12)
    return tl::unexpected(MutErr::bad_request("use_agents must be between 1 and 12"));

  // 6: the engine catalogue.
  auto paths = ec::EngineCatalogPaths::for_current_user();
  if (!paths)
    return tl::unexpected(MutErr::internal("cannot resolve the engine catalog for Conduct: " + paths.error().message));
  auto catalog = ec::EngineCatalog::load_offline(*paths);
  if (!catalog)
    return tl::unexpected(MutErr::internal("cannot load the engine catalog for Conduct: " + catalog.error().message));

  // 7: every engine that would take part.
  const Json overrides = conduct_overrides(body, requested);
  const auto keys = store.with_read([&](const store::RawState& st) {
    const Json* lead = defaults_lead(st, workspace_id);
    const Json defaults = core::projection::conduct_defaults_with(st, workspace_id, lead, &overrides);
    return conduct_engine_keys(st, workspace_agent_ids(st, workspace_id), requested, str_of(defaults, "engine"));
  });
  if (auto checked = check_conduct_engines(*catalog, keys); !checked) return tl::unexpected(checked.error());

  // 8: a workspace runs one goal at a time.
  const auto conflict = [&]() {
    return store.with_read([&](const store::RawState& st) { return active_goal_conflict(st.goals, workspace_id); });
  };
  {
    auto lock = orch_lock();
    if (auto c = conflict()) return tl::unexpected(MutErr::conflict(*c));
  }

  // 9: Unreal MCP, outside the orchestration lock.
  const bool use_unreal = json_truthy(member(body, "use_unreal_mcp"));
  auto unreal_setup = prepare_unreal_mcp(store, workspace_id, head.unreal, body, use_unreal);
  if (!unreal_setup) return tl::unexpected(unreal_setup.error());

  // 10-20 under the orchestration lock; what it queues for panes goes out
  // after.
  auto lock = orch_lock();
  if (auto c = conflict()) return tl::unexpected(MutErr::conflict(*c));

  // 11: the effective defaults, stored on the workspace.
  struct Defaults {
    std::string lead_key;
    Json conduct;
    Json agent;
    std::int64_t to_add = 0;
  };
  const Defaults defaults = store.with_write([&](store::RawState& st) {
    Defaults d;
    const Json* lead = defaults_lead(st, workspace_id, &d.lead_key);
    d.conduct = core::projection::conduct_defaults_with(st, workspace_id, lead, &overrides);
    if (auto ws = st.workspaces.find(workspace_id); ws != st.workspaces.end() && ws->is_object())
      (*ws)["conduct_defaults"] = d.conduct;
    d.agent = agent_defaults_of(d.conduct);
    d.to_add =
        std::max<std::int64_t>(requested - static_cast<std::int64_t>(workspace_agent_ids(st, workspace_id).size()), 0);
    return d;
  });
  store.mark_dirty();

  // 12: the agents still missing, made as the window makes them.
  std::int64_t added = 0;
  for (std::int64_t i = 0; i < defaults.to_add; ++i) {
    auto created = store.with_write([&](store::RawState& st) -> tl::expected<mutators::CreatedAgent, MutErr> {
      std::string id;
      do id = mutators::uuid8();
      while (st.agents.contains(id));
      auto lead = st.agents.find(defaults.lead_key);
      const Json* lead_rec = lead != st.agents.end() ? &*lead : nullptr;
      const Json base = core::projection::conduct_defaults_with(st, workspace_id, lead_rec, nullptr);
      Json spec = provision_agent(defaults.agent, base);
      spec["workspace_id"] = workspace_id;
      spec["role"] = "builder";
      spec["tier"] = "standard";
      return mutators::create_agent_in_state(st, spec, id);
    });
    if (!created) return tl::unexpected(created.error());
    store.register_token(created->token, created->id);
    store.mark_dirty();
    ++added;
  }

  // 13: the participants.
  const auto participants =
      store.with_read([&](const store::RawState& st) { return select_participants(st, workspace_id, requested); });

  // 14: missing launch settings filled; live panes whose launch changed (or
  // every live pane, for Unreal MCP) restart.
  const auto changed = store.with_write([&](store::RawState& st) {
    std::vector<bool> out(participants.size(), false);
    const Json* ws_rec = member(st.workspaces, workspace_id.c_str());
    const Json workspace = ws_rec ? *ws_rec : Json::object();
    for (std::size_t i = 0; i < participants.size(); ++i) {
      auto it = st.agents.find(participants[i]);
      if (it == st.agents.end() || !it->is_object()) continue;
      const LaunchTuple before = effective_launch_tuple(*it, workspace);
      for (const auto& [key, value] : defaults.agent.items())
        if (!json_truthy(member(*it, key.c_str()))) (*it)[key] = value;
      out[i] = effective_launch_tuple(*it, workspace) != before;
    }
    return out;
  });
  store.mark_dirty();
  for (std::size_t i = 0; i < participants.size(); ++i)
    if ((changed[i] || use_unreal) && pane_live(participants[i])) agent_pty::request_pane_stop(participants[i]);

  // 16: the goal.
  struct Started {
    std::string lead_key;
    std::string lead_name;
    std::string lead_source;
    std::string goal_id;
    std::string prompt;
    std::string start_text;
    std::string ws_path;
    std::string ws_name;
  };
  const Json agent_defaults = defaults.agent;
  const Json setup = *unreal_setup;
  auto started = store.with_write([&](store::RawState& st) -> tl::expected<Started, MutErr> {
    auto lead = st.agents.end();
    for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
      const Json* flag = member(*it, "is_lead");
      if (in_workspace(*it, workspace_id) && flag && flag->is_boolean() && flag->get<bool>()) {
        lead = it;
        break;
      }
    }
    if (lead == st.agents.end()) return tl::unexpected(MutErr::internal("no lead could be elected"));
    Started s;
    s.lead_key = lead.key();
    s.lead_name = str_of(*lead, "name");
    const Json* src = member(*lead, "lead_source");
    s.lead_source = src && src->is_string() ? src->get<std::string>() : "auto";
    std::string lead_id = str_of(*lead, "id");
    if (lead_id.empty()) lead_id = lead.key();
    if (!st.goals.is_object()) st.goals = Json::object();
    do s.goal_id = mutators::uuid8();
    while (st.goals.contains(s.goal_id));
    Json ids = Json::array();
    std::string names;
    for (std::size_t i = 0; i < participants.size(); ++i) {
      auto it = st.agents.find(participants[i]);
      const Json none;
      const Json& rec = it != st.agents.end() ? *it : none;
      std::string id = str_of(rec, "id");
      ids.push_back(id.empty() ? participants[i] : id);
      if (i) names += ", ";
      names += str_of(rec, "name");
    }
    Json goal = Json::object();
    goal["id"] = s.goal_id;
    goal["workspace_id"] = workspace_id;
    goal["goal"] = goal_text;
    goal["lead_id"] = lead_id;
    goal["lead_name"] = s.lead_name;
    goal["lead_source"] = s.lead_source;
    goal["participant_ids"] = std::move(ids);
    goal["requested_agents"] = requested;
    goal["added_agents"] = added;
    goal["use_unreal_mcp"] = use_unreal;
    goal["unreal_mcp_setup"] = setup;
    goal["agent_defaults"] = agent_defaults;
    goal["status"] = "planning";
    goal["tasks"] = Json::array();
    goal["created_at"] = feed::unix_seconds_now();
    st.goals[s.goal_id] = goal;
    (*lead)["task"] = "Plan goal " + s.goal_id;
    s.prompt = conduct_goal_prompt(goal, st.agents, *lead);
    s.start_text = "Conduct goal " + s.goal_id + " started \u2014 Lead: " + s.lead_name + "; participants: " + names +
                   "; goal: " + goal_text;
    if (const Json* ws = member(st.workspaces, workspace_id.c_str())) {
      s.ws_path = str_of(*ws, "path");
      s.ws_name = str_of(*ws, "name");
    }
    return s;
  });
  if (!started) return tl::unexpected(started.error());

  // 17-20: the plan prompt, the feed, the board.
  const bool delivered =
      queue::queue_prompt(store, started->lead_key, started->prompt, "goal:" + started->goal_id + ":plan");
  feed::record_feed_by(store, "goal", "Conductor", std::nullopt, started->lead_name, goal_text, delivered,
                       workspace_id);
  // A workspace without a folder has no board to write to.
  if (!started->ws_path.empty())
    board::board_append(started->ws_path, started->ws_name, started->lead_name, started->start_text);
  store.mark_dirty();
  lock.unlock();

  // 21: the window (re)starts the participants' panes.
  for (const auto& id : participants) agent_pty::request_pane_start(id);

  Json result = Json::object();
  result["ok"] = true;
  result["goal_id"] = started->goal_id;
  result["lead"] = started->lead_name;
  result["lead_source"] = started->lead_source;
  result["participants"] = static_cast<std::int64_t>(participants.size());
  result["added_agents"] = added;
  result["agent_defaults"] = agent_defaults;
  result["conduct_defaults"] = defaults.conduct;
  result["unreal_mcp_setup"] = setup;
  return result;
}

}  // namespace core::conduct::orchestrate
