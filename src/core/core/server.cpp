#include "core/server.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "panes/agent_pty.hpp"
#include "core.hpp"
#include "backend/session.hpp"
#include "core/team/ask.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/conduct/plan.hpp"
#include "core/conduct/queue.hpp"
#include "core/team/delivery.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/engines/engine_catalog_api.hpp"
#include "core/engines/engines.hpp"
#include "core/engines/engine_install.hpp"
#include "core/team/feed.hpp"
#include "core/team/inbox.hpp"
#include "core/http/json_reply.hpp"
#include "core/launch.hpp"
#include "core/http/loopback_guard.hpp"
#include "core/state/projection.hpp"
#include "core/state/session_state.hpp"
#include "core/state/store.hpp"
#include "core/team/team.hpp"
#include "core/unreal/provision.hpp"
#include "core/team/wx_routes.hpp"
#include "logging.hpp"
#include "structured/acp.hpp"
#include "unreal/install.hpp"
#include "util/fs.hpp"
#include "util/json_member.hpp"
#include "util/utf8.hpp"

namespace core::server {

using Json = nlohmann::ordered_json;
using router::Request;
using router::Response;
using router::RunsOn;
using mutators::MutErr;
using mutators::MutResult;

namespace {

constexpr const char* kTokenHeader = "x-wendrix-control-token";

using util::json_member::text_of;

std::string trimmed(const std::string& s) { return std::string(util::utf8::trim(s)); }

// Runs a handler on the parsed body; malformed JSON is answered 400 first.
template <typename F>
Response with_body(const Request& req, F&& f) {
  auto body = json_reply::parse_object(req.body);
  if (!body) return body.error();
  return f(*body);
}

// --------------------------------------------------------------- small routes

Response health(Request&) { return Response::text(200, "ok"); }

Response ping(Request&) {
  Json j = Json::object();
  j["core"] = "wendrix-native";
  j["ok"] = true;
  return json_reply::json(200, j);
}

Response state_route(const store::Store& store, projection::StateReplyCache& cache) {
  return Response::json_shared(200, cache.reply(store));
}

// ---------------------------------------------------------- feed and board

Response feed_route(const store::Store& store, const std::string& wid) {
  Json j = Json::object();
  j["feed"] = Json::array();
  for (auto& e : store.feed_for_workspace(wid)) j["feed"].push_back(std::move(e));
  return json_reply::json(200, j);
}

Response board_route(const store::Store& store, const std::string& wid) {
  auto where = store.board_path_for(wid);
  if (std::holds_alternative<store::NoSuchWorkspace>(where)) return json_reply::detail(404, "no such workspace");
  if (std::holds_alternative<store::WorkspaceWithoutFolder>(where)) return json_reply::detail(500, "internal error");
  auto text = util::fs::read_file(std::get<std::filesystem::path>(where));
  Json j = Json::object();
  j["text"] = text && util::utf8::valid(*text) ? *text : std::string();
  return json_reply::json(200, j);
}

// ---------------------------------------------------------------- messaging

std::string chat_key(const std::string& agent_id) { return "chat:Conductor:" + agent_id + ":" + feed::short_id(); }
std::string task_key(const std::string& agent_id) { return "task:" + agent_id + ":" + feed::short_id(); }

Json refusal_of(const delivery::Delivered& d) {
  Json r = Json::object();
  if (auto* t = std::get_if<delivery::TooLarge>(&d)) {
    r["kind"] = "too-large";
    r["bytes"] = t->size;
    r["cap"] = t->limit;
    r["limit"] = t->limit;
  } else if (auto* f = std::get_if<delivery::InboxFull>(&d)) {
    r["kind"] = "inbox-full";
    r["unread"] = f->unread;
    r["cap"] = f->limit;
  } else {
    r["kind"] = "no-such-agent";
  }
  return r;
}

Response say_route(const store::Store& store, const std::string& aid, const Json& body) {
  const std::string text = trimmed(text_of(body, "text"));
  if (text.empty()) return bad_request("text required");

  struct Target {
    bool found = false;
    std::string name, workspace_id;
    bool is_lead = false;
  };
  Target t = store.with_read([&](const store::RawState& st) {
    Target out;
    auto it = st.agents.find(aid);
    if (it == st.agents.end() || !it->is_object()) return out;
    out.found = true;
    out.name = text_of(*it, "name");
    out.workspace_id = text_of(*it, "workspace_id");
    auto lead = it->find("is_lead");
    out.is_lead = lead != it->end() && *lead == true;
    return out;
  });
  Json reply = Json::object();
  if (!t.found) {
    reply["ok"] = false;
    reply["refusal"] = refusal_of(delivery::NoSuchAgent{});
    return json_reply::json(200, reply);
  }
  if (t.is_lead) {
    bool injected = false;
    if (auto handle = agent_pty::PANE_REGISTRY.get(aid); handle && handle->alive()) injected = handle->inject(text);
    feed::record_feed_by(store, "conductor", "Conductor", std::nullopt, t.name, text, injected, t.workspace_id);
    reply["ok"] = injected;
    return json_reply::json(200, reply);
  }
  auto outcome = delivery::deliver(store, aid, text, chat_key(aid), false);
  const bool delivered = delivery::is_delivered(outcome);
  feed::record_feed_by(store, "conductor", "Conductor", std::nullopt, t.name, text, delivered, t.workspace_id);
  reply["ok"] = delivered;
  if (!delivered) reply["refusal"] = refusal_of(outcome);
  return json_reply::json(200, reply);
}

Response broadcast_route(const store::Store& store, const std::string& wid, const Json& body) {
  const std::string text = trimmed(text_of(body, "text"));
  if (text.empty()) return bad_request("text required");
  const std::string message = "[from Conductor] " + text;
  std::uint64_t count = 0;
  for (const auto& id : agent_ids_in_workspace(store, wid)) {
    if (delivery::is_delivered(delivery::deliver(store, id, message, chat_key(id), false))) ++count;
  }
  feed::record_feed_by(store, "conductor", "Conductor", std::nullopt, "all", text, count > 0, wid);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["delivered"] = count;
  return json_reply::json(200, reply);
}

Response assign_route(const store::Store& store, const std::string& wid, const Json& body) {
  const std::string task = trimmed(text_of(body, "task"));
  if (task.empty()) return bad_request("task required");

  Json to = body.contains("to") ? body.at("to") : Json();
  // Targets with their names, dropping ids whose record is gone.
  auto pairs = store.with_read([&](const store::RawState& st) {
    std::vector<std::string> targets;
    const bool everyone = to.is_null() || (to.is_string() && (to == "*" || to == "all"));
    if (everyone) {
      for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
        if (it->is_object() && it->contains("workspace_id") && it->at("workspace_id").is_string() &&
            it->at("workspace_id").get<std::string>() == wid)
          targets.push_back(it.key());
      }
    } else if (to.is_string()) {
      if (st.agents.contains(to.get<std::string>())) targets.push_back(to.get<std::string>());
    } else if (to.is_array()) {
      for (const auto& e : to) {
        if (e.is_string() && st.agents.contains(e.get<std::string>())) targets.push_back(e.get<std::string>());
      }
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& id : targets) {
      auto it = st.agents.find(id);
      if (it == st.agents.end() || !it->is_object()) continue;
      out.emplace_back(id, text_of(*it, "name"));
    }
    return out;
  });

