#include "backend/engines/claude.hpp"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver/unix.hpp"
#include "model/agent.hpp"
#include "plugins.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engines::claude {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using engine_driver::J;

constexpr std::string_view TOOL_MATCHER =
    "^(AskUserQuestion|Bash|PowerShell|Agent|Task|Workflow|Monitor|TaskOutput|WebFetch|WebSearch|Skill|mcp__.*)$";
constexpr std::string_view TASKS_MATCHER = "^(TodoWrite|TaskCreate|TaskUpdate)$";
// Names the local model server; it does not check it.
constexpr const char* LOCAL_AUTH_PLACEHOLDER = "lm-studio";

struct ContextSlot {
  std::mutex mu;
  LaunchContext ctx;
};

ContextSlot& context_slot() {
  static ContextSlot s;
  return s;
}

LaunchContext context() {
  auto& s = context_slot();
  std::lock_guard lock(s.mu);
  return s.ctx;
}

std::string replace_first(const std::string& s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  if (at == std::string::npos) return s;
  return s.substr(0, at) + std::string(to) + s.substr(at + from.size());
}

std::uint64_t mcp_timeout_ms() {
  const char* raw = std::getenv("MCP_TIMEOUT");
  std::uint64_t value = 0;
  bool have = false;
  if (raw) {
    std::string_view s(raw);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos) {
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      have = ec == std::errc() && end == s.data() + s.size();
    }
  }
  return have ? std::max<std::uint64_t>(value, 120000) : 120000;
}

// A settings file that defines its own status line (or cannot be read)
// keeps ours out.
bool blocks_status_line(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return false;
  auto text = util::fs::read_file(file);
  if (!text) return true;
  auto doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return true;
  if (!doc.is_object()) return false;
  auto it = doc.find("statusLine");
  return it != doc.end() && !it->is_null();
}

std::optional<std::string> status_line_command(const LaunchContext& ctx, const std::string& token,
                                               const fs::path& cwd) {
  if (util::utf8::trim(util::utf8::lossy(token)).empty()) return std::nullopt;
  auto shim = ctx.shim_executable ? ctx.shim_executable() : std::nullopt;
  if (!shim) return std::nullopt;
  if (!ctx.status_line_allowed || !ctx.status_line_allowed()) return std::nullopt;
  std::vector<fs::path> files;
  if (auto dir = ctx.config_dir ? ctx.config_dir() : std::nullopt) files.push_back(*dir / "settings.json");
  files.push_back(cwd / ".claude" / "settings.json");
  files.push_back(cwd / ".claude" / "settings.local.json");
  for (const auto& f : files)
    if (blocks_status_line(f)) return std::nullopt;
  std::string s = util::utf8::lossy(shim->native());
  std::replace(s.begin(), s.end(), '\\', '/');
  if (util::utf8::trim(s).empty()) return std::nullopt;
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
  });
  return plain ? s + " statusline" : std::string("wx statusline");
}

}  // namespace

LaunchContext launch_context() { return context(); }

bool shows_tasks(const LaunchContext& ctx, const std::string& preamble) {
  return !ctx.tasks_clause.empty() && preamble.find(ctx.tasks_clause) != std::string::npos;
}

std::string team_address(const std::string& mcp_url) { return mcp_url.substr(0, mcp_url.find("?agent=")); }

std::string tasks_endpoint(const std::string& mcp_url) { return replace_first(mcp_url, "/team/mcp", "/team/agent-tasks"); }

void set_launch_context(LaunchContext ctx) {
  auto& s = context_slot();
  std::lock_guard lock(s.mu);
  s.ctx = std::move(ctx);
}

