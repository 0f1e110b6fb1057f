#include "core/mutators.hpp"

#include <chrono>

#include "attention.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/session.hpp"
#include "core/ask.hpp"
#include "core/engine_catalog.hpp"
#include "core/projection.hpp"
#include "core/session_state.hpp"
#include "core/store.hpp"
#include "core/unreal.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::mutators {

using Json = nlohmann::ordered_json;

namespace {

const char* const PORT_KEYS[] = {"native_port", "bridge_plugin_port", "bridge_rc_port", "proxy_port"};
const int FIRST_AUTO_PORT[] = {8000, 8090, 30010, 31010};
const char* const SETTING_KEYS[] = {"use_if_needed", "native_port", "bridge_plugin_port", "bridge_rc_port",
                                    "proxy_port"};

std::optional<std::uint32_t> parse_port_text(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return v;
}

std::string lower(std::string_view s) { return util::utf8::ascii_lower(s); }

// Signed decimal text with an optional sign, fitting 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A port-ish value as an integer: texts, numbers (fraction cut) and booleans.
std::optional<std::int64_t> port_value(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::string t(util::utf8::trim(util::utf8::valid(s) ? s : util::utf8::lossy(s)));
    return parse_i64(t);
  }
  return std::nullopt;
}

bool port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
  }
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
  }
  return false;
}

}  // namespace

std::optional<HostPort> url_host_port(const std::string& url) {
  std::string text = util::utf8::valid(url) ? url : util::utf8::lossy(url);
  std::string_view t = util::utf8::trim(text);
  auto sep = t.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = t.substr(0, sep);
  std::string_view auth = t.substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  std::uint16_t def_port = util::utf8::ascii_iequals(scheme, "https") ? 443 : 80;
  if (!auth.empty() && auth[0] == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    HostPort hp{lower(auth.substr(1, close - 1)), def_port};
    std::string_view after = auth.substr(close + 1);
    if (after.size() > 1 && after[0] == ':')
      if (auto p = parse_port_text(after.substr(1))) hp.port = static_cast<std::uint16_t>(*p);
    return hp;
  }
  auto colon = auth.rfind(':');
  if (colon == std::string_view::npos) {
    if (auth.empty()) return std::nullopt;
    return HostPort{lower(auth), def_port};
  }
  if (auth.substr(0, colon).find(':') != std::string_view::npos) return HostPort{lower(auth), def_port};
  auto p = parse_port_text(auth.substr(colon + 1));
  if (!p) return std::nullopt;
  return HostPort{lower(auth.substr(0, colon)), static_cast<std::uint16_t>(*p)};
}

bool definition_available(const Json& def) {
  if (!def.is_object()) return false;
  auto text = [&](const char* key) {
    auto it = def.find(key);
    std::string s = (it != def.end() && it->is_string()) ? it->get<std::string>() : std::string();
    return std::string(util::utf8::trim(util::utf8::valid(s) ? s : util::utf8::lossy(s)));
  };
  std::string command = text("command");
  if (!command.empty()) return regular_file(command) || on_path(command);
  auto hp = url_host_port(text("url"));
  if (!hp) return false;
  return hp->host != "127.0.0.1" && hp->host != "localhost" && hp->host != "::1";
}