  const std::string message = "[task from Conductor] " + task;
  struct Kept {
    std::string id, name;
    bool delivered;
  };
  std::vector<Kept> kept;
  for (const auto& [id, name] : pairs) {
    auto outcome = delivery::deliver(store, id, message, task_key(id), true);
    kept.push_back({id, name, delivery::is_delivered(outcome)});
  }
  std::uint64_t count = store.with_write([&](store::RawState& st) {
    std::uint64_t n = 0;
    for (const auto& k : kept) {
      if (!k.delivered) continue;
      auto it = st.agents.find(k.id);
      if (it != st.agents.end() && it->is_object()) (*it)["task"] = task;
      ++n;
    }
    return n;
  });
  for (const auto& k : kept) {
    feed::record_feed_by(store, "assign", "Conductor", std::nullopt, k.name, task, k.delivered, wid);
  }
  store.mark_dirty();
  Json reply = Json::object();
  reply["ok"] = true;
  reply["delivered"] = count;
  return json_reply::json(200, reply);
}

// ------------------------------------------------- launch spec and sessions

Response launch_spec_route(const store::Store& store, const std::string& aid) {
  // Existence is read before the build: an agent deleted meanwhile gets 409.
  const bool exists = store.with_read([&](const store::RawState& st) { return st.agents.contains(aid); });
  auto result = launch::compute_launch_spec_checked(store, aid);
  if (!result) {
    Json j = Json::object();
    j["detail"] = result.error().display();
    j["code"] = "engine_unavailable";
    return json_reply::json(409, j);
  }
  if (*result) return json_reply::json(200, **result);
  if (!exists) return json_reply::detail(404, "no such agent");
  return json_reply::detail(409,
                            "could not prepare this CLI without risking its saved conversation; verify the CLI "
                            "settings, or Stop then Start to deliberately begin fresh");
}

Response ok_reply() { return json_reply::json(200, Json{{"ok", true}}); }

Response pane_session_route(const store::Store& store, const std::string& aid, const Json& body) {
  std::optional<std::string> version;
  if (auto v = body.find("engine_version"); v != body.end() && v->is_string()) version = v->get<std::string>();
  switch (session_state::report_pane_session_versioned(store, aid, text_of(body, "session_generation"),
                                                       text_of(body, "session_id"), version)) {
    case session_state::ReportOutcome::Done: return ok_reply();
    case session_state::ReportOutcome::Rejected: return json_reply::detail(400, "invalid structured session id");
    case session_state::ReportOutcome::Stale: break;
  }
  return json_reply::detail(409, "stale agent launch generation");
}

Response pane_ready_route(const store::Store& store, const std::string& aid, const Json& body) {
  const std::string generation = text_of(body, "session_generation");
  auto d = body.find("first_prompt_delivered");
  const bool delivered = d != body.end() && *d == true;
  // Settled first, so the flusher never types what the command line carried.
  conduct::queue::resolve_first_prompt_claim(store, aid, generation, delivered);
  switch (session_state::confirm_pane_ready(store, aid, generation)) {
    case session_state::PaneOutcome::Done:
      conduct::queue::ensure_prompt_flusher(store, aid);
      return ok_reply();
    case session_state::PaneOutcome::NotFinalYet:
      return json_reply::detail(425, "exact CLI session id is not available yet");
    case session_state::PaneOutcome::Stale: break;
  }
  return json_reply::detail(409, "stale agent launch generation");
}

Response pane_stopped_route(const store::Store& store, const std::string& aid, const Json& body) {
  std::optional<std::string> generation;
  if (std::string g = text_of(body, "session_generation"); !g.empty()) generation = g;
  switch (session_state::stop_pane(store, aid, generation)) {
    case session_state::PaneOutcome::Done:
      ask::release_agent(aid);
      return ok_reply();
    case session_state::PaneOutcome::NotFinalYet:
      return json_reply::detail(425, "waiting for the CLI to expose its exact session id");
    case session_state::PaneOutcome::Stale: break;
  }
  return json_reply::detail(409, "stale agent pane");
}

Response pane_preserve_route(const store::Store& store, const std::string& aid, const Json& body) {
  if (session_state::preserve_running_intent(store, aid, text_of(body, "session_generation"))) return ok_reply();
  return json_reply::detail(409, "stale agent pane");
}

Response session_restorable_route(const store::Store& store, const std::string& aid) {
  auto r = session_state::session_restorable(store, aid);
  if (r == session_state::Restorable::UnknownAgent) return json_reply::detail(404, "no such agent");
  return json_reply::json(200, Json{{"restorable", r == session_state::Restorable::Yes}});
}

Response session_discard_route(const store::Store& store, const std::string& aid) {
  // Whether or not there was a session to drop; a job that fails is left to
  // the server's 500 rather than reported as done.
  session_state::discard_session(store, aid);
  return ok_reply();
}

MutResult claude_conversations_result(const store::Store& store, const std::string& aid) {
  auto identity =
      store.with_read([&](const store::RawState& st) { return session_state::effective_identity(st, aid); });
  if (!identity) return tl::unexpected(MutErr::not_found("unknown agent"));
  if (identity->engine != "claude-code") return tl::unexpected(MutErr::bad_request("resume picking is Claude-only for now"));
  Json list = Json::array();
  try {
    for (const auto& c : backend::session::list_claude_conversations(store.claude_projects_dir, identity->cwd)) {
      Json e = Json::object();
      e["id"] = c.id;
      e["modified_ms"] = c.modified_ms;
      e["size_bytes"] = c.size_bytes;
      e["preview"] = c.preview;
      list.push_back(std::move(e));
    }
    Json reply = Json::object();
    reply["conversations"] = std::move(list);
    (void)reply.dump();  // refuse text that cannot be serialised here rather than mid-reply
    return reply;
  } catch (const nlohmann::json::exception&) {
    return tl::unexpected(MutErr::internal("serialize"));
  }
}

MutResult rebind_session_result(const store::Store& store, const std::string& aid, const Json& body) {
  auto r = session_state::rebind_claude_conversation(store, aid, text_of(body, "session_id"));
  if (!r) return tl::unexpected(MutErr::bad_request(r.error()));
  return Json{{"ok", true}};
}

// ------------------------------------------------------------ Unreal routes

MutResult provision_result(const store::Store& store, const std::string& wid) {
  auto r = unreal::provision::provision_workspace_unreal_mcp_with_runners(store, wid);
  if (r) return *r;
  if (r.error() == "no such workspace") return tl::unexpected(MutErr::not_found(r.error()));
  if (r.error() == "Use Unreal MCP is only available for Unreal workspaces")
    return tl::unexpected(MutErr::bad_request(r.error()));
  return tl::unexpected(MutErr::internal(r.error()));
}

Response uninstall_unreal_plugin(const store::Store& store, const Request& req, const Json& body) {
  const Json* id = nullptr;
  if (auto it = body.find("workspace_id"); it != body.end()) {
    id = &*it;
  } else if (auto w = body.find("wid"); w != body.end()) {
    id = &*w;
  }
  if (!id || !id->is_string()) return bad_request("workspace_id is required");
  auto r = ::unreal::install::uninstall_workspace_plugin(store, id->get<std::string>());
  if (r) return json_reply::json(200, *r);
  return bad_request(r.error());
}

// --------------------------------------------------- routes of later parts

// Answers of routes whose subsystem this build does not have yet: an honest
// refusal, never a made-up success.
Response unavailable(std::string_view what) {
  Json j = Json::object();
  j["detail"] = std::string(what) + " is not available in this build";
  j["code"] = "unavailable";
  return json_reply::json(503, j);
}

// 400 {"detail": text} for a catalogue failure.
Response catalog_error_response(const engine_catalog::CatalogError& e) { return json_reply::detail(400, e.message); }

Response engines_route() {
  tl::expected<Json, engine_catalog::CatalogError> answer;
  try {
    answer = engine_catalog_api::engines_catalogue_v2();
  } catch (...) {
    return json_reply::detail(500, "engine catalog worker failed");
  }
  if (answer) return json_reply::json(200, *answer);
  Json j = Json::object();
  j["schema_version"] = 2;
  Json src = Json::object();
  src["kind"] = "error";
  src["status"] = "unavailable";
  src["message"] = answer.error().message;
  src["offline"] = true;
  j["source"] = std::move(src);
  j["engines"] = Json::array();
  return json_reply::json(503, j);
}

Response engine_auth_route(const Request& req) {
  std::optional<Json> state;
  try {
    state = engines::engine_auth(req.param("eid"));
  } catch (...) {
    return json_reply::detail(500, "internal error");
  }
  if (!state) return json_reply::detail(404, "unknown engine");
  return json_reply::json(200, *state);
}

}  // namespace

