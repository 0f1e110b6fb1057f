#include "core/state/projection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "panes/agent_pty.hpp"
#include "backend/engine_driver.hpp"
#include "core/engines/engines.hpp"
#include "core/state/mutators.hpp"
#include "core/reported_model.hpp"
#include "core/state/store.hpp"
#include "core/subagents.hpp"
#include "core/unreal.hpp"
#include "util/utf8.hpp"

namespace core::projection {

using Json = nlohmann::ordered_json;
using core::store::truthy;
using backend::engine_driver::BuiltinEngineId;

namespace {

const Json* member(const Json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& rec, const char* key) {
  const Json* v = member(&rec, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool belongs_to(const Json& agent, const std::string& workspace_id) {
  auto w = text_of(agent, "workspace_id");
  return w && *w == workspace_id;
}

struct Profile {
  std::vector<std::string> efforts;
  std::string default_effort;
  std::vector<std::string> speeds;  // empty: any value
  std::vector<std::string> modes;
  std::string default_mode;
};

Profile profile_for(const std::optional<BuiltinEngineId>& engine) {
  if (!engine) return {{}, "", {}, {}, "manual"};
  switch (engine->value()) {
    case BuiltinEngineId::ClaudeCode:
      return {{"low", "medium", "high", "xhigh", "max", "ultracode"},
              "medium",
              {"standard", "fast"},
              {"manual", "acceptEdits", "plan", "auto", "bypassPermissions", "dontAsk"},
              "manual"};
    case BuiltinEngineId::OpenCode: return {{}, "", {}, {"ask", "auto", "plan"}, "ask"};
    case BuiltinEngineId::Codex:
      return {{"low", "medium", "high", "xhigh", "max", "ultra"},
              "",
              {"standard", "fast"},
              {"read-only", "workspace-write", "full-auto", "yolo"},
              "read-only"};
    case BuiltinEngineId::KimiCode: return {{}, "", {}, {"manual", "auto", "plan", "yolo"}, "manual"};
    case BuiltinEngineId::Grok:
      return {{"low", "medium", "high", "xhigh"}, "high", {}, {"ask", "auto", "always-approve"}, "ask"};
    case BuiltinEngineId::Antigravity: return {{}, "", {}, {"ask", "accept-edits", "plan", "yolo"}, "ask"};
    case BuiltinEngineId::Muse:
      return {{"minimal", "low", "medium", "high", "xhigh", "ultra"},
              "high",
              {},
              {"ask", "untrusted", "auto", "yolo"},
              "ask"};
  }
  return {};
}

bool listed(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string normalize_kimi_model(const std::string& m) {
  if (m.empty()) return "kimi-code/kimi-for-coding";
  if (m == "kimi-k3") return "kimi-code/k3";
  if (m == "kimi-k2.7-code" || m == "kimi-for-coding") return "kimi-code/kimi-for-coding";
  if (m == "kimi-k2.7-code-highspeed") return "kimi-code/kimi-for-coding-highspeed";
  return m;
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::int64_t agent_count_from(const Json* use_agents, std::int64_t count) {
  std::int64_t n = count;
  if (use_agents) {
    const Json& v = *use_agents;
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      std::string t(util::utf8::trim(util::utf8::valid(s) ? s : util::utf8::lossy(s)));
      if (auto p = parse_signed(t)) n = std::max<std::int64_t>(*p, 1);
    } else if (v.is_number_integer()) {
      n = std::max<std::int64_t>(v.get<std::int64_t>(), 1);
    } else if (v.is_number_unsigned()) {
      n = 12;
    } else if (v.is_number_float()) {
      double d = std::trunc(v.get<double>());
      std::int64_t i = std::isnan(d) ? 0 : d >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                   : d <= -9.2e18     ? std::numeric_limits<std::int64_t>::min()
                                                      : static_cast<std::int64_t>(d);
      n = std::max<std::int64_t>(i, 1);
    } else if (v.is_boolean()) {
      n = 1;
    }
  }
  return std::min<std::int64_t>(n, 12);
}

bool dummy_fleet_enabled() {
  const char* v = std::getenv("WENDRIX_DUMMY_SUBAGENTS");
  return v && util::utf8::valid(v);
}

Json agent_entry(const std::string& key, const Json& rec, const ActivityProvider& provider,
                 const std::filesystem::path& mcp_cache_path, bool dummy) {
  Json entry = Json::object();
  for (const auto& [k, v] : rec.items()) {
    if (k == "mcp_token" || (!k.empty() && k[0] == '_')) continue;
    entry[k] = v;
  }
  const std::string agent_id = text_of(rec, "id").value_or(key);

  std::string activity = "offline";
  if (auto status = text_of(rec, "status"); status && *status == "running")
    if (auto a = provider.activity(agent_id)) activity = *a;
  entry["activity"] = activity;

  std::size_t holds = 0;
  std::string hold_class = "unknown";
  if (const Json* h = member(&rec, "_pending_mail_holds"); h && h->is_array()) {
    holds = h->size();
    auto any_reason = [&](const char* reason) {
      for (const auto& e : *h) {
        auto r = text_of(e, "reason");
        if (e.is_object() && r && *r == reason) return true;
      }
      return false;
    };
    if (any_reason("full")) hold_class = "full";
    else if (any_reason("too-large")) hold_class = "too-large";
  }
  entry["mail_hold_count"] = holds;
  entry["mail_hold_class"] = hold_class;

  std::string engine;
  if (auto e = text_of(rec, "_session_engine"); e && !e->empty()) engine = *e;
  else if (auto e2 = text_of(rec, "engine")) engine = *e2;
  auto session_id = text_of(rec, "_session_id");
  std::optional<std::string> folder = text_of(rec, "_session_cwd");
  if (!folder) folder = text_of(rec, "cwd");
  std::string nonce = text_of(rec, "_session_nonce").value_or("");
  std::optional<std::uint64_t> issued;
  if (const Json* i = member(&rec, "_session_issued_at_ms")) {
    if (i->is_number_unsigned()) issued = i->get<std::uint64_t>();
    else if (i->is_number_integer() && i->get<std::int64_t>() >= 0) issued = static_cast<std::uint64_t>(i->get<std::int64_t>());
  }

  if (auto rm = core::reported_model::GLOBAL_CACHE().reported_model(agent_id, engine, session_id)) {
    entry["reported_model"] = rm->model;
    entry["reported_model_at"] = rm->at_ms;
  } else {
    entry["reported_model"] = nullptr;
    entry["reported_model_at"] = nullptr;
  }

  std::vector<model::CliSubagent> subs;
  if (dummy) {
    subs = dummy_subagent_fleet(agent_id);
    unsigned sum = 0;
    for (unsigned char c : agent_id) sum += c;
    static const char* const PICK[] = {"working", "idle", "finished"};
    entry["activity"] = PICK[sum % 3];
  } else {
    subs = core::subagents::GLOBAL_CACHE().subagents(agent_id, engine, session_id, folder, nonce, issued,
                                                     mcp_cache_path);
  }
  entry["subagents"] = model::to_json(subs);
  return entry;
}

}  // namespace

std::string py_str(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::string: return v.get<std::string>();
    default: return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string or_str(const Json* primary, const Json* fallback, const std::string& default_text) {
  if (primary && truthy(*primary)) return py_str(*primary);
  if (fallback && truthy(*fallback)) return py_str(*fallback);
  return default_text;
}

Json conduct_defaults_raw(const core::store::RawState& state, const std::string& workspace_id,
                          const backend::engine_driver::CodexModelCache* codex) {
  const Json* lead = nullptr;
  const Json* first = nullptr;
  for (const auto& [k, a] : state.agents.items()) {
    if (!a.is_object() || !belongs_to(a, workspace_id)) continue;
    if (!first) first = &a;
    const Json* l = member(&a, "is_lead");
    if (l && truthy(*l)) {
      lead = &a;
      break;
    }
  }
  return conduct_defaults_with(state, workspace_id, lead ? lead : first, nullptr, codex);
}

Json conduct_defaults_with(const core::store::RawState& state, const std::string& workspace_id, const Json* lead,
                           const Json* overrides, const backend::engine_driver::CodexModelCache* codex) {
  static const Json EMPTY = Json::object();
  const Json* ws = &EMPTY;
  if (auto it = state.workspaces.find(workspace_id); it != state.workspaces.end() && it->is_object()) ws = &*it;
  std::string ws_engine = "claude-code";
  if (auto e = text_of(*ws, "engine"); e && !e->empty()) ws_engine = *e;

  Json base = Json::object();
  const Json* cd = member(ws, "conduct_defaults");
  if (cd && cd->is_object() && !cd->empty()) {
    base = *cd;
  } else {
    if (cd && cd->is_object()) base = *cd;
    const Json* newest = nullptr;
    double newest_at = 0;
    for (const auto& [k, g] : state.goals.items()) {
      if (!g.is_object() || !belongs_to(g, workspace_id)) continue;
      const Json* c = member(&g, "created_at");
      double at = (c && c->is_number()) ? c->get<double>() : 0.0;
      if (!newest || at > newest_at) {
        newest = &g;
        newest_at = at;
      }
    }
    if (newest) {
      const Json* ad = member(newest, "agent_defaults");
      if (ad && ad->is_object())
        for (const char* key : {"model", "effort", "speed", "permission_mode", "engine"})
          if (const Json* v = member(ad, key)) base[key] = *v;
      if (const Json* r = member(newest, "requested_agents"); r && !r->is_null()) base["use_agents"] = *r;
    }
  }
  if (overrides && overrides->is_object() && !overrides->empty())
    for (const char* key : {"model", "effort", "speed", "permission_mode", "use_agents", "engine"})
      if (const Json* v = member(overrides, key); v && !v->is_null()) base[key] = *v;

  const Json* be = member(&base, "engine");
  std::string engine = (be && truthy(*be)) ? py_str(*be) : ws_engine;
  auto builtin = BuiltinEngineId::from_id(engine);
  Profile prof = profile_for(builtin);
  std::string default_model = builtin ? core::engines::effective_default_model(*builtin) : "";

  std::string model = or_str(member(&base, "model"), member(lead, "model"), default_model);
  const bool is_kimi = builtin && *builtin == BuiltinEngineId::KimiCode;
  const bool is_codex = builtin && *builtin == BuiltinEngineId::Codex;
  if (is_kimi) {
    model = normalize_kimi_model(model);
    if (auto p = core::engines::kimi_model_effort_profile(model)) {
      prof.efforts = p->efforts;
      prof.default_effort = p->default_effort;
    }
  }
  backend::engine_driver::CodexModelCache read_here;
  if (is_codex && !codex) {
    read_here = backend::engine_driver::read_codex_model_cache();
    codex = &read_here;
  }
  if (is_codex) prof.default_effort = backend::engine_driver::codex_effort_in(*codex, model, "");

  std::string effort = or_str(member(&base, "effort"), member(lead, "effort"), prof.default_effort);
  if (prof.efforts.empty()) effort.clear();
  else if (!listed(prof.efforts, effort)) effort = listed(prof.efforts, "medium") ? "medium" : prof.efforts.front();
  if (is_codex) effort = backend::engine_driver::codex_effort_in(*codex, model, effort);

  std::string speed = or_str(member(&base, "speed"), member(lead, "speed"), builtin ? "standard" : "");
  if (!prof.speeds.empty() && !listed(prof.speeds, speed)) speed = "standard";

  std::string mode = or_str(member(&base, "permission_mode"), member(lead, "permission_mode"), prof.default_mode);
  if (!listed(prof.modes, mode)) mode = prof.default_mode;

  std::int64_t count = 0;
  for (const auto& [k, a] : state.agents.items())
    if (a.is_object() && belongs_to(a, workspace_id)) ++count;
  std::int64_t use_agents = agent_count_from(member(&base, "use_agents"), std::max<std::int64_t>(count, 1));

  Json out = Json::object();
  out["model"] = model;
  out["effort"] = effort;
  out["speed"] = speed;
  out["permission_mode"] = mode;
  out["engine"] = engine;
  out["use_agents"] = static_cast<std::uint64_t>(use_agents);
  return out;
}

std::optional<std::string> RegistryActivity::activity(const std::string& agent_id) const {
  auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
  if (!handle || !handle->alive()) return std::nullopt;
  return std::string(agent_pty::activity_name(handle->activity()));
}

std::vector<model::CliSubagent> dummy_subagent_fleet(const std::string& agent_id) {
  std::string transcript =
      "## Research per-engine skills support\n\nFabricated transcript from the WENDRIX_DUMMY_SUBAGENTS test seam.\n";
  for (int n = 0; n < 60; ++n)
    transcript += fmt::format(
        "| finding {:02} | `~/.agents/skills/very/long/path/component-{}/SKILL.md` verified against the local install "
        "| status OK |\n",
        n, n);
  const std::string prefix = "dummy-" + agent_id + "-";
  const std::string shorter = "Short dummy transcript.";
  return {
      {prefix + "1", "", "Research per-engine skills support", "Explore", "running", 1, transcript, 0},
      {prefix + "2", "", "Map terminal embedding paths", "Explore", "running", 1, shorter, 0},
      {prefix + "3", "", "Adversarial review of wire styling", "Reviewer", "running", 1, shorter, 0},
      {prefix + "4", "", "Verify zoom persistence claims", "Reviewer", "idle", 1, shorter, 0},
      {prefix + "5", "", "Unlabeled helper", "", "running", 1, shorter, 0},
      {prefix + "6", prefix + "1", "Deep probe: skill frontmatter", "Explore", "running", 2, shorter, 0},
  };
}

namespace {

// The document of a record. On a mutable record the normalised Unreal
// settings are stored back as the walk goes; on a const one a stored form
// that differs from its normalised one ends the walk with none, so that the
// caller can redo it with write access.
template <class State>
std::optional<Json> project(State& state, const ActivityProvider& provider, const std::filesystem::path& mcp_cache_path,
                            const backend::engine_driver::CodexModelCache* codex) {
  constexpr bool writes_back = !std::is_const_v<State>;
  const bool dummy = dummy_fleet_enabled();
  Json agents = Json::array();
  for (const auto& [key, rec] : state.agents.items())
    if (rec.is_object()) agents.push_back(agent_entry(key, rec, provider, mcp_cache_path, dummy));

  std::vector<std::string> keys;
  for (const auto& [key, rec] : state.workspaces.items()) keys.push_back(key);
  Json workspaces = Json::array();
  for (const auto& key : keys) {
    auto it = state.workspaces.find(key);
    if (it == state.workspaces.end() || !it->is_object()) continue;
    Json entry = *it;
    if (auto link = entry.find("ue_link"); link != entry.end() && link->is_object()) link->erase("token");
    const std::string wid = text_of(*it, "id").value_or(key);

    if (const Json* ue5 = member(&*it, "ue5"); ue5 && truthy(*ue5)) {
      auto resolved = core::mutators::resolve_ue_mcp_settings(state.workspaces, *it);
      if (resolved) {
        if constexpr (writes_back) {
          (*it)["ue_mcp_settings"] = resolved->first;
        } else {
          auto stored = it->find("ue_mcp_settings");
          if (stored == it->end() || *stored != resolved->first) return std::nullopt;
        }
        entry["ue_mcp_settings"] = resolved->second;
      } else {
        spdlog::warn("invalid Unreal MCP settings in state workspace_id={} error={}", wid, resolved.error());
        Json fallback = Json::object();
        if (const Json* s = member(&*it, "ue_mcp_settings"); s && s->is_object()) fallback = *s;
        const Json* use = member(&fallback, "use_if_needed");
        fallback["use_if_needed"] = use ? truthy(*use) : false;
        std::string ue_engine = text_of(*it, "ue_engine").value_or("");
        fallback["backend"] =
            std::string(core::unreal::flavor_name(core::unreal::unreal_mcp_flavor(ue_engine)));
        if (const Json* st = member(&*it, "ue_mcp_status"); st && st->is_object()) fallback["status"] = *st;
        entry["ue_mcp_settings"] = std::move(fallback);
      }
    }
    entry["conduct_defaults"] = conduct_defaults_raw(state, wid, codex);

    Json lead_id = nullptr;
    for (const auto& [ak, a] : state.agents.items()) {
      if (!a.is_object() || !belongs_to(a, wid)) continue;
      const Json* l = member(&a, "is_lead");
      if (l && truthy(*l)) {
        if (auto id = text_of(a, "id")) lead_id = *id;
        break;
      }
    }
    entry["lead_id"] = std::move(lead_id);
    workspaces.push_back(std::move(entry));
  }

  Json goals = Json::array();
  for (const auto& [key, g] : state.goals.items()) goals.push_back(g);

  Json doc = Json::object();
  doc["workspaces"] = std::move(workspaces);
  doc["agents"] = std::move(agents);
  doc["goals"] = std::move(goals);
  doc["efforts"] = Json::array({"low", "medium", "high", "xhigh", "max", "ultracode"});
  doc["permissionModes"] = Json::array({"manual", "acceptEdits", "plan", "auto", "bypassPermissions", "dontAsk"});
  return doc;
}

}  // namespace

Json public_state_raw(core::store::RawState& state, const ActivityProvider& provider,
                      const std::filesystem::path& mcp_cache_path,
                      const backend::engine_driver::CodexModelCache* codex) {
  return *project(state, provider, mcp_cache_path, codex);
}

std::optional<Json> public_state_settled(const core::store::RawState& state, const ActivityProvider& provider,
                                         const std::filesystem::path& mcp_cache_path,
                                         const backend::engine_driver::CodexModelCache* codex) {
  return project(state, provider, mcp_cache_path, codex);
}

namespace {

// The document with the record's version it was made from; the version is
// none when the walk had to store normalised Unreal settings (the write
// itself moves the version on).
std::pair<Json, std::optional<std::uint64_t>> project_store(const core::store::Store& store,
                                                            const ActivityProvider& provider) {
  // Read outside the lock: nothing of the record is needed for it.
  const auto codex = backend::engine_driver::read_codex_model_cache();
  auto settled = store.with_read([&](const core::store::RawState& s) {
    return std::make_pair(public_state_settled(s, provider, store.mcp_cache_path, &codex), store.version());
  });
  if (settled.first) return {std::move(*settled.first), settled.second};
  // Only after the settings changed: the normalised form is written back
  // once, and later reads find it stored.
  return {store.with_write(
              [&](core::store::RawState& s) { return public_state_raw(s, provider, store.mcp_cache_path, &codex); }),
          std::nullopt};
}

struct FileStamp {
  bool exists = false;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Json public_state(const core::store::Store& store, const ActivityProvider& provider) {
  return project_store(store, provider).first;
}

struct StateReplyCache::Inputs {
  std::uint64_t state = 0;
  std::uint64_t activity = 0;
  std::uint64_t reported = 0;
  std::uint64_t subagents = 0;
  std::string codex_path;
  FileStamp codex;
  bool dummy = false;
  bool operator==(const Inputs&) const = default;
};

struct StateReplyCache::Entry {
  Inputs inputs;
  std::shared_ptr<const std::string> bytes;
};

StateReplyCache::StateReplyCache() = default;
StateReplyCache::~StateReplyCache() = default;

std::shared_ptr<const std::string> StateReplyCache::reply(const core::store::Store& store) {
  // Everything but the record is read before the projection: a change that
  // lands during it leaves the kept inputs older than the bytes, so the next
  // reader makes them again rather than keeping stale bytes.
  Inputs now;
  now.activity = agent_pty::activity_version();
  now.reported = core::reported_model::GLOBAL_CACHE().version();
  now.subagents = core::subagents::GLOBAL_CACHE().version();
  now.codex_path = backend::engine_driver::codex_model_cache_path().string();
  now.codex = stamp_of(now.codex_path);
  now.dummy = dummy_fleet_enabled();
  now.state = store.version();

  std::shared_ptr<const Entry> kept;
  {
    std::lock_guard lock(mu_);
    kept = entry_;
  }
  if (kept && kept->inputs == now) return kept->bytes;

  RegistryActivity activity;
  auto [doc, version] = project_store(store, activity);
  auto bytes = std::make_shared<const std::string>(doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!version) return bytes;
  now.state = *version;
  auto fresh = std::make_shared<const Entry>(Entry{std::move(now), bytes});
  {
    std::lock_guard lock(mu_);
    // Readers racing on a change each made their own bytes; keep the newest.
    if (!entry_ || entry_->inputs.state <= fresh->inputs.state) entry_ = std::move(fresh);
  }
  return bytes;
}

}  // namespace core::projection