tl::expected<std::pair<Json, Json>, std::string> resolve_ue_mcp_settings(const Json& workspaces, const Json& record,
                                                                          const Json* overrides) {
  Json settings = Json::object();
  if (auto it = record.find("ue_mcp_settings"); it != record.end() && it->is_object()) settings = *it;

  if (overrides && overrides->is_object()) {
    std::set<std::string> unknown;
    for (const auto& [k, v] : overrides->items()) {
      bool known = false;
      for (const char* s : SETTING_KEYS) known = known || k == s;
      if (!known) unknown.insert(k);
    }
    if (!unknown.empty()) return tl::unexpected(fmt::format("unknown Unreal MCP setting: {}", *unknown.begin()));
    for (const auto& [k, v] : overrides->items())
      if (!v.is_null()) settings[k] = v;
  }

  {
    auto it = settings.find("use_if_needed");
    bool on = false;
    if (it != settings.end()) {
      const Json& v = *it;
      on = v.is_boolean() ? v.get<bool>()
           : v.is_number_integer() ? v.get<std::int64_t>() != 0
           : v.is_number_unsigned() ? v.get<std::uint64_t>() != 0
           : v.is_number_float() ? v.get<double>() != 0.0
           : (v.is_string() || v.is_array() || v.is_object()) ? !v.empty()
                                                                : false;
    }
    settings["use_if_needed"] = on;
  }

  std::string own_id;
  if (auto it = record.find("id"); it != record.end() && it->is_string()) own_id = it->get<std::string>();
  std::set<std::int64_t> taken;
  if (workspaces.is_object()) {
    for (const auto& [key, ws] : workspaces.items()) {
      if (!ws.is_object()) continue;
      if (auto id = ws.find("id"); id != ws.end() && id->is_string() && id->get<std::string>() == own_id) continue;
      auto s = ws.find("ue_mcp_settings");
      if (s == ws.end() || !s->is_object()) continue;
      for (const char* k : PORT_KEYS) {
        auto v = s->find(k);
        if (v == s->end()) continue;
        if (v->is_string() || v->is_number() || v->is_boolean())
          if (auto p = port_value(*v)) taken.insert(*p);
      }
    }
  }

  const Json* mcp = nullptr;
  const Json* def = nullptr;
  if (auto it = record.find("mcp"); it != record.end() && it->is_object()) {
    mcp = &*it;
    if (auto d = mcp->find("def"); d != mcp->end() && d->is_object()) def = &*d;
  }
  auto flavor = [&]() -> std::string {
    if (!mcp) return "";
    auto f = mcp->find("flavor");
    return (f != mcp->end() && f->is_string()) ? f->get<std::string>() : "";
  }();

  std::set<std::int64_t> chosen;
  for (int i = 0; i < 4; ++i) {
    const std::string key = PORT_KEYS[i];
    std::optional<Json> v;
    if (auto it = settings.find(key); it != settings.end() && !it->is_null() && !(it->is_string() && it->empty()))
      v = *it;
    if (!v && i == 0 && flavor == "native" && def && definition_available(*def)) {
      if (auto u = def->find("url"); u != def->end() && u->is_string())
        if (auto hp = url_host_port(u->get<std::string>())) v = Json(hp->port);
    }
    if (!v && (i == 1 || i == 2) && flavor == "bridge" && def) {
      auto env = def->find("env");
      if (env != def->end() && env->is_object()) {
        auto m = env->find(i == 1 ? "PLUGIN_PORT" : "RC_API_PORT");
        if (m != env->end() && !m->is_null() && !(m->is_string() && m->empty())) v = *m;
      }
    }
    std::int64_t port = 0;
    if (!v) {
      int first = FIRST_AUTO_PORT[i];
      int end = std::min(first + 1000, 65536);
      bool found = false;
      for (int p = first; p < end; ++p) {
        if (taken.count(p) || chosen.count(p)) continue;
        if (port_free(p)) {
          port = p;
          found = true;
          break;
        }
      }
      if (!found) return tl::unexpected(fmt::format("no free local port found from {}", first));
    } else {
      std::optional<std::int64_t> p;
      if (v->is_string() || v->is_number() || v->is_boolean()) p = port_value(*v);
      if (!p) return tl::unexpected(fmt::format("{} must be a number", key));
      if (*p < 1024 || *p > 65535) return tl::unexpected(fmt::format("{} must be between 1024 and 65535", key));
      if (taken.count(*p)) return tl::unexpected(fmt::format("port {} is already assigned to another Wendrix workspace", *p));
      if (chosen.count(*p)) return tl::unexpected(std::string("Unreal MCP ports must be different from each other"));
      port = *p;
    }
    settings[key] = port;
    chosen.insert(port);
  }

  std::string ue_engine;
  if (auto it = record.find("ue_engine"); it != record.end() && it->is_string()) ue_engine = it->get<std::string>();
  settings["backend"] = std::string(core::unreal::flavor_name(core::unreal::unreal_mcp_flavor(ue_engine)));
  if (auto st = record.find("ue_mcp_status"); st != record.end() && st->is_object()) settings["status"] = *st;

  Json stored = Json::object();
  for (const char* k : SETTING_KEYS) stored[k] = settings[k];
  return std::make_pair(std::move(stored), std::move(settings));
}

}  // namespace core::mutators


// ------------------------------------------------ workspace and agent writes