tl::expected<CatalogLookup, std::string> catalog_definition(const std::string& eid) {
  namespace ec = engine_catalog;
  auto paths = ec::EngineCatalogPaths::for_current_user();
  if (!paths) return tl::unexpected(paths.error().message);
  auto catalog = ec::EngineCatalog::load_offline(*paths);
  if (!catalog) return tl::unexpected(catalog.error().message);
  const ec::EngineDefinition* d = catalog->resolve(eid);
  if (!d) return tl::unexpected("unknown engine: " + eid);
  return CatalogLookup{std::move(*paths), d->deep_copy()};
}

namespace {

// The version a probe's agent must report: the managed installation's, the
// outside installation's, else the catalogue's.
std::optional<std::string> expected_version(const engine_catalog::EngineDefinition& d) {
  namespace ec = engine_catalog;
  if (d.install_state.kind == ec::EngineInstallState::Managed) return d.install_state.version;
  if (d.install_state.kind == ec::EngineInstallState::External && d.install_state.version)
    return d.install_state.version;
  return d.version;
}

structured::acp::AdapterCommand adapter_command(const engine_install::ResolvedEngineCommand& c) {
  return structured::acp::AdapterCommand{c.argv(), c.environment, c.working_directory};
}

tl::expected<Json, std::string> probe_job(const std::string& eid) {
  auto lookup = catalog_definition(eid);
  if (!lookup) return tl::unexpected(lookup.error());
  auto command = engine_install::resolve_acp_command(lookup->paths, lookup->definition);
  if (!command) return tl::unexpected(command.error());
  auto probe = structured::acp::probe(adapter_command(*command), std::chrono::seconds(20));
  if (!probe) return tl::unexpected(probe.error());
  const auto expected = expected_version(lookup->definition);
  if (expected && !expected->empty()) {
    std::optional<std::string> reported;
    if (probe->agent_info.is_object()) {
      auto v = probe->agent_info.find("version");
      if (v != probe->agent_info.end() && v->is_string() && !v->get_ref<const std::string&>().empty())
        reported = v->get<std::string>();
    }
    if (reported && *reported != *expected)
      return tl::unexpected(fmt::format(
          "ACP agent reported version {}, but the saved engine binding expects {}; revalidate the profile before launch",
          *reported, *expected));
    auto recorded =
        structured::record_acp_initialize_probe(lookup->paths, lookup->definition.key.str(), *expected, *probe);
    if (!recorded)
      logging::logger("core::server")
          ->warn("could not cache negotiated ACP capabilities after probe: {} engine={}", recorded.error().message,
                 lookup->definition.key.str());
  }
  Json reply = probe->to_json();
  reply["auth_methods"] = engine_catalog::redacted_auth_methods_value(probe->auth_methods);
  return reply;
}

tl::expected<void, std::string> authenticate_job(const std::string& eid, const std::string& method_id) {
  auto lookup = catalog_definition(eid);
  if (!lookup) return tl::unexpected(lookup.error());
  const engine_catalog::EngineAuthMethod* method = nullptr;
  for (const auto& m : lookup->definition.auth_methods) {
    if (m.id == method_id) {
      method = &m;
      break;
    }
  }
  if (!method) return tl::unexpected(std::string("authentication method is not advertised by this engine"));
  if (util::utf8::ascii_iequals(method->kind, "terminal"))
    return tl::unexpected(std::string("this authentication method requires the engine's raw terminal profile"));
  auto command = engine_install::resolve_acp_command(lookup->paths, lookup->definition);
  if (!command) return tl::unexpected(command.error());
  return structured::acp::authenticate(adapter_command(*command), method_id, std::chrono::seconds(180));
}

}  // namespace

