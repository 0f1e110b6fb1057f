#include "core/state/session_state.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/session_table.hpp"
#include "core/team/preamble.hpp"
#include "core/state/store.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::session_state {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
using backend::session_table::CaptureMethod;
using engine_catalog::EngineDefinition;
using engine_catalog::EngineProtocol;

namespace {

constexpr const char* kLaunchGeneration = "_session_launch_generation";
const char* const kBindingKeys[] = {"_session_id",          "_session_workspace_id",    "_session_engine",
                                    "_session_engine_version", "_session_engine_source", "_session_cwd",
                                    "_session_resume_strategy", "_session_nonce",         "_session_ready",
                                    "_session_issued_at_ms"};

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> launch_generation(const Json& agent) {
  auto it = agent.find(kLaunchGeneration);
  if (it == agent.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json* agent_object(store::RawState& st, const std::string& id) {
  auto it = st.agents.find(id);
  if (it == st.agents.end() || !it->is_object()) return nullptr;
  return &*it;
}

const Json* agent_object(const store::RawState& st, const std::string& id) {
  auto it = st.agents.find(id);
  if (it == st.agents.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool set_status(Json& agent, const char* status) {
  auto it = agent.find("status");
  if (it != agent.end() && it->is_string() && it->get<std::string>() == status) return false;
  agent["status"] = status;
  return true;
}

bool drop_launch_generation(Json& agent) { return agent.erase(kLaunchGeneration) > 0; }

void save_at_once(const store::Store& store) {
  store.mark_dirty();
  store.flush();
}

// What a report reads under the read lock.
struct Seen {
  bool agent = false;
  std::optional<SessionIdentity> identity;
  PersistedSession binding;
  std::optional<std::string> launch_gen;
};

Seen look(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) {
    Seen s;
    const Json* rec = agent_object(st, agent_id);
    if (!rec) return s;
    s.agent = true;
    s.identity = effective_identity(st, agent_id);
    s.binding = read_binding(*rec);
    s.launch_gen = launch_generation(*rec);
    return s;
  });
}

// The generation names the pending launch of this binding.
bool pending_launch_matches(const std::string& gen, const PersistedSession& b, const std::optional<std::string>& lg) {
  return gen == b.nonce && lg && *lg == gen;
}

std::string current_version_of(const EngineDefinition& d) {
  using K = engine_catalog::EngineInstallState;
  if (d.install_state.kind == K::Managed) return d.install_state.version.value_or("");
  if (d.install_state.kind == K::External) return d.install_state.version.value_or("");
  return d.version.value_or("");
}

bool bad_version_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

// ------------------------------------------------------------- the binding

PersistedSession read_binding(const Json& agent) {
  PersistedSession b;
  if (!agent.is_object()) return b;
  b.id = text(agent, "_session_id");
  b.workspace_id = text(agent, "_session_workspace_id");
  b.engine = text(agent, "_session_engine");
  b.engine_version = text(agent, "_session_engine_version");
  b.engine_source = text(agent, "_session_engine_source");
  b.cwd = text(agent, "_session_cwd");
  b.resume_strategy = text(agent, "_session_resume_strategy");
  b.nonce = text(agent, "_session_nonce");
  auto ready = agent.find("_session_ready");
  b.ready = ready != agent.end() && ready->is_boolean() && ready->get<bool>();
  auto at = agent.find("_session_issued_at_ms");
  if (at != agent.end()) {
    if (at->is_number_unsigned()) b.issued_at_ms = at->get<std::uint64_t>();
    else if (at->is_number_integer() && at->get<std::int64_t>() >= 0) b.issued_at_ms = at->get<std::uint64_t>();
  }
  return b;
}

bool write_binding(Json& agent, const PersistedSession& b) {
  if (read_binding(agent) == b) return false;
  agent["_session_id"] = b.id;
  agent["_session_workspace_id"] = b.workspace_id;
  agent["_session_engine"] = b.engine;
  agent["_session_engine_version"] = b.engine_version;
  agent["_session_engine_source"] = b.engine_source;
  agent["_session_cwd"] = b.cwd;
  agent["_session_resume_strategy"] = b.resume_strategy;
  agent["_session_nonce"] = b.nonce;
  agent["_session_ready"] = b.ready;
  agent["_session_issued_at_ms"] = b.issued_at_ms;
  return true;
}

bool clear_binding(Json& agent) {
  bool any = false;
  for (const char* k : kBindingKeys) any |= agent.erase(k) > 0;
  any |= agent.erase(kLaunchGeneration) > 0;
  return any;
}

std::optional<EngineDefinition> dynamic_definition(const std::string& engine) {
  auto paths = engine_catalog::EngineCatalogPaths::for_current_user();
  if (!paths) return std::nullopt;
  auto catalog = engine_catalog::EngineCatalog::load_offline(*paths);
  if (!catalog) return std::nullopt;
  const EngineDefinition* d = catalog->resolve(engine);
  if (!d) return std::nullopt;
  return *d;
}

std::optional<SessionIdentity> effective_identity(const store::RawState& st, const std::string& agent_id) {
  const Json* agent = agent_object(st, agent_id);
  if (!agent) return std::nullopt;
  SessionIdentity id;
  id.workspace_id = text(*agent, "workspace_id");
  static const Json kEmpty = Json::object();
  const Json* ws = &kEmpty;
  if (auto w = st.workspaces.find(id.workspace_id); w != st.workspaces.end() && w->is_object()) ws = &*w;
  id.engine = preamble::agent_engine(*agent, *ws);
  const std::string base = preamble::agent_cwd(*agent, *ws);
  id.cwd = base;
  if (auto def = dynamic_definition(id.engine); def && def->working_directory) {
    using W = engine_catalog::WorkingDirectoryBehavior;
    if (def->working_directory->kind == W::Inherit) {
      std::error_code ec;
      auto cur = fs::current_path(ec);
      if (!ec) id.cwd = util::utf8::lossy(cur.native());
    } else if (def->working_directory->kind == W::Fixed) {
      id.cwd = util::utf8::lossy(def->working_directory->path);
    }
  }
  return id;
}

bool antigravity_capture_grace_expired_at(std::uint64_t issued_at_ms, std::uint64_t now) {
  const std::uint64_t elapsed = now > issued_at_ms ? now - issued_at_ms : 0;
  return elapsed > 599'999;
}

bool antigravity_capture_grace_expired(std::uint64_t issued_at_ms) {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return false;
  return antigravity_capture_grace_expired_at(issued_at_ms, now_ms());
}

bool sole_live_pane_of(const store::Store& store, const std::string& agent_id, BuiltinEngineId engine,
                       const std::string& cwd) {
  return store.with_read([&](const store::RawState& st) {
    for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
      if (!it->is_object() || it.key() == agent_id) continue;
      if (text(*it, "_session_engine") != engine.id()) continue;
      if (text(*it, "status") != "running") continue;
      if (backend::session::same_path(text(*it, "_session_cwd"), cwd)) return false;
    }
    return true;
  });
}

std::optional<PersistedSession> finalized_binding(const store::Store& store, const std::string& agent_id,
                                                  const SessionIdentity& identity, PersistedSession b) {
  if ((!b.workspace_id.empty() && b.workspace_id != identity.workspace_id) || b.engine != identity.engine ||
      b.cwd != identity.cwd)
    return std::nullopt;
  b.workspace_id = identity.workspace_id;
  if (auto engine = BuiltinEngineId::from_id(identity.engine)) {
    if (b.ready && backend::session::valid_session_id(*engine, b.id)) return b;
    auto capture = [&] {
      return backend::session::resolve_capture(*engine, agent_id, identity.cwd, store.mcp_cache_path, b);
    };
    switch (backend::session_table::rules(*engine).capture) {
      case CaptureMethod::Minted:
        if (!backend::session::valid_session_id(*engine, b.id)) return std::nullopt;
        break;
      case CaptureMethod::HookReported:
      case CaptureMethod::TranscriptMarker: {
        auto id = capture();
        if (!id) return std::nullopt;
        b.id = *id;
        break;
      }
      case CaptureMethod::StoreScan:
        if (sole_live_pane_of(store, agent_id, *engine, identity.cwd)) {
          if (auto id = capture()) {
            b.id = *id;
          } else if (!antigravity_capture_grace_expired(b.issued_at_ms)) {
            return std::nullopt;
          } else {
            b.id.clear();
          }
        } else {
          b.id.clear();
        }
        break;
    }
    b.ready = true;
    return b;
  }
  auto def = dynamic_definition(identity.engine);
  if (!def) return std::nullopt;
  switch (def->protocol) {
    case EngineProtocol::Acp:
      if (b.ready && backend::session_table::is_hygienic_session_id(b.id)) return b;
      return std::nullopt;
    case EngineProtocol::Terminal:
      if (b.ready) return b;
      return std::nullopt;
    case EngineProtocol::Builtin: return std::nullopt;
  }
  return std::nullopt;
}

// ----------------------------------------------------------- the operations

std::optional<Persisted> persist_prepared(const store::Store& store, const std::string& agent_id,
                                          const PersistedSession& binding) {
  auto outcome = store.with_write([&](store::RawState& st) -> std::optional<Persisted> {
    auto identity = effective_identity(st, agent_id);
    if (!identity || binding.workspace_id != identity->workspace_id || binding.engine != identity->engine ||
        binding.cwd != identity->cwd)
      return std::nullopt;
    Json* rec = agent_object(st, agent_id);
    if (!rec) return std::nullopt;
    bool changed = write_binding(*rec, binding);
    if (launch_generation(*rec) != binding.nonce) {
      (*rec)[kLaunchGeneration] = binding.nonce;
      changed = true;
    }
    return changed ? Persisted::Changed : Persisted::Unchanged;
  });
  if (outcome == Persisted::Changed) save_at_once(store);
  return outcome;
}

PaneOutcome confirm_pane_ready(const store::Store& store, const std::string& agent_id, const std::string& gen) {
  if (gen.empty()) return PaneOutcome::Stale;
  Seen seen = look(store, agent_id);
  if (!seen.identity || !pending_launch_matches(gen, seen.binding, seen.launch_gen)) return PaneOutcome::Stale;
  auto final_b = finalized_binding(store, agent_id, *seen.identity, seen.binding);
  if (!final_b) return PaneOutcome::NotFinalYet;
  std::optional<bool> changed = store.with_write([&](store::RawState& st) -> std::optional<bool> {
    if (effective_identity(st, agent_id) != seen.identity) return std::nullopt;
    Json* rec = agent_object(st, agent_id);
    if (!rec || !pending_launch_matches(gen, read_binding(*rec), launch_generation(*rec))) return std::nullopt;
    bool c = write_binding(*rec, *final_b);
    c |= drop_launch_generation(*rec);
    c |= set_status(*rec, "running");
    return c;
  });
  if (!changed) return PaneOutcome::Stale;
  if (*changed) save_at_once(store);
  return PaneOutcome::Done;
}

std::string session_id_shape(std::string_view id) {
  std::string shape;
  std::size_t count = 0;
  std::size_t i = 0;
  // Leading characters: the separators themselves, anything else masked.
  while (i < id.size() && count < 16) {
    std::size_t at = i;
    char32_t c = util::utf8::next(id, i);
    if (c < 0x80 && std::isalnum(static_cast<int>(c))) {
      i = at;
      break;
    }
    shape.push_back(c == '-' || c == '_' ? static_cast<char>(c) : '?');
    ++count;
  }
  for (char c : id) {
    if (count >= 16) break;
    if (c == '-' || c == '_') {
      shape.push_back(c);
      ++count;
    }
  }
  return shape;
}

ReportOutcome report_pane_session_versioned(const store::Store& store, const std::string& agent_id,
                                            const std::string& gen, const std::string& session_id,
                                            const std::optional<std::string>& engine_version) {
  if (gen.empty() || session_id.empty()) return ReportOutcome::Rejected;
  Seen seen = look(store, agent_id);
  if (!seen.identity || !pending_launch_matches(gen, seen.binding, seen.launch_gen)) return ReportOutcome::Stale;

  const auto builtin = BuiltinEngineId::from_id(seen.identity->engine);
  bool accepted = false;
  if (builtin) {
    accepted = backend::session::valid_session_id(*builtin, session_id);
  } else if (auto def = dynamic_definition(seen.identity->engine); def && def->protocol == EngineProtocol::Acp) {
    auto n = backend::session_table::normalize_session_id(session_id);
    accepted = n && *n == session_id;
  }
  if (!accepted) {
    spdlog::warn(
        "rejected a transport-reported session id: it does not match this engine's expected format, so this pane "
        "will not resume (agent_id={} engine={} reported_len={} reported_shape=\"{}\")",
        agent_id, seen.identity->engine, session_id.size(), session_id_shape(session_id));
    return ReportOutcome::Rejected;
  }
  PersistedSession b = seen.binding;
  if (!builtin && engine_version) {
    std::string v(util::utf8::trim(*engine_version));
    if (!v.empty()) {
      if (v.size() > 256) return ReportOutcome::Rejected;
      for (std::size_t i = 0; i < v.size();)
        if (bad_version_char(util::utf8::next(v, i))) return ReportOutcome::Rejected;
      b.engine_version = v;
    }
  }
  b.id = session_id;
  b.ready = true;
  std::optional<bool> changed = store.with_write([&](store::RawState& st) -> std::optional<bool> {
    if (effective_identity(st, agent_id) != seen.identity) return std::nullopt;
    Json* rec = agent_object(st, agent_id);
    if (!rec || !pending_launch_matches(gen, read_binding(*rec), launch_generation(*rec))) return std::nullopt;
    return write_binding(*rec, b);
  });
  if (!changed) return ReportOutcome::Stale;
  if (*changed) save_at_once(store);
  return ReportOutcome::Done;
}

PaneOutcome stop_pane(const store::Store& store, const std::string& agent_id, const std::optional<std::string>& gen) {
  if (!gen || gen->empty()) {
    std::optional<bool> changed = store.with_write([&](store::RawState& st) -> std::optional<bool> {
      Json* rec = agent_object(st, agent_id);
      if (!rec) return std::nullopt;
      bool c = drop_launch_generation(*rec);
      c |= set_status(*rec, "idle");
      return c;
    });
    if (!changed) return PaneOutcome::Stale;
    if (*changed) save_at_once(store);
    return PaneOutcome::Done;
  }
  Seen seen = look(store, agent_id);
  if (!seen.identity || *gen != seen.binding.nonce) return PaneOutcome::Stale;
  auto final_b = finalized_binding(store, agent_id, *seen.identity, seen.binding);
  if (!final_b) return PaneOutcome::NotFinalYet;
  std::optional<bool> changed = store.with_write([&](store::RawState& st) -> std::optional<bool> {
    if (effective_identity(st, agent_id) != seen.identity) return std::nullopt;
    Json* rec = agent_object(st, agent_id);
    if (!rec || read_binding(*rec).nonce != *gen) return std::nullopt;
    auto lg = launch_generation(*rec);
    if (lg && *lg != *gen) return std::nullopt;
    bool c = write_binding(*rec, *final_b);
    c |= drop_launch_generation(*rec);
    c |= set_status(*rec, "idle");
    return c;
  });
  if (!changed) return PaneOutcome::Stale;
  if (*changed) save_at_once(store);
  return PaneOutcome::Done;
}

bool preserve_running_intent(const store::Store& store, const std::string& agent_id, const std::string& gen) {
  if (gen.empty()) return false;
  std::optional<PersistedSession> final_b;
  Seen seen = look(store, agent_id);
  if (seen.identity && gen == seen.binding.nonce)
    final_b = finalized_binding(store, agent_id, *seen.identity, seen.binding);
  std::optional<bool> changed = store.with_write([&](store::RawState& st) -> std::optional<bool> {
    Json* rec = agent_object(st, agent_id);
    if (!rec || read_binding(*rec).nonce != gen) return std::nullopt;
    bool c = final_b ? write_binding(*rec, *final_b) : false;
    c |= set_status(*rec, "running");
    return c;
  });
  if (!changed) return false;
  if (*changed) store.mark_dirty();
  return true;
}

bool discard_session(const store::Store& store, const std::string& agent_id) {
  bool changed = store.with_write([&](store::RawState& st) {
    Json* rec = agent_object(st, agent_id);
    if (!rec) return false;
    bool c = clear_binding(*rec);
    c |= set_status(*rec, "idle");
    return c;
  });
  if (changed) save_at_once(store);
  return changed;
}

Restorable session_restorable(const store::Store& store, const std::string& agent_id) {
  Seen seen = look(store, agent_id);
  if (!seen.agent || !seen.identity) return Restorable::UnknownAgent;
  const auto& b = seen.binding;
  auto finalises = [&] {
    return finalized_binding(store, agent_id, *seen.identity, b) ? Restorable::Yes : Restorable::No;
  };
  if (BuiltinEngineId::from_id(seen.identity->engine)) return finalises();
  auto def = dynamic_definition(seen.identity->engine);
  if (!def || def->protocol != EngineProtocol::Acp ||
      def->capabilities.session_load != engine_catalog::CapabilitySupport::Supported)
    return Restorable::No;
  if (b.resume_strategy != "acp-session-load") return Restorable::No;
  if (b.engine_version.empty() || b.engine_version.rfind("unversioned-profile-", 0) == 0) return Restorable::No;
  if (b.engine_version != current_version_of(*def)) return Restorable::No;
  if (b.engine_source != engine_catalog::source_name(def->source.kind)) return Restorable::No;
  if (!b.ready || !backend::session_table::is_hygienic_session_id(b.id)) return Restorable::No;
  return finalises();
}

bool clear_if_identity_changed(store::RawState& st, const std::string& agent_id,
                               const std::optional<SessionIdentity>& previous) {
  auto current = effective_identity(st, agent_id);
  if (!previous && !current) return false;
  if (previous && current && *previous == *current) return false;
  Json* rec = agent_object(st, agent_id);
  return rec ? clear_binding(*rec) : false;
}

tl::expected<void, std::string> rebind_claude_conversation(const store::Store& store, const std::string& agent_id,
                                                           const std::string& conversation_id) {
  if (!backend::session::valid_session_id(BuiltinEngineId::ClaudeCode, conversation_id))
    return tl::unexpected(std::string("not a Claude conversation id"));
  auto r = store.with_write([&](store::RawState& st) -> tl::expected<void, std::string> {
    auto identity = effective_identity(st, agent_id);
    if (!identity) return tl::unexpected(std::string("unknown agent"));
    if (identity->engine != "claude-code") return tl::unexpected(std::string("resume picking is Claude-only for now"));
    Json* rec = agent_object(st, agent_id);
    if (!rec) return tl::unexpected(std::string("unknown agent"));
    if (text(*rec, "status") == "running")
      return tl::unexpected(std::string("stop the agent first \u2014 a live pane owns its conversation"));
    auto listed = backend::session::list_claude_conversations(store.claude_projects_dir, identity->cwd);
    bool filed = std::any_of(listed.begin(), listed.end(), [&](const auto& c) { return c.id == conversation_id; });
    if (!filed) return tl::unexpected(std::string("that conversation is not filed for this folder"));
    PersistedSession b;
    b.id = conversation_id;
    b.workspace_id = identity->workspace_id;
    b.engine = identity->engine;
    b.cwd = identity->cwd;
    auto src = rec->find("_session_engine_source");
    b.engine_source = src != rec->end() && src->is_string() ? src->get<std::string>() : "builtin";
    b.resume_strategy = "provider-session-id";
    std::string nonce;
    for (char c : util::random::uuid_v4())
      if (c != '-') nonce += c;
    b.nonce = nonce;
    b.issued_at_ms = now_ms();
    b.ready = true;
    write_binding(*rec, b);
    drop_launch_generation(*rec);
    return {};
  });
  if (r) save_at_once(store);
  return r;
}

}  // namespace core::session_state