namespace core::mutators {

namespace {

namespace fsys = std::filesystem;
using core::store::RawState;

std::string str_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim_copy(std::string_view s) {
  if (!util::utf8::valid(s)) return std::string(s);
  return std::string(util::utf8::trim(s));
}

std::string new_id() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u.substr(0, 12);
}

// A built-in engine id is known without touching a file; any other key must
// resolve in a freshly loaded catalogue. Any failure counts as unknown.
bool catalog_engine_known(const std::string& engine) {
  if (backend::engine_driver::BuiltinEngineId::from_id(engine)) return true;
  auto paths = engine_catalog::EngineCatalogPaths::for_current_user();
  if (!paths) return false;
  auto catalog = engine_catalog::EngineCatalog::load_offline(*paths);
  return catalog && catalog->resolve(engine) != nullptr;
}

// Creates a folder named by a client. Only absolute paths are accepted so a
// request can never aim at a folder relative to wherever the app started.
std::optional<std::string> make_folder(const std::string& path) {
  fsys::path p(path);
  if (!p.is_absolute()) return std::string("the path must be absolute");
  std::error_code ec;
  fsys::create_directories(p, ec);
  if (ec) return ec.message();
  if (!fsys::is_directory(p, ec)) return std::string("not a folder");
  return std::nullopt;
}

Json without_link_token(Json ws) {
  if (auto l = ws.find("ue_link"); l != ws.end() && l->is_object()) l->erase("token");
  return ws;
}

const char* const AGENT_FIELDS[] = {"name",        "model",   "effort",   "speed",   "permission_mode", "engine_mode",
                                    "role",        "specialty", "tier",   "is_lead", "cwd",             "browser_mode",
                                    "lead_source", "graph_x", "graph_y",  "links"};

const char* const AGENT_PATCH_FIELDS[] = {"name",   "model",   "effort",  "speed",   "permission_mode",
                                          "engine_mode", "role", "specialty", "tier", "browser_mode",
                                          "survival_policy", "engine", "status", "links", "graph_x",
                                          "graph_y", "is_lead", "lead_source", "cwd"};

// The first problem of a proposed agent name.
std::optional<std::string> name_problem(const Json& v) {
  if (!v.is_string()) return std::string("name must be a string");
  const std::string name = trim_copy(v.get<std::string>());
  if (name.empty()) return std::string("name cannot be empty");
  if (!util::utf8::valid(name)) return std::string("name cannot contain line breaks or control characters");
  if (util::utf8::char_count(name) > 64) return std::string("name is too long (max 64 characters)");
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = util::utf8::next(name, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029)
      return std::string("name cannot contain line breaks or control characters");
  }
  return std::nullopt;
}

bool name_taken(const RawState& st, const std::string& workspace_id, const std::string& name,
                const std::string& except_key) {
  const std::string want = util::utf8::ascii_lower(name);
  for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
    if (it.key() == except_key || !it->is_object()) continue;
    if (str_of(*it, "workspace_id") != workspace_id) continue;
    if (util::utf8::ascii_lower(trim_copy(str_of(*it, "name"))) == want) return true;
  }
  return false;
}

std::size_t agents_in(const RawState& st, const std::string& workspace_id) {
  std::size_t n = 0;
  for (const auto& a : st.agents)
    if (a.is_object() && str_of(a, "workspace_id") == workspace_id) ++n;
  return n;
}

// A new agent record from its request entry; the engine must already be
// checked. Names default to "Agent N".
Json build_agent(const RawState& st, const std::string& id, const std::string& workspace_id, const Json& spec,
                 const std::string& engine, std::size_t ordinal) {
  Json a = Json::object();
  a["id"] = id;
  a["workspace_id"] = workspace_id;
  a["engine"] = engine;
  for (const char* f : AGENT_FIELDS) {
    if (auto it = spec.find(f); it != spec.end() && !it->is_null()) a[f] = *it;
  }
  if (!a.contains("name")) a["name"] = "Agent " + std::to_string(ordinal);
  a["name"] = trim_copy(a["name"].get<std::string>());
  for (const char* f : {"task", "cwd", "role", "specialty"})
    if (!a.contains(f)) a[f] = "";
  a["status"] = "idle";
  a["mcp_token"] = core::store::new_agent_token();
  a["_pending_prompts"] = Json::array();
  (void)st;
  return a;
}