Response engine_probe_route(const Request& req) {
  try {
    auto probe = probe_job(req.param("eid"));
    if (!probe) {
      Json j = Json::object();
      j["detail"] = probe.error();
      j["code"] = "probe_failed";
      return json_reply::json(422, j);
    }
    Json j = Json::object();
    j["ok"] = true;
    j["probe"] = std::move(*probe);
    return json_reply::json(200, j);
  } catch (...) {
    return json_reply::detail(500, "probe worker failed");
  }
}

Response engine_authenticate_route(const Request& req) {
  auto parsed = json_reply::parse_outside(req.body);
  if (!parsed) return json_reply::detail(400, "invalid auth request: " + parsed.error());
  auto id = parsed->is_object() ? parsed->find("methodId") : parsed->end();
  if (!parsed->is_object() || id == parsed->end() || !id->is_string())
    return json_reply::detail(400, "auth request requires methodId");
  const std::string method_id = id->get<std::string>();
  if (method_id.empty() || method_id.size() > 256) return json_reply::detail(400, "authentication method id is invalid");
  try {
    auto done = authenticate_job(req.param("eid"), method_id);
    if (!done) {
      Json j = Json::object();
      j["detail"] = done.error();
      j["code"] = "authentication_failed";
      return json_reply::json(422, j);
    }
    Json j = Json::object();
    j["ok"] = true;
    return json_reply::json(200, j);
  } catch (...) {
    return json_reply::detail(500, "authentication worker failed");
  }
}

