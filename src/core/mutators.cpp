#include "core/mutators.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/unreal.hpp"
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