// Checks one agent entry of a request (without touching the state).
std::optional<MutErr> check_spec(const Json& spec, const Json& workspace, std::string& engine_out) {
  std::string engine = trim_copy(str_of(spec, "engine"));
  if (engine.empty()) engine = trim_copy(str_of(workspace, "engine"));
  if (engine.empty()) engine = "claude-code";
  if (!catalog_engine_known(engine)) return MutErr::bad_request("unknown or unavailable engine: " + engine);
  if (auto it = spec.find("name"); it != spec.end() && !it->is_null()) {
    if (auto p = name_problem(*it)) return MutErr::bad_request(*p);
  }
  if (auto it = spec.find("cwd"); it != spec.end() && it->is_string() && !trim_copy(it->get<std::string>()).empty()) {
    if (auto e = make_folder(trim_copy(it->get<std::string>()))) return MutErr::bad_request("cannot create path: " + *e);
  }
  engine_out = engine;
  return std::nullopt;
}

std::string fingerprint_of(const Json& body) { return body.dump(); }

}  // namespace

bool safe_file_stem(std::string_view id) {
  if (id.empty() || id.size() > 200 || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

Json public_agent(const Json& record) {
  Json out = Json::object();
  if (!record.is_object()) return out;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (it.key() == "mcp_token" || (!it.key().empty() && it.key()[0] == '_')) continue;
    out[it.key()] = *it;
  }
  return out;
}

MutResult create_workspace(const core::store::Store& store, const Json& body) {
  std::string name = trim_copy(str_of(body, "name"));
  if (name.empty()) name = "Workspace";
  const std::string path = trim_copy(str_of(body, "path"));
  if (path.empty()) return tl::unexpected(MutErr::bad_request("path required"));
  std::string category = trim_copy(str_of(body, "category"));
  if (category.empty()) category = "General";
  std::string engine = trim_copy(str_of(body, "engine"));
  if (engine.empty()) engine = "claude-code";
  if (!catalog_engine_known(engine)) return tl::unexpected(MutErr::bad_request("unknown or unavailable engine: " + engine));
  const bool ue5 = body.contains("ue5") && core::store::truthy(body.at("ue5"));
  if (ue5) {
    if (trim_copy(str_of(body, "uproject")).empty())
      return tl::unexpected(MutErr::bad_request("uproject required for a UE5 workspace"));
    if (engine != "claude-code" && engine != "codex")
      return tl::unexpected(MutErr::bad_request("UE5 workspaces require Claude Code or Codex"));
  }
  if (auto e = make_folder(path)) return tl::unexpected(MutErr::bad_request("cannot create path: " + *e));

  auto result = store.with_write([&](RawState& st) -> MutResult {
    std::string id = new_id();
    while (st.workspaces.contains(id)) id = new_id();
    Json ws = Json::object();
    ws["id"] = id;
    ws["name"] = name;
    ws["path"] = path;
    ws["category"] = category;
    ws["engine"] = engine;
    if (ue5) {
      ws["ue5"] = true;
      ws["uproject"] = trim_copy(str_of(body, "uproject"));
      std::string ue_engine = trim_copy(str_of(body, "ue_engine"));
      ws["ue_engine"] = ue_engine.empty() ? "unknown" : ue_engine;
      const Json* overrides = nullptr;
      if (auto it = body.find("ue_mcp_settings"); it != body.end() && it->is_object()) overrides = &*it;
      auto settings = resolve_ue_mcp_settings(st.workspaces, ws, overrides);
      if (!settings) return tl::unexpected(MutErr::bad_request(settings.error()));
      ws["ue_mcp_settings"] = settings->first;
    }
    st.workspaces[id] = ws;
    ws["conduct_defaults"] = core::projection::conduct_defaults_raw(st, id);
    st.workspaces[id]["conduct_defaults"] = ws["conduct_defaults"];
    return ws;
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult update_workspace(const core::store::Store& store, const std::string& workspace_id, const Json& body) {
  if (auto n = body.find("name"); n != body.end() && n->is_string() && trim_copy(n->get<std::string>()).empty())
    return tl::unexpected(MutErr::bad_request("workspace name is required"));
  auto result = store.with_write([&](RawState& st) -> MutResult {
    auto it = st.workspaces.find(workspace_id);
    if (it == st.workspaces.end() || !it->is_object()) return tl::unexpected(MutErr::not_found("no such workspace"));
    Json& ws = *it;
    if (auto n = body.find("name"); n != body.end() && n->is_string()) ws["name"] = trim_copy(n->get<std::string>());
    if (auto l = body.find("lead_roster_creation"); l != body.end()) ws["lead_roster_creation"] = *l;
    if (auto l = body.find("ue_link"); l != body.end() && l->is_object()) {
      if (auto m = l->find("mirror_enabled"); m != l->end()) {
        if (!ws.contains("ue_link") || !ws["ue_link"].is_object()) ws["ue_link"] = Json::object();
        ws["ue_link"]["mirror_enabled"] = *m;
      }
    }
    return without_link_token(ws);
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult delete_workspace(const core::store::Store& store, const std::string& workspace_id) {
  auto removed = store.with_write([&](RawState& st) {
    std::vector<std::string> agents;
    st.workspaces.erase(workspace_id);
    for (auto it = st.agents.begin(); it != st.agents.end();) {
      if (it->is_object() && str_of(*it, "workspace_id") == workspace_id) {
        agents.push_back(it.key());
        it = st.agents.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = st.goals.begin(); it != st.goals.end();) {
      if (it->is_object() && str_of(*it, "workspace_id") == workspace_id) {
        it = st.goals.erase(it);
      } else {
        ++it;
      }
    }
    return agents;
  });
  core::ask::forget_workspace(workspace_id);
  for (const auto& id : removed) {
    core::ask::forget_agent(id);
    store.forget_tokens_of(id);
  }
  store.mark_dirty();
  return Json{{"ok", true}};
}

MutResult organize_workspaces(const core::store::Store& store, const Json& body) {
  auto cats = body.find("categories");
  if (cats == body.end() || !cats->is_array()) return tl::unexpected(MutErr::bad_request("categories must be an array"));
  if (cats->empty()) return tl::unexpected(MutErr::bad_request("categories cannot be empty"));
  std::vector<std::pair<std::string, std::vector<std::string>>> plan;
  std::set<std::string> names, seen;
  for (const auto& c : *cats) {
    std::string name = c.is_object() ? trim_copy(str_of(c, "name")) : std::string();
    if (name.empty()) return tl::unexpected(MutErr::bad_request("category name is required"));
    if (!util::utf8::valid(name) || util::utf8::char_count(name) > 60)
      return tl::unexpected(MutErr::bad_request("category name must be 60 characters or fewer"));
    if (!names.insert(util::utf8::ascii_lower(name)).second)
      return tl::unexpected(MutErr::bad_request("category names must be unique"));
    auto ids = c.find("workspace_ids");
    if (ids == c.end() || !ids->is_array()) return tl::unexpected(MutErr::bad_request("workspace_ids must be an array"));
    std::vector<std::string> list;
    for (const auto& id : *ids) {
      if (!id.is_string() || id.get<std::string>().empty())
        return tl::unexpected(MutErr::bad_request("workspace_ids must contain non-empty strings"));
      if (!seen.insert(id.get<std::string>()).second)
        return tl::unexpected(MutErr::bad_request("each workspace must appear exactly once"));
      list.push_back(id.get<std::string>());
    }
    plan.emplace_back(std::move(name), std::move(list));
  }
  auto result = store.with_write([&](RawState& st) -> MutResult {
    std::set<std::string> stored;
    for (auto it = st.workspaces.begin(); it != st.workspaces.end(); ++it) stored.insert(it.key());
    if (stored != seen) return tl::unexpected(MutErr::conflict("workspace list changed; refresh and try again"));
    for (const auto& [k, ws] : st.workspaces.items())
      if (!ws.is_object()) return tl::unexpected(MutErr::internal("workspace record is not an object"));
    Json reordered = Json::object();
    for (const auto& [name, ids] : plan) {
      for (const auto& id : ids) {
        Json ws = st.workspaces[id];
        ws["category"] = name;
        reordered[id] = std::move(ws);
      }
    }
    st.workspaces = std::move(reordered);
    return Json{{"ok", true}};
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult attach_workspace_unreal(const core::store::Store& store, const std::string& workspace_id, const Json& body) {
  const std::string uproject = trim_copy(str_of(body, "uproject"));
  bool exists = store.with_read([&](const RawState& st) {
    auto it = st.workspaces.find(workspace_id);
    return it != st.workspaces.end() && it->is_object();
  });
  if (!exists) return tl::unexpected(MutErr::not_found("no such workspace"));
  if (uproject.empty()) return tl::unexpected(MutErr::bad_request("uproject required for an Unreal workspace"));

  // The engine association and where the project lies are read outside the lock.
  std::string ue_engine = "unknown";
  // Only a project descriptor is opened; any other path a client names is
  // never read.
  const bool descriptor = fsys::path(uproject).extension() == ".uproject" && fsys::path(uproject).is_absolute();
  if (auto text = descriptor ? util::fs::read_file(uproject) : tl::expected<std::string, std::string>(tl::unexpect, "")) {
    Json up = Json::parse(*text, nullptr, false);
    if (up.is_object()) {
      auto ea = up.find("EngineAssociation");
      if (ea != up.end() && ea->is_string() && !ea->get<std::string>().empty()) ue_engine = ea->get<std::string>();
    }
  }
  std::string vcs = "none";
  {
    std::error_code ec;
    for (fsys::path dir = fsys::path(uproject).parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fsys::exists(dir / ".svn", ec)) {
        vcs = "svn";
        break;
      }
      if (fsys::exists(dir / ".p4config", ec) || fsys::exists(dir / "p4config.txt", ec)) {
        vcs = "perforce";
        break;
      }
      if (dir == dir.parent_path()) break;
    }
  }
  auto result = store.with_write([&](RawState& st) -> MutResult {
    auto it = st.workspaces.find(workspace_id);
    if (it == st.workspaces.end() || !it->is_object()) return tl::unexpected(MutErr::not_found("no such workspace"));
    Json& ws = *it;
    ws["ue5"] = true;
    ws["uproject"] = uproject;
    ws["ue_engine"] = ue_engine;
    ws["vcs"] = vcs;
    auto settings = resolve_ue_mcp_settings(st.workspaces, ws, nullptr);
    if (!settings) return tl::unexpected(MutErr::bad_request(settings.error()));
    ws["ue_mcp_settings"] = settings->first;
    if (!ws.contains("ue_link") || !ws["ue_link"].is_object()) ws["ue_link"] = Json::object();
    if (str_of(ws["ue_link"], "token").empty()) ws["ue_link"]["token"] = util::random::hex_token(32);
    return without_link_token(ws);
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult create_agent(const core::store::Store& store, const Json& body) {
  const std::string wid = str_of(body, "workspace_id");
  auto ws = store.with_read([&](const RawState& st) -> std::optional<Json> {
    auto it = st.workspaces.find(wid);
    if (wid.empty() || it == st.workspaces.end() || !it->is_object()) return std::nullopt;
    return *it;
  });
  if (!ws) return tl::unexpected(MutErr::bad_request("unknown workspace"));
  std::string engine;
  if (auto err = check_spec(body, *ws, engine)) return tl::unexpected(*err);
  std::string wanted_id = str_of(body, "id");
  if (!wanted_id.empty() && !safe_file_stem(wanted_id))
    return tl::unexpected(MutErr::bad_request("invalid client-generated agent id"));

  auto result = store.with_write([&](RawState& st) -> tl::expected<std::pair<Json, std::string>, MutErr> {
    std::string id = wanted_id.empty() ? new_id() : wanted_id;
    if (st.agents.contains(id)) return tl::unexpected(MutErr::conflict("agent id `" + id + "` already exists"));
    Json a = build_agent(st, id, wid, body, engine, agents_in(st, wid) + 1);
    if (name_taken(st, wid, a["name"].get<std::string>(), ""))
      return tl::unexpected(
          MutErr::conflict("an agent named \"" + a["name"].get<std::string>() + "\" already exists in this workspace"));
    st.agents[id] = a;
    return std::make_pair(a, a["mcp_token"].get<std::string>());
  });
  if (!result) return tl::unexpected(result.error());
  store.register_token(result->second, result->first["id"].get<std::string>());
  store.mark_dirty();
  return public_agent(result->first);
}

MutResult create_agents_batch(const core::store::Store& store, const Json& body) {
  const std::string wid = str_of(body, "workspace_id");
  auto ws = store.with_read([&](const RawState& st) -> std::optional<Json> {
    auto it = st.workspaces.find(wid);
    if (wid.empty() || it == st.workspaces.end() || !it->is_object()) return std::nullopt;
    return *it;
  });
  if (!ws) return tl::unexpected(MutErr::bad_request("unknown workspace"));
  const std::string request_id = str_of(body, "request_id");
  auto id_ok = [](const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_'; });
  };
  if (!id_ok(request_id)) return tl::unexpected(MutErr::bad_request("invalid batch request id"));
  auto agents = body.find("agents");
  if (agents == body.end() || !agents->is_array()) return tl::unexpected(MutErr::bad_request("agents must be an array"));
  if (agents->empty()) return tl::unexpected(MutErr::bad_request("agents must contain at least one specification"));
  constexpr std::size_t kMaxBatch = 12;
  if (agents->size() > kMaxBatch)
    return tl::unexpected(MutErr::bad_request("too many agents in one batch (" + std::to_string(agents->size()) +
                                              " > " + std::to_string(kMaxBatch) + " max)"));
  std::set<std::string> ids;
  std::vector<std::string> engines;
  for (const auto& spec : *agents) {
    if (!spec.is_object()) return tl::unexpected(MutErr::bad_request("every agent must be an object"));
    if (auto it = spec.find("id"); it != spec.end()) {
      if (!it->is_string() || !id_ok(it->get<std::string>()))
        return tl::unexpected(MutErr::bad_request("invalid client-generated agent id"));
      if (!ids.insert(it->get<std::string>()).second)
        return tl::unexpected(MutErr::bad_request("agent id `" + it->get<std::string>() + "` appears more than once"));
    }
    std::string engine;
    if (auto err = check_spec(spec, *ws, engine)) return tl::unexpected(*err);
    engines.push_back(engine);
  }
  const std::string fingerprint = fingerprint_of(body);

  struct Outcome {
    std::vector<Json> records;
    bool created = false;
  };
  auto result = store.with_write([&](RawState& st) -> tl::expected<Outcome, MutErr> {
    Outcome out;
    // A repeated request is answered again without creating anything.
    for (const auto& a : st.agents) {
      if (!a.is_object() || str_of(a, "_guide_create_batch") != request_id) continue;
      if (str_of(a, "_guide_create_fingerprint") != fingerprint)
        return tl::unexpected(MutErr::conflict("batch request id was already used by a different operation"));
      out.records.push_back(a);
    }
    if (!out.records.empty()) return out;
    std::vector<Json> fresh;
    std::set<std::string> names;
    std::size_t ordinal = agents_in(st, wid);
    for (std::size_t i = 0; i < agents->size(); ++i) {
      const Json& spec = (*agents)[i];
      std::string id = str_of(spec, "id");
      if (id.empty()) {
        do id = new_id();
        while (st.agents.contains(id));
      }
      if (st.agents.contains(id)) return tl::unexpected(MutErr::conflict("agent id `" + id + "` already exists"));
      Json a = build_agent(st, id, wid, spec, engines[i], ++ordinal);
      const std::string name = a["name"].get<std::string>();
      if (name_taken(st, wid, name, "") || !names.insert(util::utf8::ascii_lower(name)).second)
        return tl::unexpected(MutErr::conflict("an agent named \"" + name + "\" already exists in this workspace"));
      a["_guide_create_batch"] = request_id;
      a["_guide_create_fingerprint"] = fingerprint;
      fresh.push_back(std::move(a));
    }
    for (const auto& a : fresh) st.agents[a["id"].get<std::string>()] = a;
    out.records = std::move(fresh);
    out.created = true;
    return out;
  });
  if (!result) return tl::unexpected(result.error());
  Json list = Json::array();
  for (const auto& a : result->records) {
    if (result->created) store.register_token(a["mcp_token"].get<std::string>(), a["id"].get<std::string>());
    list.push_back(public_agent(a));
  }
  if (result->created) store.mark_dirty();
  Json reply = Json::object();
  reply["agents"] = std::move(list);
  reply["request_id"] = request_id;
  return reply;
}

MutResult update_agent(const core::store::Store& store, const std::string& agent_id, const Json& body) {
  if (auto e = body.find("engine"); e != body.end() && e->is_string()) {
    std::string engine = trim_copy(e->get<std::string>());
    if (!engine.empty() && !catalog_engine_known(engine))
      return tl::unexpected(MutErr::bad_request("unknown or unavailable engine: " + engine));
  }
  bool exists = store.with_read([&](const RawState& st) {
    auto it = st.agents.find(agent_id);
    return it != st.agents.end() && it->is_object();
  });
  if (!exists) return tl::unexpected(MutErr::not_found("no such agent"));
  if (auto n = body.find("name"); n != body.end()) {
    if (auto p = name_problem(*n)) return tl::unexpected(MutErr::bad_request(*p));
  }
  if (auto c = body.find("cwd"); c != body.end() && c->is_string() && !trim_copy(c->get<std::string>()).empty()) {
    if (auto e = make_folder(trim_copy(c->get<std::string>())))
      return tl::unexpected(MutErr::bad_request("cannot create path: " + *e));
  }
  auto result = store.with_write([&](RawState& st) -> MutResult {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return tl::unexpected(MutErr::not_found("no such agent"));
    Json& a = *it;
    if (auto n = body.find("name"); n != body.end()) {
      const std::string name = trim_copy(n->get<std::string>());
      if (name_taken(st, str_of(a, "workspace_id"), name, agent_id))
        return tl::unexpected(MutErr::conflict("an agent named \"" + name + "\" already exists in this workspace"));
    }
    // A saved session belongs to one workspace, engine and folder.
    const auto identity_before = core::session_state::effective_identity(st, agent_id);
    for (const char* f : AGENT_PATCH_FIELDS) {
      auto v = body.find(f);
      if (v == body.end()) continue;
      if (std::string_view(f) == "name" || std::string_view(f) == "cwd" || std::string_view(f) == "engine") {
        a[f] = v->is_string() ? Json(trim_copy(v->get<std::string>())) : *v;
      } else {
        a[f] = *v;
      }
    }
    core::session_state::clear_if_identity_changed(st, agent_id, identity_before);
    return public_agent(a);
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult delete_agent(const core::store::Store& store, const std::string& agent_id) {
  bool existed = false;
  store.with_write([&](RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end()) return;
    existed = true;
    const std::string wid = it->is_object() ? str_of(*it, "workspace_id") : std::string();
    st.agents.erase(it);
    // Links of the workspace's other agents that point at it go too.
    for (auto& a : st.agents) {
      if (!a.is_object() || str_of(a, "workspace_id") != wid) continue;
      auto links = a.find("links");
      if (links == a.end() || !links->is_array()) continue;
      Json kept = Json::array();
      for (const auto& l : *links) {
        bool points = (l.is_string() && l.get<std::string>() == agent_id) ||
                      (l.is_object() && (str_of(l, "to") == agent_id || str_of(l, "id") == agent_id ||
                                         str_of(l, "target") == agent_id));
        if (!points) kept.push_back(l);
      }
      *links = std::move(kept);
    }
  });
  store.forget_tokens_of(agent_id);
  core::ask::forget_agent(agent_id);
  // The cache file is named after the id; an id that is not a plain file
  // name never reaches the file system.
  if (safe_file_stem(agent_id) && !store.mcp_cache_path.empty()) {
    std::error_code ec;
    fsys::remove(store.mcp_cache_path / (agent_id + ".json"), ec);
  }
  // Its capture logs and OpenCode runtime folders go with it.
  if (existed) backend::session::remove_agent_cache(store.mcp_cache_path, agent_id);
  store.mark_dirty();
  return Json{{"ok", true}};
}

MutResult set_board(const core::store::Store& store, const std::string& workspace_id, const Json& body) {
  auto where = store.board_path_for(workspace_id);
  if (std::holds_alternative<core::store::NoSuchWorkspace>(where))
    return tl::unexpected(MutErr::not_found("no such workspace"));
  if (std::holds_alternative<core::store::WorkspaceWithoutFolder>(where))
    return tl::unexpected(MutErr::internal("internal error"));
  const std::string text = str_of(body, "text");
  // Replaced through a temporary sibling so a failed write cannot leave a
  // truncated board.
  util::fs::WriteOptions opts;
  opts.tmp_suffix = ".tmp";
  auto written = util::fs::write_atomic(std::get<fsys::path>(where), text, opts);
  if (!written) {
    std::error_code ec;
    return tl::unexpected(MutErr::internal("cannot write board: " + written.error()));
  }
  return Json{{"ok", true}};
}

bool record_heartbeat(const core::store::Store& store, const std::string& agent_id, std::string_view phase) {
  const std::string flat = attention::flatten_untrusted(phase, 48).value_or("");
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double now = since.count() < 0 ? 0.0 : std::chrono::duration<double>(since).count();
  const bool written = store.with_write([&](store::RawState& s) {
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return false;
    (*it)["phase"] = flat;
    (*it)["heartbeat_at"] = now;
    return true;
  });
  if (written) store.mark_dirty();
  return written;
}

}  // namespace core::mutators
