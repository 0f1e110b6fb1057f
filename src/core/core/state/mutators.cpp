#include "core/state/mutators.hpp"

#include <chrono>

#include "attention.hpp"
#include "backend.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/engines/codex.hpp"
#include "backend/keys.hpp"
#include "backend/pty_host/policy.hpp"
#include "backend/session.hpp"
#include "core/team/ask.hpp"
#include "core/conduct/queue.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/state/projection.hpp"
#include "core/state/session_state.hpp"
#include "core/state/store.hpp"
#include "core/unreal.hpp"
#include "roles.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/json_order.hpp"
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

std::string str_or_empty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The record's own id, the empty text when it has none.
std::string own_id_of(const Json& record) {
  auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ports stored in the Unreal settings of every workspace but the record's own.
std::set<std::int64_t> taken_ports(const Json& workspaces, const Json& record) {
  const std::string own_id = own_id_of(record);
  std::set<std::int64_t> taken;
  if (!workspaces.is_object()) return taken;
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
  return taken;
}

// A configuration or project file read by the Unreal steps: a regular file
// (a symbolic link to one is fine) of at most `limit` bytes. Opened without
// blocking so a FIFO named in its place never stalls the worker.
std::optional<std::string> read_small_regular(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {  // grew while being read
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

constexpr std::size_t kConfigFileLimit = 1024 * 1024;

bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

std::string uuid8() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u.substr(0, 8);
}

std::string norm_path(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  return lower(util::utf8::trim(s));
}

std::string expanduser(std::string_view text) {
  const std::string home = backend::engine_driver::unix::home_dir();
  if (home.empty()) return std::string(text);
  if (text == "~") return home;
  if (text.starts_with("~/") || text.starts_with("~\\"))
    return (std::filesystem::path(home) / std::string(text.substr(2))).string();
  return std::string(text);
}

std::string normalize_tier(std::string_view text) {
  return util::utf8::ascii_iequals(util::utf8::trim(text), "smart") ? "smart" : "standard";
}

std::vector<std::string> sanitize_links(const Json& list, const std::string& owner,
                                        const std::set<std::string>& valid_ids) {
  std::vector<std::string> kept;
  if (!list.is_array()) return kept;
  for (const auto& v : list) {
    if (!v.is_string()) continue;
    const std::string& id = v.get_ref<const std::string&>();
    if (id == owner || !valid_ids.count(id)) continue;
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  return kept;
}

std::optional<std::string> association_version(std::string_view text) {
  auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto dot = text.find('.');
  if (dot == std::string_view::npos || !digits(text.substr(0, dot)) || !digits(text.substr(dot + 1)))
    return std::nullopt;
  return std::string(text);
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

std::optional<std::string> read_engine(const std::filesystem::path& uproject) {
  auto text = read_small_regular(uproject, kConfigFileLimit);
  if (!text) return std::nullopt;
  Json project = Json::parse(*text, nullptr, false);
  if (!project.is_object()) return std::nullopt;
  auto ea = project.find("EngineAssociation");
  if (ea == project.end() || !ea->is_string()) return std::nullopt;
  return association_version(ea->get_ref<const std::string&>());
}

namespace {

// The "initialize" probe of a loopback MCP server: answered like an MCP
// server, or at least refused in a form only a server of that kind uses.
bool loopback_mcp_answers(const std::string& url) {
  util::http::Call call;
  call.method = "POST";
  call.url = url;
  call.headers = {"Accept: application/json, text/event-stream"};
  call.content_type = "application/json";
  call.body =
      R"({"jsonrpc":"2.0","id":"wendrix-probe","method":"initialize","params":{"protocolVersion":"2024-11-05",)"
      R"("capabilities":{},"clientInfo":{"name":"Wendrix","version":"1"}}})";
  call.timeout = std::chrono::milliseconds(900);
  call.connect_timeout = std::chrono::milliseconds(900);
  call.max_body = 4096;
  auto reply = util::http::perform(call);
  if (!reply) return false;
  std::string ct;
  for (const auto& [name, value] : reply->headers) {
    if (!util::utf8::ascii_iequals(name, "content-type")) continue;
    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
      return c == '\t' || (c >= 0x20 && c < 0x7f);
    });
    ct = printable ? lower(value) : std::string();
    break;
  }
  std::string body = reply->body.substr(0, 500);
  if (!util::utf8::valid(body)) body = util::utf8::lossy(body);
  body = lower(body);
  const long status = reply->status;
  if (status == 401 || status == 403 || status == 404 || status >= 500) return false;
  if (ct.find("text/html") != std::string::npos) return false;
  if (status < 300 && (body.find("jsonrpc") != std::string::npos || ct.find("text/event-stream") != std::string::npos ||
                       ct.find("application/json") != std::string::npos))
    return true;
  return status == 400 || status == 406 || status == 415;
}

}  // namespace

bool definition_available(const Json& def) {
  if (!def.is_object()) return false;
  auto text = [&](const char* key) {
    auto it = def.find(key);
    std::string s = (it != def.end() && it->is_string()) ? it->get<std::string>() : std::string();
    return std::string(util::utf8::trim(util::utf8::valid(s) ? s : util::utf8::lossy(s)));
  };
  std::string command = text("command");
  if (!command.empty())
    return regular_file(command) || backend::engine_driver::unix::which_unix(command).has_value();
  const std::string url = text("url");
  auto hp = url_host_port(url);
  if (!hp) return false;
  if (hp->host != "127.0.0.1" && hp->host != "localhost" && hp->host != "::1") return true;
  return loopback_mcp_answers(url);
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

  const std::set<std::int64_t> taken = taken_ports(workspaces, record);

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

// ------------------------------------------------------ Unreal discovery

namespace {

struct SettingsSlot {
  std::mutex mu;
  UnrealSettings unreal;
  std::string key_prefix{backend::keys::ALIBABA_TOKEN_PLAN_KEY_PREFIX};
};

SettingsSlot& settings_slot() {
  static SettingsSlot slot;
  return slot;
}

std::string path_text(const std::filesystem::path& p) {
  const std::string& n = p.native();
  return util::utf8::valid(n) ? n : util::utf8::lossy(n);
}

std::optional<Json> read_json_object(const std::filesystem::path& p) {
  auto text = read_small_regular(p, kConfigFileLimit);
  if (!text) return std::nullopt;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace

UnrealSettings unreal_settings() {
  auto& slot = settings_slot();
  std::lock_guard lock(slot.mu);
  return slot.unreal;
}

void set_unreal_settings(UnrealSettings settings) {
  auto& slot = settings_slot();
  std::lock_guard lock(slot.mu);
  slot.unreal = std::move(settings);
}

std::string token_plan_key_prefix() {
  auto& slot = settings_slot();
  std::lock_guard lock(slot.mu);
  return slot.key_prefix;
}

void set_token_plan_key_prefix(std::string prefix) {
  auto& slot = settings_slot();
  std::lock_guard lock(slot.mu);
  slot.key_prefix = std::move(prefix);
}

std::vector<std::filesystem::path> mcp_json_candidates(const std::optional<std::filesystem::path>& state_dir,
                                                       const std::filesystem::path& project_file) {
  namespace fsys = std::filesystem;
  std::vector<fsys::path> list;
  std::set<std::string> seen;
  auto add = [&](const fsys::path& p) {
    const std::string text = path_text(p);
    fsys::path candidate = lower(text).ends_with(".json") ? p : p / ".mcp.json";
    if (seen.insert(norm_path(path_text(candidate))).second) list.push_back(std::move(candidate));
  };
  if (const char* env = std::getenv("WENDRIX_MCP_PATHS")) {
    std::string_view rest(env);
    while (true) {
      auto semi = rest.find(';');
      std::string_view piece = util::utf8::trim(rest.substr(0, semi));
      if (!piece.empty()) add(fsys::path(std::string(piece)));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  add(state_dir && !state_dir->empty() ? *state_dir : fsys::path("."));
  if (project_file.has_parent_path()) add(project_file.parent_path());
  // A Windows home folder; read only where a user has set it.
  if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
    if (auto doc = read_json_object(fsys::path(profile) / ".claude.json")) {
      auto projects = doc->find("projects");
      if (projects != doc->end() && projects->is_object())
        for (auto it = projects->begin(); it != projects->end(); ++it) add(fsys::path(it.key()));
    }
  }
  for (const auto& folder : unreal_settings().extra_candidate_folders) add(fsys::path(folder));
  std::vector<fsys::path> existing;
  for (auto& p : list) {
    std::error_code ec;
    if (fsys::exists(p, ec)) existing.push_back(std::move(p));
  }
  return existing;
}

std::vector<DiscoveredMcp> discover_mcp(const std::vector<std::filesystem::path>& candidates) {
  std::vector<DiscoveredMcp> found;
  std::set<std::string> taken;
  for (const auto& file : candidates) {
    auto doc = read_json_object(file);
    if (!doc) continue;
    auto servers = doc->find("mcpServers");
    if (servers == doc->end() || !servers->is_object()) continue;
    for (auto it = servers->begin(); it != servers->end(); ++it) {
      const Json& def = it.value();
      if (taken.count(it.key()) || !def.is_object()) continue;
      taken.insert(it.key());
      DiscoveredMcp d;
      d.name = it.key();
      d.def = def;
      const std::string type = str_or_empty(def, "type");
      if (norm_path(str_or_empty(def, "command")).find("mcp-unreal") != std::string::npos)
        d.flavor = "bridge";
      else if (type == "sse" || type == "http" || type == "streamable-http")
        d.flavor = "native";
      else
        d.flavor = "unknown";
      if (auto env = def.find("env"); env != def.end() && env->is_object()) {
        if (auto p = env->find("MCP_UNREAL_PROJECT"); p != env->end() && p->is_string()) d.project = p->get<std::string>();
        if (auto e = env->find("UE_EDITOR_PATH"); e != env->end() && e->is_string()) {
          const std::string& editor = e->get_ref<const std::string&>();
          if (auto at = editor.find("UE_"); at != std::string::npos) {
            std::size_t end = at + 3;
            while (end < editor.size() && ((editor[end] >= '0' && editor[end] <= '9') || editor[end] == '.')) ++end;
            d.engine = association_version(std::string_view(editor).substr(at + 3, end - at - 3));
          }
        }
      }
      d.available = definition_available(def);
      found.push_back(std::move(d));
    }
  }
  return found;
}

Json choose_mcp(const std::vector<DiscoveredMcp>& found, const std::string& project_file,
                const std::string& engine_version, const std::string& requested_name) {
  std::optional<std::string> name;
  if (!requested_name.empty()) name = requested_name;
  if (!name) {
    const std::string want = norm_path(project_file);
    for (const auto& d : found)
      if (d.available && d.project && norm_path(*d.project) == want) {
        name = d.name;
        break;
      }
  }
  if (!name) {
    std::string stem = std::filesystem::path(project_file).stem().native();
    stem = util::utf8::valid(stem) ? lower(stem) : std::string();
    for (const auto& [fragment, server] : unreal_settings().server_name_hints) {
      if (stem.find(fragment) == std::string::npos) continue;
      for (const auto& d : found)
        if (d.available && d.name == server) {
          name = d.name;
          break;
        }
      if (name) break;
    }
  }
  if (!name) {
    for (const auto& d : found)
      if (d.available && d.flavor == "bridge" && d.engine && *d.engine == engine_version && !d.project) {
        name = d.name;
        break;
      }
  }
  if (!name && found.size() == 1) name = found.front().name;
  if (!name) return nullptr;
  for (const auto& d : found)
    if (d.name == *name) return Json{{"name", d.name}, {"def", d.def}, {"flavor", d.flavor}};
  return nullptr;
}

std::string vcs_kind(const std::string& project_file) {
  const std::string n = norm_path(project_file);
  const UnrealSettings s = unreal_settings();
  for (const auto& p : s.perforce_prefixes)
    if (n.starts_with(norm_path(p))) return "perforce";
  for (const auto& p : s.svn_prefixes)
    if (n.starts_with(norm_path(p))) return "svn";
  return "none";
}

tl::expected<std::optional<Json>, MutErr> ue_mcp_overrides(const Json& body) {
  auto it = body.find("ue_mcp_settings");
  if (it == body.end() || !core::store::truthy(*it)) return std::optional<Json>();
  if (!it->is_object()) return tl::unexpected(MutErr::bad_request("ue_mcp_settings must be an object"));
  return std::optional<Json>(*it);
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

// Text that reaches a file path, a command line, a terminal or the state
// file carries no NUL or other C0 control (nor DEL): the first such field
// among `keys` of the body, worded for the client.
std::optional<std::string> control_problem(const Json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) continue;
    for (unsigned char c : it->get_ref<const std::string&>())
      if (c < 0x20 || c == 0x7f) return std::string(key) + " cannot contain NUL, line breaks or control characters";
  }
  return std::nullopt;
}

// Free-form JSON a client may store in a record: its depth is bounded by the
// body reader; this bounds its size.
constexpr std::size_t kStoredJsonLimit = 64 * 1024;

Json without_link_token(Json ws) {
  if (auto l = ws.find("ue_link"); l != ws.end() && l->is_object()) l->erase("token");
  return ws;
}

}  // namespace

bool safe_file_stem(std::string_view id) {
  if (id.empty() || id.size() > 200 || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}


namespace {

// Some port of the record's Unreal settings is stored by another workspace
// of the state.
bool ports_clash(const Json& workspaces, const Json& record) {
  auto s = record.find("ue_mcp_settings");
  if (s == record.end() || !s->is_object()) return false;
  const auto taken = taken_ports(workspaces, record);
  for (const char* k : PORT_KEYS) {
    auto v = s->find(k);
    if (v != s->end() && v->is_number_integer() && taken.count(v->get<std::int64_t>())) return true;
  }
  return false;
}

// Ports are resolved on a snapshot, outside the lock; when another write
// stored one of them meanwhile, they are resolved anew, this many times.
constexpr int kPortRounds = 16;
const char* const kListChanged = "workspace list changed; refresh and try again";

Json workspaces_snapshot(const core::store::Store& store) {
  return store.with_read([](const RawState& st) { return st.workspaces; });
}

std::optional<fsys::path> state_folder(const core::store::Store& store) {
  if (store.state_path.empty() || !store.state_path.has_parent_path()) return std::nullopt;
  return store.state_path.parent_path();
}

// The first `limit` characters of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t limit) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < limit) {
    util::utf8::next(s, i);
    ++n;
  }
  return s.substr(0, i);
}

// Only a project descriptor named by an absolute path is ever opened; any
// other path a client names is never read.
std::string project_engine(const std::string& uproject) {
  const fsys::path p(uproject);
  if (p.extension() != ".uproject" || !p.is_absolute()) return "unknown";
  return read_engine(p).value_or("unknown");
}

}  // namespace

MutResult create_workspace(const core::store::Store& store, const Json& body) {
  if (auto p = control_problem(body, {"name", "path", "category", "engine", "uproject"}))
    return tl::unexpected(MutErr::bad_request(*p));
  auto non_empty = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string name = non_empty("name") ? trim_copy(*non_empty("name")) : std::string("Workspace");
  std::string path = trim_copy(str_of(body, "path"));
  const bool ue5 = body.contains("ue5") && core::store::truthy(body.at("ue5"));
  const std::string uproject = trim_copy(str_of(body, "uproject"));
  const std::string engine = trim_copy(non_empty("engine").value_or("claude-code"));
  if (!catalog_engine_known(engine)) return tl::unexpected(MutErr::bad_request("unknown or unavailable engine: " + engine));
  if (ue5) {
    if (engine != "claude-code" && engine != "codex")
      return tl::unexpected(MutErr::bad_request("UE5 workspaces require Claude Code or Codex"));
    if (uproject.empty()) return tl::unexpected(MutErr::bad_request("uproject required for a UE5 workspace"));
    if (path.empty()) path = path_text(fsys::path(uproject).parent_path());
  }
  if (path.empty()) return tl::unexpected(MutErr::bad_request("path required"));
  if (auto e = make_folder(path)) return tl::unexpected(MutErr::bad_request("cannot create path: " + *e));
  std::string category = non_empty("category") ? trim_copy(*non_empty("category")) : std::string();
  if (category.empty()) category = "General";
  category = first_chars(category, 60);

  Json ws = Json::object();
  ws["id"] = "";
  ws["name"] = name;
  ws["path"] = path;
  ws["engine"] = engine;
  ws["category"] = category;
  ws["mode"] = "solo";
  std::optional<Json> overrides;
  if (ue5) {
    const std::string ue_engine = project_engine(uproject);
    const auto found = discover_mcp(mcp_json_candidates(state_folder(store), fsys::path(uproject)));
    Json mcp = choose_mcp(found, uproject, ue_engine, str_of(body, "mcp_server_name"));
    ws["ue5"] = true;
    ws["uproject"] = uproject;
    ws["ue_engine"] = ue_engine;
    ws["vcs"] = vcs_kind(uproject);
    ws["mcp"] = std::move(mcp);
    auto o = ue_mcp_overrides(body);
    if (!o) return tl::unexpected(o.error());
    overrides = std::move(*o);
  }

  for (int round = 1;; ++round) {
    const Json snapshot = workspaces_snapshot(store);
    std::string id = uuid8();
    while (snapshot.contains(id)) id = uuid8();
    ws["id"] = id;
    if (ue5) {
      ws.erase("ue_mcp_settings");  // a new round picks afresh what was not asked for
      auto settings = resolve_ue_mcp_settings(snapshot, ws, overrides ? &*overrides : nullptr);
      if (!settings) return tl::unexpected(MutErr::bad_request(settings.error()));
      ws["ue_mcp_settings"] = std::move(settings->first);
    }
    auto done = store.with_write([&](RawState& st) -> std::optional<MutResult> {
      // An id drawn meanwhile by another creation, or a port stored by one:
      // start over from a fresh snapshot.
      const bool clash = st.workspaces.contains(id) || (ue5 && ports_clash(st.workspaces, ws));
      if (clash) {
        if (round < kPortRounds) return std::nullopt;
        return MutResult(tl::unexpected(MutErr::conflict(kListChanged)));
      }
      st.workspaces[id] = ws;
      Json defaults = core::projection::conduct_defaults_with(st, id, nullptr, nullptr);
      Json& stored = st.workspaces[id];
      if (stored.is_object()) stored["conduct_defaults"] = std::move(defaults);
      return MutResult(stored);
    });
    if (!done) continue;
    if (*done) store.mark_dirty();
    return *done;
  }
}

MutResult update_workspace(const core::store::Store& store, const std::string& workspace_id, const Json& body) {
  if (auto p = control_problem(body, {"name"})) return tl::unexpected(MutErr::bad_request(*p));
  std::optional<std::string> name;
  if (auto n = body.find("name"); n != body.end() && n->is_string()) {
    name = trim_copy(n->get<std::string>());
    if (name->empty()) return tl::unexpected(MutErr::bad_request("workspace name is required"));
  }
  std::optional<bool> mirror;
  if (auto l = body.find("ue_link"); l != body.end() && l->is_object())
    if (auto m = l->find("mirror_enabled"); m != l->end() && m->is_boolean()) mirror = m->get<bool>();
  auto result = store.with_write([&](RawState& st) -> MutResult {
    auto it = st.workspaces.find(workspace_id);
    if (it == st.workspaces.end() || !it->is_object()) return tl::unexpected(MutErr::not_found("no such workspace"));
    Json& ws = *it;
    if (name) ws["name"] = *name;
    if (auto l = body.find("lead_roster_creation"); l != body.end() && l->is_boolean()) ws["lead_roster_creation"] = *l;
    if (mirror) {
      if (!ws.contains("ue_link") || !ws["ue_link"].is_object()) ws["ue_link"] = Json::object();
      ws["ue_link"]["mirror_enabled"] = *mirror;
    }
    return without_link_token(ws);
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult delete_workspace(const core::store::Store& store, const std::string& workspace_id) {
  auto removed = store.with_write([&](RawState& st) {
    std::vector<std::string> agents;
    for (auto it = st.agents.begin(); it != st.agents.end();) {
      if (it->is_object() && str_of(*it, "workspace_id") == workspace_id) {
        agents.push_back(it.key());
        it = st.agents.erase(it);
      } else {
        ++it;
      }
    }
    st.workspaces.erase(workspace_id);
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
  auto result = store.with_write([&](RawState& st) -> MutResult {
    std::vector<std::pair<std::string, std::vector<std::string>>> plan;
    std::set<std::string> names, seen;
    for (const auto& c : *cats) {
      std::string name = c.is_object() ? trim_copy(str_of(c, "name")) : std::string();
      if (name.empty()) return tl::unexpected(MutErr::bad_request("category name is required"));
      if (auto p = control_problem(c, {"name"})) return tl::unexpected(MutErr::bad_request("category " + *p));
      if (!util::utf8::valid(name) || util::utf8::char_count(name) > 60)
        return tl::unexpected(MutErr::bad_request("category name must be 60 characters or fewer"));
      if (!names.insert(util::utf8::lowercase(name)).second)
        return tl::unexpected(MutErr::bad_request("category names must be unique"));
      auto ids = c.find("workspace_ids");
      if (ids == c.end() || !ids->is_array()) return tl::unexpected(MutErr::bad_request("workspace_ids must be an array"));
      if (ids->empty()) return tl::unexpected(MutErr::bad_request("categories cannot be empty"));
      std::vector<std::string> list;
      for (const auto& v : *ids) {
        const std::string id = v.is_string() ? trim_copy(v.get<std::string>()) : std::string();
        if (id.empty()) return tl::unexpected(MutErr::bad_request("workspace_ids must contain non-empty strings"));
        if (!seen.insert(id).second) return tl::unexpected(MutErr::bad_request("each workspace must appear exactly once"));
        if (!st.workspaces.contains(id)) return tl::unexpected(MutErr::conflict(kListChanged));
        list.push_back(id);
      }
      plan.emplace_back(std::move(name), std::move(list));
    }
    if (seen.size() != st.workspaces.size()) return tl::unexpected(MutErr::conflict(kListChanged));
    Json reordered = Json::object();
    for (const auto& [name, ids] : plan) {
      for (const auto& id : ids) {
        Json ws = st.workspaces[id];
        if (!ws.is_object()) return tl::unexpected(MutErr::internal("workspace record is not an object"));
        ws["category"] = name;
        reordered[id] = std::move(ws);
      }
    }
    const std::size_t count = reordered.size();
    st.workspaces = std::move(reordered);
    return Json{{"ok", true}, {"count", count}};
  });
  if (result) store.mark_dirty();
  return result;
}

MutResult attach_workspace_unreal(const core::store::Store& store, const std::string& workspace_id, const Json& body) {
  if (auto p = control_problem(body, {"uproject"})) return tl::unexpected(MutErr::bad_request(*p));
  const std::string uproject = trim_copy(str_of(body, "uproject"));
  if (uproject.empty()) return tl::unexpected(MutErr::bad_request("uproject required for an Unreal workspace"));
  const std::string ue_engine = project_engine(uproject);
  const std::string vcs = vcs_kind(uproject);
  auto overrides = ue_mcp_overrides(body);
  if (!overrides) return tl::unexpected(overrides.error());

  for (int round = 1;; ++round) {
    const Json snapshot = workspaces_snapshot(store);
    auto it = snapshot.find(workspace_id);
    if (it == snapshot.end() || !it->is_object()) return tl::unexpected(MutErr::not_found("no such workspace"));
    Json copy = *it;
    copy["ue5"] = true;
    copy["uproject"] = uproject;
    copy["ue_engine"] = ue_engine;
    copy["vcs"] = vcs;
    auto settings = resolve_ue_mcp_settings(snapshot, copy, *overrides ? &**overrides : nullptr);
    if (!settings) return tl::unexpected(MutErr::bad_request(settings.error()));
    copy["ue_mcp_settings"] = settings->first;
    auto done = store.with_write([&](RawState& st) -> std::optional<MutResult> {
      auto w = st.workspaces.find(workspace_id);
      if (w == st.workspaces.end() || !w->is_object()) return MutResult(tl::unexpected(MutErr::not_found("no such workspace")));
      if (ports_clash(st.workspaces, copy)) {
        if (round < kPortRounds) return std::nullopt;
        return MutResult(tl::unexpected(MutErr::conflict(kListChanged)));
      }
      Json& ws = *w;
      for (const char* k : {"ue5", "uproject", "ue_engine", "vcs", "ue_mcp_settings"}) ws[k] = copy[k];
      // The editor link's secret is made with the first attachment and never shown.
      if (!ws.contains("ue_link") || !ws["ue_link"].is_object()) ws["ue_link"] = Json::object();
      if (str_of(ws["ue_link"], "token").empty()) ws["ue_link"]["token"] = util::random::hex_token(32);
      return MutResult(without_link_token(ws));
    });
    if (!done) continue;
    if (*done) store.mark_dirty();
    return *done;
  }
}

// ------------------------------------------------------------ engine keys

MutResult engine_apikey(const core::store::Store& store, const std::string& engine_id, const Json& body) {
  const bool opencode = engine_id == "opencode";
  if (!opencode && !backend::keys::auth_env(engine_id))
    return tl::unexpected(MutErr::bad_request("this engine has no API-key auth"));
  const std::string key = trim_copy(str_of(body, "key"));
  std::string base_url;
  if (opencode) {
    const std::string prefix = token_plan_key_prefix();
    if (!key.empty() && (util::utf8::char_count(key) < 6 || !key.starts_with(prefix)))
      return tl::unexpected(
          MutErr::bad_request("Qwen3.8 Max Preview requires an Alibaba Token Plan key (" + prefix + "\u2026)"));
    base_url = trim_copy(str_of(body, "base_url"));
    if (!base_url.empty()) {
      bool blank = false;
      for (std::size_t i = 0; i < base_url.size() && !blank;) blank = util::utf8::is_space(util::utf8::next(base_url, i));
      if (!base_url.starts_with("https://") || blank || base_url.find('@') != std::string::npos)
        return tl::unexpected(MutErr::bad_request("Alibaba provider endpoint must be an HTTPS URL without credentials"));
    }
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  }
  const fsys::path root = store.keys_path.empty() ? backend::repo_root() : store.keys_path.parent_path();
  auto saved = backend::keys::update_in(root, [&](backend::keys::StringMap& entries) {
    auto put_or_clear = [&](const std::string& name, const std::string& value) {
      if (value.empty())
        entries.erase(name);
      else
        entries[name] = value;
    };
    if (opencode) {
      put_or_clear("opencode-alibaba", key);
      put_or_clear("opencode-alibaba-base-url",
                   base_url == backend::engines::codex::TOKEN_PLAN_BASE_URL ? std::string() : base_url);
    } else {
      put_or_clear(engine_id, key);
    }
  });
  if (!saved) {
    // The key store's own texts never hold a key; every failure to save is
    // reported as a failed write.
    std::string e = saved.error();
    if (e.starts_with("serialize keys: ") || e.starts_with("write keys: "))
      return tl::unexpected(MutErr::internal(e));
    for (const char* lead : {"read keys: ", "replace keys: "})
      if (e.starts_with(lead)) e.erase(0, std::char_traits<char>::length(lead));
    return tl::unexpected(MutErr::internal("write keys: " + e));
  }
  return Json{{"ok", true}, {"linked", !key.empty()}};
}

// ------------------------------------------------------------ agent writes

namespace {

std::string trimmed_text_of(const Json& obj, const char* key) { return trim_copy(str_of(obj, key)); }

// The member is a string equal to the text.
bool text_is(const Json& obj, const char* key, const std::string& text) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

// Replaces a member in place, or appends it.
void put(Json& record, const char* key, Json value) { record[key] = std::move(value); }

// JSON equality where an integer and a floating-point number never match.
bool strict_equal(const Json& a, const Json& b) {
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();  // unsigned included
  if (a.is_number_float() != b.is_number_float() || a_int != b_int) return false;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!strict_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !strict_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A working folder as given: trimmed, "~" expanded, and absolute so that it
// never depends on the folder the app happened to start in.
tl::expected<std::string, MutErr> working_folder(const Json* value) {
  const std::string text = value && value->is_string() ? trim_copy(value->get_ref<const std::string&>()) : "";
  if (text.empty()) return std::string();
  std::string path = expanduser(text);
  if (!util::utf8::valid(path)) path = util::utf8::lossy(path);
  if (!fsys::path(path).is_absolute())
    return tl::unexpected(MutErr::bad_request("cannot create path: the path must be absolute"));
  return path;
}

// The first rule a new agent name breaks, checked in order.
std::optional<std::string> name_problem(const Json& v) {
  if (!v.is_string()) return std::string("name must be a string");
  const std::string name = trim_copy(v.get_ref<const std::string&>());
  if (name.empty()) return std::string("name cannot be empty");
  constexpr std::size_t kMaxName = 64;
  if (util::utf8::char_count(name) > kMaxName) return fmt::format("name is too long (max {} characters)", kMaxName);
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = util::utf8::next(name, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return std::string("name cannot contain line breaks or control characters");
  }
  return std::nullopt;
}

// Another agent of the workspace already has the name, ignoring case.
bool name_taken(const RawState& st, const std::string& workspace_id, const std::string& name,
                const std::string& except_key) {
  const std::string want = util::utf8::lowercase(name);
  for (auto it = st.agents.begin(); it != st.agents.end(); ++it) {
    if (it.key() == except_key || !it->is_object()) continue;
    auto n = it->find("name");
    if (!text_is(*it, "workspace_id", workspace_id) || n == it->end() || !n->is_string()) continue;
    if (util::utf8::lowercase(n->get_ref<const std::string&>()) == want) return true;
  }
  return false;
}

bool is_hex_id(const Json& v, std::size_t length) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What switching to a built-in engine puts into the members a patch leaves
// out: model, effort, speed, permission mode (engine mode is always empty).
struct EngineDefaults {
  const char* engine;
  const char* model;
  const char* effort;
  const char* permission_mode;
};
constexpr EngineDefaults ENGINE_DEFAULTS[] = {
    {"claude-code", "opus", "medium", "manual"},
    {"opencode", "lmstudio/qwen/qwen3.6-35b-a3b", "", "ask"},
    {"codex", "gpt-5.6-sol", nullptr, "read-only"},  // effort from Codex's model cache
    {"kimi-code", "kimi-code/k3", "high", "manual"},
    {"grok", "grok-4.6", "high", "ask"},
    {"antigravity", "", "", "ask"},
    {"muse", "muse-spark-1.3", "high", "ask"},
};

const EngineDefaults* engine_defaults(std::string_view engine) {
  for (const auto& d : ENGINE_DEFAULTS)
    if (engine == d.engine) return &d;
  return nullptr;
}

}  // namespace

Json public_agent(const Json& record) {
  if (!record.is_object()) return nullptr;
  Json out = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (it.key() == "mcp_token" || (!it.key().empty() && it.key()[0] == '_')) continue;
    out[it.key()] = *it;
  }
  return out;
}

std::set<std::string> unique_agent_name(const RawState& state) {
  std::set<std::string> names;
  for (const auto& a : state.agents)
    if (a.is_object()) names.insert(util::utf8::ascii_lower(str_of(a, "name")));
  return names;
}

std::set<std::string> same_workspace_ids(const RawState& state, const std::string& workspace_id) {
  std::set<std::string> ids;
  for (const auto& a : state.agents) {
    if (!a.is_object()) continue;
    auto id = a.find("id");
    if (text_is(a, "workspace_id", workspace_id) && id != a.end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

void enforce_single_lead(RawState& state, const std::string& workspace_id, const std::string& keep_id) {
  for (auto it = state.agents.begin(); it != state.agents.end(); ++it) {
    if (it.key() == keep_id || !it->is_object()) continue;
    if (!text_is(*it, "workspace_id", workspace_id)) continue;
    put(*it, "is_lead", false);
    put(*it, "lead_source", "");
  }
}

bool workspace_has_lead(const RawState& state, const std::string& workspace_id) {
  for (const auto& a : state.agents) {
    if (!a.is_object()) continue;
    auto lead = a.find("is_lead");
    if (text_is(a, "workspace_id", workspace_id) && lead != a.end() && lead->is_boolean() && lead->get<bool>())
      return true;
  }
  return false;
}

bool guide_agent_matches_fields(const Json& record, const Json& spec) {
  static const char* const COMPARED[] = {"workspace_id", "name",      "role",   "specialty",       "tier",
                                         "engine",       "model",     "effort", "speed",           "permission_mode",
                                         "engine_mode",  "browser_mode", "survival_policy", "cwd", "is_lead",
                                         "links",        "graph_x",   "graph_y"};
  if (!record.is_object() || !spec.is_object()) return false;
  for (const char* key : COMPARED) {
    auto want = spec.find(key);
    if (want == spec.end()) continue;
    auto have = record.find(key);
    if (have == record.end() || !strict_equal(*have, *want)) return false;
  }
  return true;
}

tl::expected<CreatedAgent, MutErr> create_agent_in_state(RawState& st, const Json& body,
                                                         const std::optional<std::string>& given_id,
                                                         const std::optional<std::string>& batch,
                                                         const std::optional<std::string>& fingerprint) {
  static const Json EMPTY = Json::object();
  const Json& b = body.is_object() ? body : EMPTY;
  if (auto p = control_problem(b, {"cwd", "engine", "model", "effort", "speed", "permission_mode", "engine_mode", "tier"}))
    return tl::unexpected(MutErr::bad_request(*p));
  std::optional<std::string> wid;
  if (auto it = b.find("workspace_id"); it != b.end() && it->is_string()) wid = it->get<std::string>();
  const std::string engine_given = str_of(b, "engine");
  const std::string engine_trimmed = trim_copy(engine_given);
  if (!engine_trimmed.empty() && !catalog_engine_known(engine_trimmed))
    return tl::unexpected(MutErr::bad_request("unknown or unavailable engine: " + engine_trimmed));
  if (!wid || !st.workspaces.contains(*wid)) return tl::unexpected(MutErr::bad_request("unknown workspace"));
  const Json defaults = core::projection::conduct_defaults_with(st, *wid, nullptr, nullptr);

  std::string id;
  if (given_id) {
    if (st.agents.contains(*given_id))
      return tl::unexpected(MutErr::conflict("agent id `" + *given_id + "` already exists"));
    id = *given_id;
  } else {
    // Eight digits can clash with a stored id; draw again rather than
    // replace an agent.
    do id = uuid8();
    while (st.agents.contains(id));
  }
  const std::string engine = catalog_engine_known(engine_given) ? engine_given : std::string();

  std::string name;
  if (auto it = b.find("name"); it != b.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    name = trim_copy(it->get_ref<const std::string&>());
  } else {
    const auto taken = unique_agent_name(st);
    for (std::size_t n = 1;; ++n) {
      if (!taken.count("agent " + std::to_string(n))) {
        name = "Agent " + std::to_string(n);
        break;
      }
    }
  }
  auto cwd = working_folder(b.contains("cwd") ? &b.at("cwd") : nullptr);
  if (!cwd) return tl::unexpected(cwd.error());

  Json a = Json::object();
  a["id"] = id;
  a["workspace_id"] = *wid;
  a["name"] = name;
  a["engine"] = engine;
  for (const char* key : {"model", "effort", "speed", "permission_mode"}) {
    const std::string given = str_of(b, key);
    a[key] = !given.empty() ? given : str_of(defaults, key);
  }
  a["engine_mode"] = str_of(b, "engine_mode");
  const std::string role = roles::normalize_role(trimmed_text_of(b, "role"));
  a["role"] = role;
  a["specialty"] = roles::normalize_specialty(role, trimmed_text_of(b, "specialty"));
  a["tier"] = normalize_tier(str_of(b, "tier"));
  const bool lead = b.contains("is_lead") && core::store::truthy(b.at("is_lead"));
  a["is_lead"] = lead;
  a["lead_source"] = lead ? "manual" : "";
  a["cwd"] = *cwd;
  const std::string browser = str_of(b, "browser_mode");
  a["browser_mode"] = (browser == "visible" || browser == "headless") ? browser : "off";
  for (const char* key : {"graph_x", "graph_y"})
    if (auto it = b.find(key); it != b.end() && it->is_number()) a[key] = *it;
  if (auto it = b.find("links"); it != b.end() && it->is_array())
    a["links"] = sanitize_links(*it, id, same_workspace_ids(st, *wid));
  a["task"] = "";
  a["status"] = "idle";
  a["_pending_prompts"] = Json::array();
  if (batch) a["_guide_create_batch"] = *batch;
  if (fingerprint) a["_guide_create_fingerprint"] = *fingerprint;
  const std::string token = core::store::new_agent_token();
  a["mcp_token"] = token;

  st.agents[id] = std::move(a);
  if (lead) enforce_single_lead(st, *wid, id);
  return CreatedAgent{token, public_agent(st.agents[id]), id};
}

MutResult create_agent(const core::store::Store& store, const Json& body) {
  auto created = store.with_write([&](RawState& st) { return create_agent_in_state(st, body); });
  if (!created) return tl::unexpected(created.error());
  store.register_token(created->token, created->id);
  store.mark_dirty();
  return std::move(created->record);
}

namespace {

// The digest that ties a batch's request id to its content: SHA-256 of the
// compact JSON ["workspace", [[id, spec], ...]].
tl::expected<std::string, MutErr> batch_fingerprint(const std::string& workspace_id,
                                                    const std::vector<std::pair<std::string, Json>>& specs) {
  Json list = Json::array();
  for (const auto& [id, spec] : specs) list.push_back(Json::array({id, spec}));
  try {
    return util::digest::sha256_hex(Json::array({workspace_id, std::move(list)}).dump());
  } catch (const std::exception& e) {
    return tl::unexpected(MutErr::internal(std::string("serialize batch fingerprint: ") + e.what()));
  }
}

}  // namespace

MutResult create_agents_batch(const core::store::Store& store, const Json& body) {
  const std::string wid = trimmed_text_of(body, "workspace_id");
  if (wid.empty()) return tl::unexpected(MutErr::bad_request("unknown workspace"));
  auto rid = body.find("request_id");
  if (rid == body.end() || !is_hex_id(*rid, 32)) return tl::unexpected(MutErr::bad_request("invalid batch request id"));
  const std::string request_id = rid->get<std::string>();
  auto agents = body.find("agents");
  if (agents == body.end() || !agents->is_array()) return tl::unexpected(MutErr::bad_request("agents must be an array"));
  if (agents->empty()) return tl::unexpected(MutErr::bad_request("agents must contain at least one specification"));
  constexpr std::size_t kMaxBatch = 12;
  if (agents->size() > kMaxBatch)
    return tl::unexpected(
        MutErr::bad_request(fmt::format("too many agents in one batch ({} > {} max)", agents->size(), kMaxBatch)));

  std::vector<std::pair<std::string, Json>> specs;
  std::set<std::string> seen;
  for (const auto& element : *agents) {
    if (!element.is_object()) return tl::unexpected(MutErr::bad_request("every agent must be an object"));
    Json spec = element;
    auto id = util::json_order::swap_remove(spec, "id");
    if (!id || !is_hex_id(*id, 8)) return tl::unexpected(MutErr::bad_request("invalid client-generated agent id"));
    const std::string aid = id->get<std::string>();
    if (!seen.insert(aid).second)
      return tl::unexpected(MutErr::bad_request("agent id `" + aid + "` appears more than once"));
    spec["workspace_id"] = wid;
    specs.emplace_back(aid, std::move(spec));
  }
  auto fingerprint = batch_fingerprint(wid, specs);
  if (!fingerprint) return tl::unexpected(fingerprint.error());

  struct Outcome {
    Json projections = Json::array();
    std::vector<std::pair<std::string, std::string>> tokens;  // token, agent id
    bool changed = false;
  };
  auto result = store.with_write([&](RawState& st) -> tl::expected<Outcome, MutErr> {
    if (!st.workspaces.contains(wid)) return tl::unexpected(MutErr::bad_request("unknown workspace"));
    Outcome out;
    std::size_t earlier = 0;
    for (const auto& a : st.agents)
      if (a.is_object() && text_is(a, "_guide_create_batch", request_id)) ++earlier;
    if (earlier != 0) {
      // A repeat is answered from the records it made, provided they still
      // are exactly what this request asks for.
      const auto used = MutErr::conflict("batch request id was already used by a different operation");
      if (earlier != specs.size()) return tl::unexpected(used);
      for (const auto& [aid, spec] : specs) {
        auto it = st.agents.find(aid);
        if (it == st.agents.end() || !it->is_object() || !text_is(*it, "_guide_create_batch", request_id) ||
            !text_is(*it, "_guide_create_fingerprint", *fingerprint) || !text_is(*it, "workspace_id", wid) ||
            !guide_agent_matches_fields(*it, spec))
          return tl::unexpected(used);
        out.projections.push_back(public_agent(*it));
      }
      return out;
    }
    // All or nothing: the agents are made on a copy that replaces the state
    // only when every one of them succeeded.
    RawState scratch = st;
    for (const auto& [aid, spec] : specs) {
      auto made = create_agent_in_state(scratch, spec, aid, request_id, *fingerprint);
      if (!made) return tl::unexpected(made.error());
      if (!guide_agent_matches_fields(made->record, spec))
        return tl::unexpected(MutErr::bad_request("agent `" + aid + "` fields would change during core normalization"));
      out.projections.push_back(std::move(made->record));
      out.tokens.emplace_back(std::move(made->token), aid);
    }
    st = std::move(scratch);
    out.changed = true;
    return out;
  });
  if (!result) return tl::unexpected(result.error());
  for (const auto& [token, aid] : result->tokens) store.register_token(token, aid);
  if (result->changed) store.mark_dirty();
  Json reply = Json::object();
  reply["agents"] = std::move(result->projections);
  reply["request_id"] = request_id;
  return reply;
}

MutResult update_agent(const core::store::Store& store, const std::string& agent_id, const Json& body) {
  if (auto p = control_problem(body, {"cwd", "engine", "model", "effort", "speed", "permission_mode", "engine_mode", "tier"}))
    return tl::unexpected(MutErr::bad_request(*p));
  const Json* engine_v = body.contains("engine") ? &body.at("engine") : nullptr;
  if (engine_v && engine_v->is_string()) {
    const std::string engine = trim_copy(engine_v->get_ref<const std::string&>());
    if (!engine.empty() && !catalog_engine_known(engine))
      return tl::unexpected(MutErr::bad_request("unknown or unavailable engine: " + engine));
  }
  // File work (the folder, the engine catalogue, Codex's model cache) is
  // done before the write lock; the agent's existence is checked first so
  // that the errors come in their documented order.
  bool exists = store.with_read([&](const RawState& st) { return st.agents.contains(agent_id); });
  if (!exists) return tl::unexpected(MutErr::not_found("no such agent"));
  std::optional<std::string> new_cwd;
  if (body.contains("cwd")) {
    auto cwd = working_folder(&body.at("cwd"));
    if (!cwd) return tl::unexpected(cwd.error());
    if (!cwd->empty())
      if (auto e = make_folder(*cwd)) return tl::unexpected(MutErr::bad_request("cannot create path: " + *e));
    new_cwd = *cwd;
  }
  // The engine the patch switches to, with the defaults it brings.
  enum class Switch { None, Builtin, Catalogue, Clear } engine_switch = Switch::None;
  const EngineDefaults* defaults = nullptr;
  std::string codex_effort;
  if (engine_v) {
    if (!core::store::truthy(*engine_v)) {
      engine_switch = Switch::Clear;
    } else if (engine_v->is_string()) {
      const std::string& e = engine_v->get_ref<const std::string&>();
      if ((defaults = engine_defaults(e))) {
        engine_switch = Switch::Builtin;
        if (!defaults->effort) codex_effort = backend::engine_driver::codex_effort(defaults->model, "");
      } else if (catalog_engine_known(e)) {
        engine_switch = Switch::Catalogue;
      }
    }
  }

  struct Rename {
    std::string old_name, new_name;
    bool running = false;
  };
  std::optional<Rename> rename;
  auto result = store.with_write([&](RawState& st) -> MutResult {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end()) return tl::unexpected(MutErr::not_found("no such agent"));
    if (!it->is_object()) return tl::unexpected(MutErr::internal("agent record is not an object"));
    const auto identity_before = core::session_state::effective_identity(st, agent_id);
    const std::string wid = str_of(*it, "workspace_id");

    std::optional<std::string> name;
    if (auto n = body.find("name"); n != body.end() && !n->is_null()) {
      if (auto p = name_problem(*n)) return tl::unexpected(MutErr::bad_request(*p));
      name = trim_copy(n->get_ref<const std::string&>());
      if (name_taken(st, wid, *name, agent_id))
        return tl::unexpected(MutErr::conflict("an agent named \"" + *name + "\" already exists in this workspace"));
      const std::string old = str_of(*it, "name");
      if (*name != old) rename = Rename{old, *name, str_of(*it, "status") == "running"};
    }

    Json& a = *it;
    if (name) put(a, "name", *name);
    for (const char* key : {"model", "effort", "speed", "permission_mode", "engine_mode"})
      if (auto v = body.find(key); v != body.end() && !v->is_null()) put(a, key, *v);
    auto role_v = body.find("role");
    auto spec_v = body.find("specialty");
    const bool has_role = role_v != body.end() && !role_v->is_null();
    const bool has_spec = spec_v != body.end() && !spec_v->is_null();
    auto text = [](const Json& v) { return v.is_string() ? trim_copy(v.get_ref<const std::string&>()) : ""; };
    if (has_role) {
      const std::string role = roles::normalize_role(text(*role_v));
      put(a, "role", role);
      put(a, "specialty",
          roles::normalize_specialty(role, has_spec ? text(*spec_v) : str_of(a, "specialty")));
    } else if (has_spec) {
      put(a, "specialty", roles::normalize_specialty(str_of(a, "role"), text(*spec_v)));
    }
    if (auto v = body.find("tier"); v != body.end() && !v->is_null())
      put(a, "tier", normalize_tier(v->is_string() ? v->get_ref<const std::string&>() : ""));
    if (auto v = body.find("browser_mode"); v != body.end() && v->is_string()) {
      const std::string& mode = v->get_ref<const std::string&>();
      if (mode == "off" || mode == "shared" || mode == "visible" || mode == "headless") put(a, "browser_mode", mode);
    }
    if (auto v = body.find("survival_policy"); v != body.end() && v->is_string()) {
      namespace policy = backend::pty_host::policy;
      put(a, "survival_policy", std::string(policy::canonical_word(policy::parse(v->get_ref<const std::string&>()))));
    }
    switch (engine_switch) {
      case Switch::None: break;
      case Switch::Clear: put(a, "engine", ""); break;
      case Switch::Builtin: {
        put(a, "engine", defaults->engine);
        const std::pair<const char*, std::string> fill[] = {
            {"model", defaults->model},
            {"effort", defaults->effort ? defaults->effort : codex_effort},
            {"speed", "standard"},
            {"permission_mode", defaults->permission_mode},
            {"engine_mode", ""}};
        for (const auto& [key, value] : fill)
          if (!body.contains(key)) put(a, key, value);
        break;
      }
      case Switch::Catalogue:
        put(a, "engine", engine_v->get<std::string>());
        for (const char* key : {"model", "effort", "speed", "engine_mode"})
          if (!body.contains(key)) put(a, key, "");
        if (!body.contains("permission_mode")) put(a, "permission_mode", "manual");
        break;
    }
    if (auto v = body.find("links"); v != body.end() && v->is_array())
      put(a, "links", sanitize_links(*v, agent_id, same_workspace_ids(st, wid)));
    for (const char* key : {"graph_x", "graph_y"})
      if (auto v = body.find(key); v != body.end() && v->is_number()) put(a, key, *v);
    if (auto v = body.find("is_lead"); v != body.end()) {
      if (core::store::truthy(*v)) {
        enforce_single_lead(st, wid, agent_id);
        put(a, "is_lead", true);
        put(a, "lead_source", "manual");
      } else {
        put(a, "is_lead", false);
        put(a, "lead_source", "");
      }
    }
    if (new_cwd) put(a, "cwd", *new_cwd);
    core::session_state::clear_if_identity_changed(st, agent_id, identity_before);
    return public_agent(st.agents[agent_id]);
  });
  if (!result) return result;
  store.mark_dirty();
  if (rename && rename->running) {
    core::conduct::queue::queue_prompt(
        store, agent_id,
        fmt::format("[Wendrix] You have been renamed: you are now \"{}\" (previously \"{}\"). Teammates and the "
                    "wendrix MCP tools (whoami, list_teammates, send_message, the board) use the new name from now "
                    "on; no restart is needed.",
                    rename->new_name, rename->old_name),
        "rename:" + agent_id);
  }
  return result;
}

MutResult delete_agent(const core::store::Store& store, const std::string& agent_id) {
  const bool existed = store.with_write([&](RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end()) return false;
    std::optional<std::string> wid;
    if (it->is_object())
      if (auto w = it->find("workspace_id"); w != it->end() && w->is_string()) wid = w->get<std::string>();
    st.agents.erase(it);
    if (!wid) return true;
    // Links of the workspace's other agents that point at it go too.
    for (auto& a : st.agents) {
      if (!a.is_object() || !text_is(a, "workspace_id", *wid)) continue;
      auto links = a.find("links");
      if (links == a.end() || !links->is_array()) continue;
      Json kept = Json::array();
      for (auto& l : *links)
        if (!(l.is_string() && l.get_ref<const std::string&>() == agent_id)) kept.push_back(std::move(l));
      *links = std::move(kept);
    }
    return true;
  });
  core::ask::forget_agent(agent_id);
  store.forget_tokens_of(agent_id);
  // The cache files are named after the id: only a removed agent's, and
  // only when the id is a plain file name, are touched.
  if (existed && safe_file_stem(agent_id) && !store.mcp_cache_path.empty()) {
    std::error_code ec;
    fsys::remove(store.mcp_cache_path / (agent_id + ".json"), ec);
    backend::session::remove_agent_cache(store.mcp_cache_path, agent_id);
  }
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