namespace {

Response registry_refresh_route(const Request& req) {
  namespace ec = engine_catalog;
  auto parsed = json_reply::parse_outside(req.body);
  if (!parsed) return json_reply::detail(400, "invalid registry refresh request: " + parsed.error());
  Json body = std::move(*parsed);
  if (!body.is_object()) return json_reply::detail(400, "registry refresh request must be an object");
  std::optional<bool> requested;
  if (auto it = body.find("enabled"); it != body.end() && it->is_boolean()) requested = it->get<bool>();
  bool refresh_now = false;
  if (auto it = body.find("refreshNow"); it != body.end()) {
    refresh_now = it->is_boolean() && it->get<bool>();
  } else if (auto it2 = body.find("refresh_now"); it2 != body.end()) {
    refresh_now = it2->is_boolean() && it2->get<bool>();
  }
  try {
    auto paths = ec::EngineCatalogPaths::for_current_user();
    if (!paths) return catalog_error_response(paths.error());
    if (requested) {
      if (auto w = ec::set_registry_refresh_enabled(*paths, *requested); !w) return catalog_error_response(w.error());
    }
    std::string status, message;
    if (!refresh_now) {
      status = "preference_saved";
      message = "Registry refresh preference saved.";
    } else {
      bool expected = false;
      if (!ec::REFRESH_RUNNING.compare_exchange_strong(expected, true)) {
        status = "retained_previous";
        message = "Kept the prior valid registry snapshot: a registry refresh is already running";
      } else {
        struct Release {
          ~Release() { ec::REFRESH_RUNNING.store(false); }
        } release;
        auto outcome = ec::refresh_registry(*paths);
        if (auto* u = std::get_if<ec::RegistryRefreshOutcome::Updated>(&outcome.value)) {
          status = "updated";
          message = fmt::format("Updated official ACP Registry schema {} ({} agents).", u->version, u->count);
        } else if (std::holds_alternative<ec::RegistryRefreshOutcome::NotModified>(outcome.value)) {
          status = "not_modified";
          message = "Official ACP Registry is already current.";
        } else {
          status = "retained_previous";
          message = "Kept the prior valid registry snapshot: " +
                    std::get<ec::RegistryRefreshOutcome::RetainedPrevious>(outcome.value).message;
        }
      }
    }
    Json j = Json::object();
    j["ok"] = true;
    j["enabled"] = ec::registry_refresh_enabled(*paths);
    j["status"] = status;
    j["message"] = message;
    return json_reply::json(200, j);
  } catch (...) {
    return json_reply::detail(500, "registry refresh worker failed");
  }
}

}  // namespace

// ------------------------------------------------------------ shared pieces