void set_server(ServerList& list, const std::string& name, J value) {
  for (auto& [n, v] : list)
    if (n == name) {
      v = std::move(value);
      return;
    }
  list.emplace_back(name, std::move(value));
}

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const fs::path& cwd, const std::string& token,
                                            const std::string& preamble, const std::string& mcp_url,
                                            const Json* workspace_value,
                                            const std::optional<std::string>& ue_mcp_credential) {
  const LaunchContext ctx = context();
  ServerList servers;
  // The token travels in the environment, never in a file or an argument.
  set_server(servers, "wendrix",
             J::object({{"type", J::str("http")},
                        {"url", J::str(mcp_url)},
                        {"headers", J::object({{"Authorization", J::str("Bearer ${WENDRIX_MCP_TOKEN}")}})},
                        {"alwaysLoad", J::boolean(true)}}));

  bool ue_proxied = false;
  if (auto ue = available_workspace_ue_mcp(workspace_value, agent.id)) {
    Json def = Json::parse(ue->definition, nullptr, false);
    if (!ue->proxied) {
      set_server(servers, ue->name, engine_driver::value_to_j(def));
    } else if (valid_proxy_credential(ue_mcp_credential) && def.is_object()) {
      Json& headers = def["headers"];
      if (headers.is_null()) headers = Json::object();
      if (headers.is_object()) {
        headers["x-wendrix-mcp-credential"] = "${WENDRIX_UE_MCP_CREDENTIAL}";
        set_server(servers, ue->name, engine_driver::value_to_j(def));
        ue_proxied = true;
      }
    }
  }

  bool browser = false;
  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id)) {
    std::vector<J> args;
    for (const auto& a : b->args) args.push_back(J::str(a));
    set_server(servers, "wendrix_browser", J::object({{"command", J::str(b->command)}, {"args", J::array(args)}}));
    browser = true;
  }

  for (const auto& [name, server] : plugins::mcp_servers()) {
    J o = J::object();
    if (server.url) {
      o.set("type", J::str("http"));
      o.set("url", J::str(*server.url));
      if (server.bearer_env)
        o.set("headers", J::object({{"Authorization", J::str("Bearer ${" + *server.bearer_env + "}")}}));
    }
    if (server.command) {
      o.set("command", J::str(*server.command));
      if (!server.args.empty()) {
        std::vector<J> args;
        for (const auto& a : server.args) args.push_back(J::str(a));
        o.set("args", J::array(args));
      }
    }
    if (!server.env.empty()) {
      J env = J::object();
      for (const auto& [k, v] : server.env) env.set(k, J::str(v));
      o.set("env", env);
    }
    set_server(servers, name, o);
  }

  // Hooks: each starts this executable in its hook-helper mode.
  auto own = ctx.own_executable ? ctx.own_executable() : std::nullopt;
  auto hook = [&](const char* flag) -> std::optional<J> {
    if (!own) return std::nullopt;
    const std::string command = "\"" + util::utf8::lossy(own->native()) + "\" " + flag;
    return J::array({J::object({{"type", J::str("command")}, {"command", J::str(command)}})});
  };
  const auto P = hook("--publish-claude-prompt"), T = hook("--publish-claude-tasks"), S = hook("--publish-cli-session");
  const bool tasks_display = shows_tasks(ctx, preamble);
  J hooks = J::object();
  std::vector<J> post;
  if (tasks_display && T) post.push_back(J::object({{"matcher", J::str(std::string(TASKS_MATCHER))}, {"hooks", *T}}));
  if (P) {
    const J matched = J::object({{"matcher", J::str(std::string(TOOL_MATCHER))}, {"hooks", *P}});
    hooks.set("Notification", J::array({J::object({{"hooks", *P}})}));
    hooks.set("UserPromptSubmit", J::array({J::object({{"hooks", *P}})}));
    hooks.set("PreToolUse", J::array({matched}));
    post.push_back(matched);
    hooks.set("PostToolUseFailure", J::array({matched}));
    hooks.set("Stop", J::array({J::object({{"hooks", *P}})}));
  }
  if (!post.empty()) hooks.set("PostToolUse", J::array(post));
  if (S) hooks.set("SessionStart", J::array({J::object({{"hooks", *S}})}));

  J settings = J::object({{"fastMode", J::boolean(agent.speed == "fast")}});
  if (!hooks.obj.empty()) settings.set("hooks", hooks);
  if (auto sl = status_line_command(ctx, token, cwd))
    settings.set("statusLine",
                 J::object({{"type", J::str("command")}, {"command", J::str(*sl)}, {"refreshInterval", J::num(60)}}));

  const fs::path cache = engine_driver::mcp_cache_dir();
  const fs::path mcp_file = cache / (agent.id + ".json");
  const fs::path settings_file = cache / (agent.id + "-settings.json");

  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  l.argv.insert(l.argv.end(), {"--model", agent.model, "--settings", engine_driver::py_path(settings_file)});
  const bool cloud = engine_driver::model_kind(agent.model) == "cloud";
  for (const char* e : {"low", "medium", "high", "xhigh", "max", "ultracode"})
    if (cloud && agent.effort == e) l.argv.insert(l.argv.end(), {"--effort", agent.effort});
  std::string mode = "default";
  for (const char* m : {"plan", "auto", "dontAsk", "acceptEdits", "bypassPermissions"})
    if (agent.permission_mode == m) mode = m;
  l.argv.insert(l.argv.end(), {"--permission-mode", mode, "--mcp-config", engine_driver::py_path(mcp_file)});
  l.argv.push_back("--allowedTools");
  for (const char* t : TEAM_TOOLS) l.argv.push_back(std::string("mcp__wendrix__") + t);
  l.argv.insert(l.argv.end(), {"WebSearch", "WebFetch"});
  if (mode == "bypassPermissions" || mode == "auto")
    for (const auto& [name, v] : servers)
      if (name != "wendrix" && name != "wendrix_browser") l.argv.push_back("mcp__" + engine_driver::safe_mcp_id(name) + "__*");
  l.argv.insert(l.argv.end(), {"--append-system-prompt", preamble});

  l.env.emplace_back("CLAUDE_CODE_ATTRIBUTION_HEADER", "0");
  l.env.emplace_back("CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN", "1");
  if (!AGENT_VIEW_ENABLED.load()) l.env.emplace_back("CLAUDE_CODE_DISABLE_AGENT_VIEW", "1");
  if (tasks_display) l.env.emplace_back("WENDRIX_TASKS_ENDPOINT", tasks_endpoint(mcp_url));
  l.env.emplace_back("WENDRIX_PROMPT_ENDPOINT", replace_first(mcp_url, "/team/mcp", "/team/agent-prompt"));
  l.env.emplace_back("WENDRIX_TURN_ENDPOINT", replace_first(mcp_url, "/team/mcp", "/team/agent-turn"));
  if (browser) l.env.emplace_back("MCP_TIMEOUT", std::to_string(mcp_timeout_ms()));
  if (!cloud) {
    l.env.emplace_back("ANTHROPIC_BASE_URL", engine_driver::lms_base());
    l.env.emplace_back("ANTHROPIC_AUTH_TOKEN", LOCAL_AUTH_PLACEHOLDER);
    l.env.emplace_back("CLAUDE_CODE_MAX_CONTEXT_TOKENS", "262144");
    const std::string& e = agent.effort;
    l.env.emplace_back("MAX_THINKING_TOKENS", e == "low"    ? "1024"
                                              : e == "high" ? "12000"
                                              : e == "xhigh" ? "24000"
                                              : e == "max"   ? "31999"
                                                             : "4096");
  }
  if (ue_proxied) l.env.emplace_back("WENDRIX_UE_MCP_CREDENTIAL", *ue_mcp_credential);
  l.env.emplace_back("WENDRIX_MCP_TOKEN", token);

  J mcp_doc = J::object({{"mcpServers", J::object()}});
  for (auto& [n, v] : servers) mcp_doc.obj[0].second.obj.emplace_back(n, v);
  l.files.emplace_back(mcp_file, engine_driver::dumps_compact(mcp_doc));
  l.files.emplace_back(settings_file, engine_driver::dumps_compact(settings));
  return l;
}

