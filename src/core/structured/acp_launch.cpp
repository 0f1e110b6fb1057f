#include "structured/acp_launch.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "backend/engine_driver.hpp"
#include "backend/engines/trust.hpp"
#include "core/team/preamble.hpp"
#include "structured/acp.hpp"
#include "util/utf8.hpp"

namespace structured::acp {

namespace fs = std::filesystem;
namespace driver = backend::engine_driver;

namespace {

// Trimmed Unicode white space for well-formed text, ASCII blanks otherwise.
std::string trimmed(std::string_view s) {
  if (util::utf8::valid(s)) return std::string(util::utf8::trim(s));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The first generated Kimi agent file that carries the Tasks display
// instruction, in path order.
std::optional<std::string> kimi_agent_file(const model::LaunchSpec& spec) {
  for (const auto& [path, content] : spec.files)
    if (path.ends_with("-kimi-tasks-agent.md") && contains(content, core::preamble::TASKS_DISPLAY_INSTRUCTION))
      return path;
  return std::nullopt;
}

Json name_value_list(const Json& object) {
  Json list = Json::array();
  if (!object.is_object()) return list;
  for (const auto& [name, value] : object.items())
    if (auto text = json_scalar_string(value)) list.push_back(Json{{"name", name}, {"value", *text}});
  return list;
}

Json http_server(std::string name, std::string url, Json headers) {
  return Json{{"type", "http"}, {"name", std::move(name)}, {"url", std::move(url)}, {"headers", std::move(headers)}};
}

Json stdio_server(std::string name, std::string command, Json args, Json env) {
  return Json{{"name", std::move(name)}, {"command", std::move(command)}, {"args", std::move(args)},
              {"env", std::move(env)}};
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> acp_command(const StructuredLaunch& launch) {
  const auto& spec = launch.spec;
  if (!spec.acp_argv.empty()) return spec.acp_argv;
  const std::string& engine = launch.engine;
  if (engine == "claude-code") return std::vector<std::string>{"npx", "-y", "@agentclientprotocol/claude-agent-acp"};
  if (engine == "codex") return std::vector<std::string>{"npx", "-y", "@agentclientprotocol/codex-acp"};
  if (engine == "opencode") {
    std::vector<std::string> cmd{driver::opencode_resolved()};
    if (launch.isolated()) cmd.emplace_back("--pure");
    cmd.emplace_back("acp");
    return cmd;
  }
  if (engine == "kimi-code") {
    std::vector<std::string> cmd{driver::kimi_resolved()};
    if (auto file = kimi_agent_file(spec)) {
      cmd.emplace_back("--agent-file");
      cmd.push_back(*file);
    }
    cmd.emplace_back("acp");
    return cmd;
  }
  if (engine == "grok") {
    std::vector<std::string> cmd{driver::grok_resolved()};
    if (contains(spec.preamble, core::preamble::TASKS_DISPLAY_INSTRUCTION)) {
      cmd.emplace_back("--rules");
      cmd.emplace_back(core::preamble::TASKS_DISPLAY_INSTRUCTION);
    }
    if (backend::engines::trust::pre_trust_enabled()) cmd.emplace_back("--trust");
    cmd.emplace_back("agent");
    cmd.emplace_back("stdio");
    return cmd;
  }
  return tl::unexpected(fmt::format("ACP is not configured for engine {}", engine));
}

tl::expected<backend::process::PipedSpawn, std::string> acp_process_command(const StructuredLaunch& launch,
                                                                            const std::string& program,
                                                                            const std::vector<std::string>& args) {
  backend::process::PipedSpawn command;
  if (auto applied = apply_resolved_acp_environment(command, launch.spec.env); !applied)
    return tl::unexpected(applied.error());
  command.argv.reserve(args.size() + 1);
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.cwd = launch.spec.cwd;
  // The environment was built from scratch, so removing the program's own
  // names here covers both what we inherit and what the launch carried.
  if (launch.isolated()) std::erase_if(command.env, [](const auto& e) { return is_wendrix_env(e.first); });
  return command;
}

std::optional<std::pair<std::string, std::string>> provider_binary_override(
    std::string_view engine, const std::optional<std::string>& argv0) {
  if (!argv0 || argv0->empty()) return std::nullopt;
  const fs::path path(*argv0);
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  ext = util::utf8::ascii_lower(ext);
  for (const char* script : {"js", "bat", "cmd", "cjs", "mjs", "ps1"})
    if (ext == script) return std::nullopt;
  const std::string stem = util::utf8::ascii_lower(path.stem().string());
  if (engine == "codex" && stem == "codex") return std::pair<std::string, std::string>{"CODEX_PATH", *argv0};
  if (engine == "claude-code" && stem == "claude")
    return std::pair<std::string, std::string>{"CLAUDE_CODE_EXECUTABLE", *argv0};
  return std::nullopt;
}

std::string codex_acp_mode(std::string_view permission_mode) {
  if (permission_mode == "yolo") return "agent-full-access";
  if (permission_mode == "workspace-write" || permission_mode == "full-auto") return "agent";
  return "read-only";
}

std::optional<std::pair<std::string, std::string>> reconcile_dynamic_engine_version(
    StructuredLaunch& launch, const std::optional<std::string>& reported_version) {
  if (!launch.engine.starts_with("registry:") && !launch.engine.starts_with("custom:")) return std::nullopt;
  if (!reported_version) return std::nullopt;
  std::string reported = trimmed(*reported_version);
  if (reported.empty()) return std::nullopt;
  std::string pinned = trimmed(launch.spec.engine_version);
  launch.spec.engine_version = reported;
  if (pinned.empty() || pinned == reported) return std::nullopt;
  // The older version's session may not load in the newer adapter.
  launch.resume_session_id.reset();
  return std::pair<std::string, std::string>{std::move(pinned), std::move(reported)};
}

std::vector<Json> mcp_servers_for_launch(const StructuredLaunch& launch, bool http_supported,
                                         const EventSender& events) {
  std::vector<Json> servers;
  if (!launch.team_tools || launch.engine == "codex") return servers;
  std::vector<std::string> skipped;
  if (http_supported) {
    // The token travels in a header, never in the URL, where adapters and
    // their logs would keep it.
    Json headers = Json::array();
    if (!launch.spec.token.empty())
      headers.push_back(Json{{"name", "Authorization"}, {"value", "Bearer " + launch.spec.token}});
    servers.push_back(http_server("wendrix", launch.core_url + "/team/mcp", std::move(headers)));
  } else {
    skipped.emplace_back("Wendrix");
  }
  if (!driver::BuiltinEngineId::from_id(launch.engine)) {
    if (auto browser = driver::browser_mcp_for_mode(launch.browser_mode, launch.agent_id)) {
      Json args = Json::array();
      for (const auto& a : browser->args) args.push_back(a);
      servers.push_back(stdio_server("wendrix_browser", browser->command, std::move(args), Json::array()));
    }
  }
  if (launch.engine == "claude-code") {
    for (const auto& [path, content] : launch.spec.files) {
      const Json doc = Json::parse(content, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) continue;
      auto list = doc.find("mcpServers");
      if (list == doc.end() || !list->is_object()) continue;
      for (const auto& [name, entry] : list->items()) {
        if (name == "wendrix" || !entry.is_object()) continue;
        auto url = entry.find("url");
        if (url != entry.end() && url->is_string()) {
          if (http_supported)
            servers.push_back(http_server(name, url->get<std::string>(),
                                          name_value_list(entry.value("headers", Json::object()))));
          else
            skipped.push_back(name);
          continue;
        }
        auto command = entry.find("command");
        if (command == entry.end() || !command->is_string()) continue;
        Json args = Json::array();
        if (auto a = entry.find("args"); a != entry.end() && a->is_array())
          for (const auto& v : *a)
            if (auto text = json_scalar_string(v)) args.push_back(*text);
        servers.push_back(stdio_server(name, command->get<std::string>(), std::move(args),
                                       name_value_list(entry.value("env", Json::object()))));
      }
    }
  }
  if (!skipped.empty()) {
    std::sort(skipped.begin(), skipped.end());
    skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
    std::string names;
    for (const auto& n : skipped) names += (names.empty() ? "" : ", ") + n;
    events.send(StructuredEvent::Notice{fmt::format(
        "This ACP adapter did not advertise HTTP MCP support, so these HTTP integrations were not attached: {}. "
        "Stdio integrations remain available.",
        names)});
  }
  return servers;
}

namespace insert_json_path_detail {

void insert_parts(Json& object, const std::vector<std::string>& parts, std::size_t from, Json value) {
  if (!object.is_object()) object = Json::object();
  if (from + 1 == parts.size()) {
    object[parts[from]] = std::move(value);
    return;
  }
  Json& child = object[parts[from]];
  if (!child.is_object()) child = Json::object();
  insert_parts(child, parts, from + 1, std::move(value));
}

}  // namespace insert_json_path_detail

void insert_json_path(Json& object, std::string_view dotted, Json value) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= dotted.size()) {
    auto dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    if (dot > start) parts.emplace_back(dotted.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.empty()) return;
  insert_json_path_detail::insert_parts(object, parts, 0, std::move(value));
}

std::optional<std::string> json_scalar_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return std::nullopt;
}

Json codex_config_from_launch(const StructuredLaunch& launch) {
  const auto& spec = launch.spec;
  Json config = Json::object();
  if (auto it = spec.env.find("CODEX_CONFIG"); it != spec.env.end()) {
    Json base = Json::parse(it->second, nullptr, false);
    if (!base.is_discarded() && base.is_object()) config = std::move(base);
  }
  const auto& argv = spec.argv;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != "-c" || i + 1 >= argv.size()) continue;
    const std::string& pair = argv[++i];
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = pair.substr(0, eq);
    if (!launch.team_tools && key.starts_with("mcp_servers.")) continue;
    const std::string rhs = pair.substr(eq + 1);
    Json value = Json::parse(rhs, nullptr, false);
    if (value.is_discarded()) value = rhs;
    insert_json_path(config, key, std::move(value));
  }
  std::optional<std::string> model, sandbox, approval;
  bool search = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const bool has_value = i + 1 < argv.size();
    if (argv[i] == "--model" && has_value && !model) model = argv[i + 1];
    if (argv[i] == "--sandbox" && has_value && !sandbox) sandbox = argv[i + 1];
    if (argv[i] == "--ask-for-approval" && has_value && !approval) approval = argv[i + 1];
    if (argv[i] == "--search") search = true;
  }
  if (model) config["model"] = *model;
  if (sandbox) config["sandbox_mode"] = *sandbox;
  if (approval) config["approval_policy"] = *approval;
  if (search) config["web_search"] = "live";
  config["developer_instructions"] = spec.preamble;
  if (!launch.team_tools) config.erase("mcp_servers");
  if (launch.isolated()) {
    config["sandbox_mode"] = "read-only";
    config["approval_policy"] = "never";
    config["web_search"] = "disabled";
    config["allow_login_shell"] = false;
    static constexpr const char* kLocked[] = {
        "agents.enabled", "apps._default.enabled", "history.persistence", "tools.view_image", "tools.web_search",
        "features.apps", "features.browser_use", "features.browser_use_external",
        "features.browser_use_full_cdp_access", "features.code_mode_host", "features.computer_use",
        "features.enable_mcp_apps", "features.goals", "features.hooks", "features.image_generation",
        "features.in_app_browser", "features.memories", "features.multi_agent", "features.multi_agent_v2",
        "features.network_proxy", "features.plugins", "features.plugin_sharing", "features.remote_plugin",
        "features.shell_snapshot", "features.shell_tool", "features.skill_mcp_dependency_install",
        "features.skill_search", "features.standalone_web_search", "features.tool_call_mcp_elicitation",
        "features.tool_suggest", "features.unified_exec", "features.web_search", "features.web_search_cached",
        "features.web_search_request", "features.workspace_dependencies", "features.code_mode.enabled"};
    static_assert(std::size(kLocked) == 36);
    for (const char* key : kLocked)
      insert_json_path(config, key, std::string_view(key) == "history.persistence" ? Json("none") : Json(false));
  }
  return config;
}

