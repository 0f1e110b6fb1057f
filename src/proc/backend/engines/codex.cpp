#include "backend/engines/codex.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "plugins.hpp"
#include "util/utf8.hpp"

namespace backend::engines::codex {

namespace {

using Json = nlohmann::ordered_json;
using engine_driver::py_json_string;

constexpr std::string_view TOKEN_PLAN_MODEL = "alibaba-token-plan/qwen3.8-max-preview";

bool truthy(const Json& def, const char* key) {
  auto it = def.find(key);
  return it != def.end() && claude::value_truthy(&*it);
}

bool identifier(std::string_view k) {
  if (k.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(k.front())) return false;
  return std::all_of(k.begin() + 1, k.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

std::string debug_quoted(const std::string& s) { return nlohmann::json(s).dump(); }

tl::expected<long long, std::string> timeout_of(const Json& v) {
  if (v.is_boolean()) return 1;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                                  : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(std::trunc(v.get<double>()));
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || s.front() == '+')
      return tl::unexpected(fmt::format("invalid MCP startup timeout: {}", debug_quoted(v.get<std::string>())));
    return n;
  }
  return tl::unexpected(std::string("invalid MCP startup timeout"));
}

}  // namespace

std::string python_str(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

tl::expected<std::vector<std::string>, std::string> codex_mcp_args(const std::string& name, const Json& def,
                                                                   bool required, const std::string& approval) {
  if (!def.is_object()) return tl::unexpected(fmt::format("MCP server {} definition must be an object", debug_quoted(name)));
  const std::string p = "mcp_servers." + engine_driver::safe_mcp_id(name);
  std::vector<std::string> out;
  auto set = [&](const std::string& s) { out.insert(out.end(), {"-c", s}); };
  auto V = [](const Json& x) { return py_json_string(python_str(x)); };
  if (truthy(def, "url")) {
    set(p + ".url=" + V(def["url"]));
  } else if (truthy(def, "command")) {
    set(p + ".command=" + V(def["command"]));
    if (auto a = def.find("args"); a != def.end() && a->is_array()) {
      std::vector<engine_driver::J> items;
      for (const auto& x : *a) items.push_back(engine_driver::J::str(python_str(x)));
      set(p + ".args=" + engine_driver::dumps_compact(engine_driver::J::array(items)));
    }
    if (truthy(def, "cwd")) set(p + ".cwd=" + V(def["cwd"]));
    if (auto e = def.find("env"); e != def.end() && e->is_object())
      for (auto it = e->begin(); it != e->end(); ++it)
        if (identifier(it.key())) set(p + ".env." + it.key() + "=" + V(it.value()));
  } else {
    return tl::unexpected(fmt::format("MCP server {} has neither a URL nor a command", debug_quoted(name)));
  }
  set(p + ".enabled=true");
  set(p + ".required=" + (required ? "true" : "false"));
  if (truthy(def, "startup_timeout_sec")) {
    auto t = timeout_of(def["startup_timeout_sec"]);
    if (!t) return tl::unexpected(t.error());
    set(p + ".startup_timeout_sec=" + std::to_string(*t));
  }
  set(p + ".default_tools_approval_mode=" + py_json_string(approval));
  if (truthy(def, "bearer_token_env_var")) set(p + ".bearer_token_env_var=" + V(def["bearer_token_env_var"]));
  return out;
}

tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble, const std::string& mcp_url,
    const Json* workspace_value, const std::optional<std::string>& ue_mcp_credential) {
  const std::string& pm = agent.permission_mode;
  std::string sandbox = "read-only", approval = "on-request", tools = "prompt";
  if (pm == "yolo") sandbox = "danger-full-access", approval = "never", tools = "approve";
  if (pm == "full-auto") sandbox = "workspace-write", approval = "never", tools = "approve";
  if (pm == "workspace-write") sandbox = "workspace-write";
  const bool fast = agent.speed == "fast";
  const bool token_plan = agent.model == TOKEN_PLAN_MODEL;
  const std::string model = token_plan ? "qwen3.8-max-preview" : agent.model;
  const std::string effort = engine_driver::codex_effort(model, agent.effort);
  const std::string folder = engine_driver::py_path(cwd);

  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  auto set = [&](const std::string& s) { l.argv.insert(l.argv.end(), {"-c", s}); };
  auto append = [&](tl::expected<std::vector<std::string>, std::string> r) -> tl::expected<void, std::string> {
    if (!r) return tl::unexpected(r.error());
    l.argv.insert(l.argv.end(), r->begin(), r->end());
    return {};
  };
  l.argv.insert(l.argv.end(), {"--search", "--cd", folder, "--model", model});
  if (!token_plan) {
    set("model_reasoning_effort=" + effort);
    set(std::string("service_tier=\"") + (fast ? "fast" : "default") + "\"");
    if (fast) set("features.fast_mode=true");
  } else {
    const std::string n = "Model_Studio_Token_Plan";
    set("model_provider=\"" + n + "\"");
    set("model_providers." + n + ".name=\"" + n + "\"");
    set("model_providers." + n + ".base_url=" + py_json_string(TOKEN_PLAN_BASE_URL));
    set("model_providers." + n + ".env_key=\"OPENAI_API_KEY\"");
    set("model_providers." + n + ".wire_api=\"responses\"");
  }
  set("features.multi_agent=true");
  // Built-in engines' panes show the terminal with full detail.
  set("features.default_mode_request_user_input=true");
  set("suppress_unstable_features_warning=true");
  set("developer_instructions=" + py_json_string(preamble));
  const auto plugin_servers = plugins::mcp_servers();
  if (std::any_of(plugin_servers.begin(), plugin_servers.end(), [](const auto& s) { return s.second.url.has_value(); }))
    set("experimental_use_rmcp_client=true");

  // The team server: the token travels in WENDRIX_MCP_TOKEN, never in argv.
  const bool lead = workspace.lead_id && !workspace.lead_id->empty();
  Json team = {{"url", mcp_url}, {"bearer_token_env_var", "WENDRIX_MCP_TOKEN"}};
  if (mcp_url.empty()) team.erase("url");
  if (auto r = append(codex_mcp_args("wendrix", team, lead, tools)); !r) return tl::unexpected(r.error());

  if (auto ue = claude::available_workspace_ue_mcp(workspace_value, agent.id)) {
    Json def = Json::parse(ue->definition, nullptr, false);
    const bool cred_ok = claude::valid_proxy_credential(ue_mcp_credential);
    if (!ue->proxied) {
      if (auto r = append(codex_mcp_args(ue->name, def, false, tools)); !r) return tl::unexpected(r.error());
    } else if (cred_ok) {
      if (auto r = append(codex_mcp_args(ue->name, def, false, tools)); !r) return tl::unexpected(r.error());
      set(fmt::format("mcp_servers.{}.env_http_headers.x-wendrix-mcp-credential={}", engine_driver::safe_mcp_id(ue->name),
                      py_json_string("WENDRIX_UE_MCP_CREDENTIAL")));
      l.env.emplace_back("WENDRIX_UE_MCP_CREDENTIAL", *ue_mcp_credential);
    }
  }

  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id)) {
    Json def = {{"command", b->command}, {"args", b->args}, {"cwd", folder}, {"startup_timeout_sec", 120}};
    if (auto r = append(codex_mcp_args("wendrix_browser", def, false, tools)); !r) return tl::unexpected(r.error());
  }
  for (const auto& [name, s] : plugin_servers) {
    Json def = Json::object();
    if (s.url) def["url"] = *s.url;
    if (s.bearer_env) def["bearer_token_env_var"] = *s.bearer_env;
    if (s.command) def["command"] = *s.command;
    if (s.command && !s.args.empty()) def["args"] = s.args;
    if (!s.env.empty()) def["env"] = s.env;
    def["startup_timeout_sec"] = 120;
    if (auto r = append(codex_mcp_args(name, def, false, tools)); !r) return tl::unexpected(r.error());
  }
  l.argv.insert(l.argv.end(), {"--sandbox", sandbox, "--ask-for-approval", approval});
  l.env.emplace_back("WENDRIX_MCP_TOKEN", token);
  return l;
}

}  // namespace backend::engines::codex