// ---- Unreal MCP entry -------------------------------------------------------

bool value_truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_number()) return v->get<std::int64_t>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return !v->empty();
}

bool valid_proxy_credential(const std::optional<std::string>& c) {
  if (!c || c->size() != 70 || !c->starts_with("wxmcp_")) return false;
  for (char ch : c->substr(6))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

bool valid_proxy_agent_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::optional<UeMcpEntry> available_workspace_ue_mcp(const Json* ws, const std::string& agent_id) {
  if (!ws || !ws->is_object()) return std::nullopt;
  auto get = [](const Json& o, const char* k) -> const Json* {
    auto it = o.find(k);
    return it == o.end() ? nullptr : &*it;
  };
  const Json* mcp = get(*ws, "mcp");
  if (!value_truthy(get(*ws, "ue5")) || !value_truthy(mcp) || !mcp->is_object()) return std::nullopt;
  const Json* def = get(*mcp, "def");
  if (!value_truthy(def)) return std::nullopt;
  if (!mcp_definition_status(*def).first) return std::nullopt;
  const Json* name = get(*mcp, "name");
  if (!name || !name->is_string()) return std::nullopt;
  const Json* flavor = get(*mcp, "flavor");
  if (flavor && flavor->is_string() && flavor->get<std::string>() == "native") {
    if (!valid_proxy_agent_id(agent_id)) return std::nullopt;
    const Json* settings = get(*ws, "ue_mcp_settings");
    if (!settings || !settings->is_object()) return std::nullopt;
    const Json* port = get(*settings, "proxy_port");
    if (!port || !port->is_number_integer()) return std::nullopt;
    const auto p = port->get<std::int64_t>();
    if (p < 1024 || p > 65535) return std::nullopt;
    Json copy = *def;
    if (!copy.is_object() || !value_truthy(get(copy, "url"))) return std::nullopt;
    copy["url"] = fmt::format("http://127.0.0.1:{}/ue/mcp/{}", p, agent_id);
    return UeMcpEntry{name->get<std::string>(), copy.dump(), true};
  }
  return UeMcpEntry{name->get<std::string>(), def->dump(), false};
}

namespace {

struct StatusCache {
  std::mutex mu;
  std::map<std::string, std::tuple<std::chrono::steady_clock::time_point, bool, std::string>> entries;
};

StatusCache& status_cache() {
  static StatusCache c;
  return c;
}

std::size_t keep_head(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  body->append(ptr, size * n);
  return body->size() > 500 ? 0 : size * n;  // more than 500 bytes ends the read
}

std::pair<bool, std::string> probe_local(const std::string& url) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {false, "MCP probe failed: cannot start an HTTP client"};
  CURL* c = curl.get();
  const std::string body =
      R"({"jsonrpc":"2.0","id":"wendrix-probe","method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"Wendrix","version":"1"}}})";
  curl_slist* raw = curl_slist_append(nullptr, "Accept: application/json, text/event-stream");
  raw = curl_slist_append(raw, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw, curl_slist_free_all);
  std::string got;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 300L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1600L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_head);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected > 0) return {true, "MCP endpoint accepted the connection"};
    return {false, fmt::format("no MCP server is listening at {}", url)};
  }
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_RECV_ERROR ||
      rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING)
    return {false, fmt::format("no MCP server is listening at {}", url)};
  if (rc == CURLE_WRITE_ERROR) return {false, "MCP probe failed: the answer is longer than 500 bytes"};
  if (rc != CURLE_OK) return {false, fmt::format("MCP probe failed: {}", curl_easy_strerror(rc))};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  char* ct_raw = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct_raw);
  std::string ct = ct_raw ? util::utf8::ascii_lower(ct_raw) : "";
  if (!util::utf8::valid(got)) return {false, "MCP probe failed: the answer is not UTF-8"};
  const std::string lower = util::utf8::ascii_lower(got);
  if (status == 401 || status == 403) return {false, fmt::format("MCP endpoint requires authentication (HTTP {})", status)};
  if (status == 404)
    return {false, fmt::format("HTTP 404 at {}; another service or the wrong MCP route is using this address", url)};
  if (status >= 500) return {false, fmt::format("MCP endpoint returned HTTP {}", status)};
  if (ct.find("text/html") != std::string::npos) return {false, fmt::format("{} returned a web page, not an MCP response", url)};
  if (status < 300 && (lower.find("jsonrpc") != std::string::npos || ct.find("text/event-stream") != std::string::npos ||
                       ct.find("application/json") != std::string::npos))
    return {true, "MCP initialize route available"};
  if (status == 400 || status == 406 || status == 415)
    return {true, fmt::format("MCP route available (probe returned HTTP {})", status)};
  return {false, fmt::format("unexpected HTTP {} from configured MCP route", status)};
}