tl::expected<AdapterPlan, std::string> plan_adapter(const StructuredLaunch& launch) {
  auto argv = acp_command(launch);
  if (!argv) return tl::unexpected(argv.error());
  if (argv->empty()) return tl::unexpected(std::string("ACP adapter command was empty"));
  std::vector<std::string> args(argv->begin() + 1, argv->end());
  auto command = acp_process_command(launch, argv->front(), args);
  if (!command) return tl::unexpected(command.error());
  AdapterPlan plan{std::move(*command), std::nullopt};
  const auto& spec_argv = launch.spec.argv;
  auto argv0 = spec_argv.empty() ? std::nullopt : std::optional<std::string>(spec_argv.front());
  if (auto over = provider_binary_override(launch.engine, argv0)) plan.command.env[over->first] = over->second;
  if (launch.engine == "codex") {
    Json config = codex_config_from_launch(launch);
    if (auto it = config.find("model_provider"); it != config.end() && it->is_string())
      plan.command.env["MODEL_PROVIDER"] = it->get<std::string>();
    plan.command.env["CODEX_CONFIG"] = config.dump(-1, ' ', false, Json::error_handler_t::replace);
    plan.command.env["INITIAL_AGENT_MODE"] = launch.isolated() ? "read-only" : codex_acp_mode(launch.permission_mode);
    plan.codex_config = std::move(config);
  }
  return plan;
}

}  // namespace structured::acp