std::optional<Response> control_rejection(const Request& req, const std::string& token) {
  auto reject = [] { return json_reply::detail(401, "unauthorized"); };
  const std::string* value = req.header(kTokenHeader);
  if (!value) return reject();
  for (unsigned char c : *value) {
    if (!((c >= 32 && c <= 126) || c == '\t')) return reject();
  }
  // Constant time over the token's length: no early exit on a mismatch.
  std::size_t diff = value->size() ^ token.size();
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned char v = i < value->size() ? static_cast<unsigned char>((*value)[i]) : 0;
    diff |= static_cast<unsigned char>(token[i]) ^ v;
  }
  if (diff != 0) return reject();
  return std::nullopt;
}

Response bad_request(std::string_view message) { return json_reply::detail(400, message); }

Response mut_response(const MutResult& result) {
  if (result) return json_reply::json(200, *result);
  unsigned status = 500;
  switch (result.error().kind) {
    case MutErr::Kind::BadRequest: status = 400; break;
    case MutErr::Kind::NotFound: status = 404; break;
    case MutErr::Kind::Conflict: status = 409; break;
    case MutErr::Kind::Internal: status = 500; break;
  }
  return json_reply::detail(status, result.error().message);
}

std::vector<std::string> agent_ids_in_workspace(const store::Store& store, const std::string& workspace_id) {
  return store.with_read([&](const store::RawState& st) {
    std::vector<std::string> ids;
    for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
      if (!it->is_object()) continue;
      auto ws = it->find("workspace_id");
      if (ws == it->end() || !ws->is_string() || ws->get<std::string>() != workspace_id) continue;
      auto id = it->find("id");
      ids.push_back(id != it->end() && id->is_string() ? id->get<std::string>() : it.key());
    }
    return ids;
  });
}

tl::expected<Json, MutErr> guide_plan_tasks(const Json& tasks) {
  Json out = Json::array();
  std::size_t n = 0;
  for (const auto& t : tasks) {
    ++n;
    if (!t.is_object()) return tl::unexpected(MutErr::bad_request("task " + std::to_string(n) + " must be an object"));
    auto a = t.find("assignee_id");
    if (a == t.end() || !a->is_string() || util::utf8::trim(a->get<std::string>()).empty())
      return tl::unexpected(MutErr::bad_request("task " + std::to_string(n) + " needs a non-empty assignee_id"));
    for (const char* field : {"depends_on", "files"}) {
      auto f = t.find(field);
      if (f == t.end()) continue;
      if (!f->is_array())
        return tl::unexpected(MutErr::bad_request("task " + std::to_string(n) + " " + field + " must be an array"));
      for (const auto& e : *f) {
        if (!e.is_string())
          return tl::unexpected(
              MutErr::bad_request("task " + std::to_string(n) + " " + field + " must contain only strings"));
      }
    }
    Json c = Json::object();
    for (const char* key : {"id", "title", "instructions", "depends_on", "files"}) {
      if (auto it = t.find(key); it != t.end()) c[key] = *it;
    }
    c["assignee"] = std::string(util::utf8::trim(a->get<std::string>()));
    out.push_back(std::move(c));
  }
  return out;
}

tl::expected<std::string, MutErr> goal_lead_key(const store::Store& store, const std::string& goal_id) {
  return store.with_read([&](const store::RawState& st) -> tl::expected<std::string, MutErr> {
    auto g = st.goals.find(goal_id);
    if (g == st.goals.end() || !g->is_object()) return tl::unexpected(MutErr::not_found("no such goal"));
    auto lead = g->find("lead_id");
    if (lead == g->end() || !lead->is_string() || util::utf8::trim(lead->get<std::string>()).empty())
      return tl::unexpected(MutErr::conflict("goal has no Lead"));
    const std::string want(util::utf8::trim(lead->get<std::string>()));
    for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
      auto id = it->is_object() ? it->find("id") : it->end();
      const bool text_id = it->is_object() && id != it->end() && id->is_string();
      const std::string cmp = text_id ? id->get<std::string>() : it.key();
      if (cmp == want) return it.key();
    }
    return tl::unexpected(MutErr::conflict("goal Lead no longer exists"));
  });
}

MutResult submit_task_plan_result(const store::Store& store, const std::string& goal_id, const Json& body) {
  auto tasks = body.find("tasks");
  if (tasks == body.end() || !tasks->is_array()) return tl::unexpected(MutErr::bad_request("tasks must be an array"));
  auto converted = guide_plan_tasks(*tasks);
  if (!converted) return tl::unexpected(converted.error());
  auto lead = goal_lead_key(store, goal_id);
  if (!lead) return tl::unexpected(lead.error());
  const std::string message = conduct::plan::submit_plan(store, *lead, goal_id, *converted);
  const bool accepted = message.rfind("plan accepted:", 0) == 0;
  auto [status, count] = store.with_read([&](const store::RawState& st) {
    std::pair<std::string, std::size_t> out{"", 0};
    auto g = st.goals.find(goal_id);
    if (g == st.goals.end() || !g->is_object()) return out;
    out.first = text_of(*g, "status");
    auto t = g->find("tasks");
    if (t != g->end() && t->is_array()) out.second = t->size();
    return out;
  });
  Json reply = Json::object();
  reply["ok"] = accepted;
  reply["goal_id"] = goal_id;
  reply["accepted_tasks"] = accepted ? count : 0;
  reply["goal_status"] = status;
  reply["message"] = message;
  return reply;
}