std::string host_of(const std::string& url, bool& ok) {
  ok = false;
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      ok = util::utf8::ascii_lower(scheme) == "http" || util::utf8::ascii_lower(scheme) == "https";
      curl_free(scheme);
    }
    char* h = nullptr;
    if (ok && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
      host = util::utf8::ascii_lower(h);
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  return host;
}

}  // namespace

std::pair<bool, std::string> mcp_definition_status(const Json& def, const StatusClock& clock) {
  const std::string key = def.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto& cache = status_cache();
  auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      if (now() - std::get<0>(it->second) < std::chrono::seconds(5))
        return {std::get<1>(it->second), std::get<2>(it->second)};
    }
  }
  auto text = [&](const char* k) {
    if (!def.is_object()) return std::string();
    auto it = def.find(k);
    return it != def.end() && it->is_string() ? std::string(util::utf8::trim(it->get<std::string>())) : std::string();
  };
  const std::string command = text("command"), url = text("url");
  std::pair<bool, std::string> result;
  if (!command.empty()) {
    if (engine_driver::unix::existing_file(command) || engine_driver::unix::which_unix(command))
      result = {true, "stdio command available"};
    else
      result = {false, fmt::format("stdio command not found: {}", command)};
  } else if (!url.empty()) {
    bool ok = false;
    const std::string host = host_of(url, ok);
    if (!ok) {
      result = {false, fmt::format("invalid MCP URL: {}", url)};
    } else if (host != "localhost" && host != "127.0.0.1" && host != "[::1]" && host != "::1") {
      // A remote address is never probed.
      result = {true, "remote MCP endpoint configured; not probed locally"};
    } else {
      result = probe_local(url);
    }
  } else {
    result = {false, "MCP definition has neither a URL nor a command"};
  }
  std::lock_guard lock(cache.mu);
  cache.entries[key] = {now(), result.first, result.second};
  return result;
}

}  // namespace backend::engines::claude