// ------------------------------------------------------------------ router

std::shared_ptr<const router::Router> router(const store::Store& store_in, const ControlToken& token,
                                             std::function<std::uint16_t()> port) {
  auto r = std::make_shared<router::Router>();
  r->use(loopback_guard::middleware(std::move(port), team::HOOK_PATHS));

  const store::Store store = store_in;
  // Every "/api" route but the ping needs the run's control token, whatever
  // it does: the port is reachable by every local user, and these routes
  // read the whole state and type into agents' terminals.
  const auto tok = token.value;
  r->guard("/api", [tok](const Request& req) { return control_rejection(req, *tok); }, {"/api/ping"});

  // A route whose body is a JSON object read leniently (malformed JSON 400).
  auto obj = [](auto f) {
    return [f](Request& req) { return with_body(req, [&](const Json& body) { return f(req, body); }); };
  };
  auto mut = [store](auto op) {
    return [store, op](Request& req) { return mut_response(op(store, req)); };
  };
  auto mut_body = [store](auto op) {
    return [store, op](Request& req) {
      return with_body(req, [&](const Json& body) { return mut_response(op(store, req, body)); });
    };
  };

  // 1-2
  r->add("GET", "/health", health);
  r->add("GET", "/api/ping", ping);
  // 3-17: engine catalogue, installation and custom profiles.
  r->add("GET", "/api/engines", [](Request&) { return engines_route(); }, RunsOn::pool);
  r->add("POST", "/api/engines/registry-refresh", registry_refresh_route, RunsOn::pool);
  r->add("GET", "/api/engines/{eid}/auth", engine_auth_route, RunsOn::pool);
  r->add("POST", "/api/engines/{eid}/install-preview",
         [](Request&) { return unavailable("engine installation"); }, RunsOn::pool);
  auto install = obj([](Request&, const Json&) { return unavailable("engine installation"); });
  r->add("POST", "/api/engines/{eid}/install", install, RunsOn::pool);
  r->add("POST", "/api/engines/{eid}/update", install, RunsOn::pool);
  r->add("DELETE", "/api/engines/{eid}/managed-install",
         [](Request&) { return unavailable("engine installation"); }, RunsOn::pool);
  r->add("POST", "/api/engines/{eid}/probe", engine_probe_route, RunsOn::pool);
  r->add("POST", "/api/engines/{eid}/authenticate", engine_authenticate_route, RunsOn::pool);
  auto profiles = [](Request&) { return unavailable("custom engine profiles"); };
  r->add("POST", "/api/engine-profiles/probe", obj([profiles](Request& q, const Json&) { return profiles(q); }),
         RunsOn::pool);
  r->add("GET", "/api/engine-profiles", profiles, RunsOn::pool);
  r->add("POST", "/api/engine-profiles", obj([profiles](Request& q, const Json&) { return profiles(q); }),
         RunsOn::pool);
  r->add("PUT", "/api/engine-profiles/{key}", obj([profiles](Request& q, const Json&) { return profiles(q); }),
         RunsOn::pool);
  r->add("DELETE", "/api/engine-profiles/{key}", profiles, RunsOn::pool);
  r->add("POST", "/api/engines/{eid}/apikey", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return mutators::engine_apikey(s, q.param("eid"), b);
         }),
         RunsOn::pool);
  // 18
  auto state_cache = std::make_shared<projection::StateReplyCache>();
  r->add("GET", "/api/state", [store, state_cache](Request&) { return state_route(store, *state_cache); });
  // 19-27: launch spec and pane sessions.
  r->add("GET", "/api/agents/{aid}/launch-spec",
         [store](Request& q) { return launch_spec_route(store, q.param("aid")); }, RunsOn::pool);
  r->add("POST", "/api/agents/{aid}/pane-session",
         obj([store](Request& q, const Json& b) { return pane_session_route(store, q.param("aid"), b); }));
  r->add("POST", "/api/agents/{aid}/pane-ready",
         obj([store](Request& q, const Json& b) { return pane_ready_route(store, q.param("aid"), b); }));
  r->add("POST", "/api/agents/{aid}/pane-stopped",
         obj([store](Request& q, const Json& b) { return pane_stopped_route(store, q.param("aid"), b); }));
  r->add("POST", "/api/agents/{aid}/pane-preserve",
         obj([store](Request& q, const Json& b) { return pane_preserve_route(store, q.param("aid"), b); }));
  r->add("GET", "/api/agents/{aid}/session-restorable",
         [store](Request& q) { return session_restorable_route(store, q.param("aid")); }, RunsOn::pool);
  r->add("POST", "/api/agents/{aid}/session-discard",
         [store](Request& q) { return session_discard_route(store, q.param("aid")); }, RunsOn::pool);
  r->add("GET", "/api/agents/{aid}/claude-conversations",
         mut([](const store::Store& s, Request& q) { return claude_conversations_result(s, q.param("aid")); }),
         RunsOn::pool);
  r->add("POST", "/api/agents/{aid}/rebind-session", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return rebind_session_result(s, q.param("aid"), b);
         }),
         RunsOn::pool);
  // 28-30: messaging.
  r->add("POST", "/api/agents/{aid}/say",
         obj([store](Request& q, const Json& b) { return say_route(store, q.param("aid"), b); }));
  r->add("POST", "/api/workspaces/{wid}/broadcast",
         obj([store](Request& q, const Json& b) { return broadcast_route(store, q.param("wid"), b); }));
  r->add("POST", "/api/workspaces/{wid}/assign",
         obj([store](Request& q, const Json& b) { return assign_route(store, q.param("wid"), b); }));
  // 31-34: workspaces.
  r->add("POST", "/api/workspaces",
         mut_body([](const store::Store& s, Request&, const Json& b) { return mutators::create_workspace(s, b); }),
         RunsOn::pool);
  r->add("PATCH", "/api/workspaces",
         mut_body([](const store::Store& s, Request&, const Json& b) { return mutators::organize_workspaces(s, b); }),
         RunsOn::pool);
  r->add("PATCH", "/api/workspaces/{wid}", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return mutators::update_workspace(s, q.param("wid"), b);
         }),
         RunsOn::pool);
  r->add("DELETE", "/api/workspaces/{wid}",
         mut([](const store::Store& s, Request& q) { return mutators::delete_workspace(s, q.param("wid")); }),
         RunsOn::pool);
  // 35-37: Unreal set-up.
  r->add("POST", "/api/workspaces/{wid}/unreal", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return mutators::attach_workspace_unreal(s, q.param("wid"), b);
         }),
         RunsOn::pool);
  r->add("POST", "/api/workspaces/{wid}/unreal/provision",
         mut([](const store::Store& s, Request& q) { return provision_result(s, q.param("wid")); }), RunsOn::pool);
  r->add("DELETE", "/api/unreal/plugin",
         obj([store](Request& q, const Json& b) { return uninstall_unreal_plugin(store, q, b); }), RunsOn::pool);
  // 38-40: board and feed.
  r->add("GET", "/api/workspaces/{wid}/board", [store](Request& q) { return board_route(store, q.param("wid")); },
         RunsOn::pool);
  r->add("POST", "/api/workspaces/{wid}/board", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return mutators::set_board(s, q.param("wid"), b);
         }),
         RunsOn::pool);
  r->add("GET", "/api/workspaces/{wid}/feed", [store](Request& q) { return feed_route(store, q.param("wid")); });
  // 41-44: goals.
  r->add("POST", "/api/workspaces/{wid}/orchestrate", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return conduct::orchestrate::orchestrate_with_catalog_paths(s, q.param("wid"), b);
         }),
         RunsOn::pool);
  r->add("POST", "/api/goals/{gid}/plan", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return submit_task_plan_result(s, q.param("gid"), b);
         }),
         RunsOn::pool);
  r->add("POST", "/api/goals/{gid}/retry", mut([](const store::Store& s, Request& q) {
           return conduct::orchestrate::retry_goal_planning(s, q.param("gid"));
         }),
         RunsOn::pool);
  r->add("POST", "/api/goals/{gid}/continue", mut([](const store::Store& s, Request& q) {
           return conduct::orchestrate::continue_goal_work(s, q.param("gid"));
         }),
         RunsOn::pool);
  // 45-48: agents.
  r->add("POST", "/api/agents",
         mut_body([](const store::Store& s, Request&, const Json& b) { return mutators::create_agent(s, b); }),
         RunsOn::pool);
  r->add("POST", "/api/agents/batch",
         mut_body([](const store::Store& s, Request&, const Json& b) { return mutators::create_agents_batch(s, b); }),
         RunsOn::pool);
  r->add("PATCH", "/api/agents/{aid}", mut_body([](const store::Store& s, Request& q, const Json& b) {
           return mutators::update_agent(s, q.param("aid"), b);
         }),
         RunsOn::pool);
  r->add("DELETE", "/api/agents/{aid}",
         mut([](const store::Store& s, Request& q) { return mutators::delete_agent(s, q.param("aid")); }),
         RunsOn::pool);

  // 49-60: the team routes (MCP endpoint, hooks and wx shim), each refusing
  // a request whose agent token does not resolve.
  team::mount(*r, store);

  // 61: the editor link (WebSocket) is not part of this build.
  r->add("GET", "/ue/link", [](Request&) { return unavailable("the editor link"); });
  return r;
}

}  // namespace core::server
