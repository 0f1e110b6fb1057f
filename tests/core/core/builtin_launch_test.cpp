// Launch specs of built-in engines through the real route, with the engine
// programs stood in for by the engine_cli fake.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/launch.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test_support::ScopedEnv;

class BuiltinLaunch : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    empty_bin_ = test_support::sandbox() / "emptybin";
    fs::create_directories(ws_);
    fs::create_directories(empty_bin_);
    path_.emplace("PATH", empty_bin_.string());
  }

  // Starts a core whose workspace "w1" holds the given agents.
  void start_with(const Json& agents) {
    Json all = Json::object();
    for (const auto& a : agents) {
      Json rec = a;
      rec["workspace_id"] = "w1";
      rec["name"] = rec["id"];
      all[rec["id"].get<std::string>()] = rec;
    }
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws_.string()}}}}},
                  {"agents", all},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  Json spec_ok(const std::string& id) {
    auto r = client_->get("/api/agents/" + id + "/launch-spec", {token_});
    EXPECT_EQ(r.status, 200) << id << ": " << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json();
  }

  fs::path ws_, empty_bin_;
  std::optional<ScopedEnv> path_;
};

TEST_F(BuiltinLaunch, AntigravityModelAndModeFlags) {
  const fs::path agy = test_support::install_fake_as("engine_cli", test_support::sandbox() / "tools", "agy-bin");
  ScopedEnv o("WENDRIX_ANTIGRAVITY_PATH", agy.string());
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({
      {{"id", "plan"}, {"engine", "antigravity"}, {"model", " m "}, {"permission_mode", "plan"}},
      {{"id", "yolo"}, {"engine", "antigravity"}, {"model", "m"}, {"permission_mode", "yolo"}},
      {{"id", "edits"}, {"engine", "antigravity"}, {"model", "m"}, {"permission_mode", " accept-edits "}},
      {{"id", "cap"}, {"engine", "antigravity"}, {"model", ""}, {"permission_mode", "Plan"}},
  })));
  const std::string p = agy.string();
  const std::pair<const char*, Json> cases[] = {
      {"plan", Json::array({p, "--model", "m", "--mode", "plan"})},
      {"yolo", Json::array({p, "--model", "m", "--dangerously-skip-permissions"})},
      {"edits", Json::array({p, "--model", "m", "--mode", "accept-edits"})},
      {"cap", Json::array({p})},
  };
  for (const auto& [id, argv] : cases) {
    Json j = spec_ok(id);
    EXPECT_EQ(j["argv"], argv) << id;
    EXPECT_EQ(j["files"], Json::object()) << id;
  }
}

TEST_F(BuiltinLaunch, AntigravityProgramIsSearchedInOrder) {
  ASSERT_NO_FATAL_FAILURE(
      start_with(Json::array({{{"id", "ag"}, {"engine", "antigravity"}, {"model", ""}, {"permission_mode", ""}}})));
  // Nothing anywhere: the bare name, and the launch is still prepared.
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({"agy"}));

  const fs::path local = test_support::install_fake_as("engine_cli", test_support::home_dir() / ".local/bin", "agy");
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({local.string()}));

  const fs::path cli = test_support::sandbox() / "cli";
  ScopedEnv home("WENDRIX_CLI_HOME", cli.string());
  test_support::write_file(cli / "bin/agy", "not executable");
  ScopedEnv o("WENDRIX_ANTIGRAVITY_PATH", (test_support::sandbox() / "missing/agy").string());
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({(cli / "bin/agy").string()}));
}

TEST_F(BuiltinLaunch, ClaudeCodeFilesArgumentsAndHooks) {
  // The program's own executable as the launch sees it, with `wx` beside it.
  const fs::path bin = test_support::sandbox() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(test_support::wendrix_exe(), bin / "wendrix");
  test_support::write_file(bin / "wx", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "wx", fs::perms(0755), fs::perm_options::replace);
  core::launch::set_executable_path_for_staging(bin / "wendrix");
  const fs::path claude = test_support::install_fake_as("engine_cli", empty_bin_, "claude");
  test_support::write_file(test_support::home_dir() / ".claude.json",
                           Json({{"projects", {{ws_.string() + "/", {{"x", 1}}}}}}).dump());
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array(
      {{{"id", "cc"}, {"engine", "claude-code"}, {"model", ""}, {"permission_mode", "manual"}, {"effort", "high"}}})));
  Json j = spec_ok("cc");
  core::launch::set_executable_path_for_staging(std::nullopt);
  const std::string token = j["token"];
  const std::string cache = (test_support::program_root() / ".mcp_cache").string();
  std::vector<std::string> argv = j["argv"];
  std::vector<std::string> head{claude.string(),     "--model", "",           "--settings", cache + "/cc-settings.json",
                                "--permission-mode", "default", "--mcp-config", cache + "/cc.json", "--allowedTools",
                                "mcp__wendrix__whoami"};
  ASSERT_GE(argv.size(), head.size() + 23);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + head.size()), head);
  EXPECT_EQ(argv[head.size() + 20], "mcp__wendrix__unreal_editor_status");
  EXPECT_EQ(argv[head.size() + 21], "WebSearch");
  EXPECT_EQ(argv[head.size() + 22], "WebFetch");
  EXPECT_EQ(argv[head.size() + 23], "--append-system-prompt");
  EXPECT_EQ(argv[head.size() + 24], j["preamble"]);
  EXPECT_EQ(j["env"]["CLAUDE_CODE_ATTRIBUTION_HEADER"], "0");
  EXPECT_EQ(j["env"]["CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN"], "1");
  EXPECT_EQ(j["env"]["WENDRIX_MCP_TOKEN"], token);
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos);

  const std::string mcp = j["files"][cache + "/cc.json"];
  const std::string settings = j["files"][cache + "/cc-settings.json"];
  EXPECT_EQ(mcp.rfind(R"({"mcpServers": {"wendrix": {"type": "http", "url": ")", 0), 0u) << mcp;
  EXPECT_NE(mcp.find(R"("headers": {"Authorization": "Bearer ${WENDRIX_MCP_TOKEN}"})"), std::string::npos);
  EXPECT_EQ(mcp.find(token), std::string::npos);
  EXPECT_EQ(settings.find(token), std::string::npos);
  Json hooks = Json::parse(settings)["hooks"];
  std::vector<std::string> names;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"Notification", "UserPromptSubmit", "PreToolUse", "PostToolUseFailure",
                                             "Stop", "PostToolUse", "SessionStart"}));
  const std::string start = hooks["SessionStart"][0]["hooks"][0]["command"];
  EXPECT_EQ(start, "\"" + (bin / "wendrix").string() + "\" --publish-cli-session");

  // Folder pre-trust ran before the build.
  EXPECT_EQ(Json::parse(test_support::read_file(test_support::home_dir() / ".claude.json"))["projects"][ws_.string() + "/"],
            Json({{"x", 1}, {"hasTrustDialogAccepted", true}}));

  // The program started as the pane starts it: its files written, its
  // environment set; its SessionStart hook appends the capture line.
  for (auto it = j["files"].begin(); it != j["files"].end(); ++it) test_support::write_file(it.key(), it.value());
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path event = test_support::sandbox() / "event.json";
  test_support::write_file(event, Json({{"hook_event_name", "SessionStart"}, {"session_id", uuid}, {"cwd", ws_.string()}}).dump());
  test_support::write_file(test_support::sandbox() / "script", "hooks SessionStart " + event.string() + "\n");
  std::string cmd = "cd '" + ws_.string() + "' && /usr/bin/env";
  for (auto it = j["env"].begin(); it != j["env"].end(); ++it) cmd += " '" + it.key() + "=" + it.value().get<std::string>() + "'";
  cmd += " ENGINE_CLI_SCRIPT='" + (test_support::sandbox() / "script").string() + "' '" + argv[0] + "'";
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i].find('\'') == std::string::npos && argv[i].find('\n') == std::string::npos) cmd += " '" + argv[i] + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string log = test_support::read_file(j["env"]["WENDRIX_SESSION_CAPTURE"].get<std::string>());
  EXPECT_NE(log.find("\"session_id\":\"" + uuid + "\"}\n"), std::string::npos) << log;
}

TEST_F(BuiltinLaunch, CodexOverridesAndPreTrust) {
  ScopedEnv codex_home("CODEX_HOME", (test_support::sandbox() / "codex").string());
  fs::create_directories(test_support::sandbox() / "codex");
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "cx"}, {"engine", "codex"}, {"permission_mode", "yolo"}},
                                                  {{"id", "tp"}, {"engine", "codex"}, {"model", "alibaba-token-plan/qwen3.8-max-preview"}}})));
  Json j = spec_ok("cx");
  EXPECT_EQ(test_support::read_file(test_support::sandbox() / "codex/config.toml"),
            "[projects.'" + ws_.string() + "']\ntrust_level = \"trusted\"\n");
  const std::string token = j["token"];
  std::vector<std::string> argv = j["argv"];
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
            (std::vector<std::string>{"--sandbox", "danger-full-access", "--ask-for-approval", "never"}));
  auto has_setting = [&](const std::vector<std::string>& a, const std::string& s) {
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == "-c" && a[i + 1] == s) return true;
    return false;
  };
  EXPECT_TRUE(has_setting(argv, "features.multi_agent=true"));
  EXPECT_TRUE(has_setting(argv, "mcp_servers.wendrix.bearer_token_env_var=\"WENDRIX_MCP_TOKEN\""));
  EXPECT_TRUE(has_setting(argv, "mcp_servers.wendrix.default_tools_approval_mode=\"approve\""));
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  EXPECT_EQ(j["env"]["WENDRIX_MCP_TOKEN"], token);

  std::vector<std::string> plan = spec_ok("tp")["argv"];
  EXPECT_TRUE(has_setting(plan, "model_provider=\"Model_Studio_Token_Plan\""));
  EXPECT_TRUE(std::find(plan.begin(), plan.end(), "qwen3.8-max-preview") != plan.end());
  for (const auto& a : plan) EXPECT_FALSE(a.starts_with("model_reasoning_effort") || a.starts_with("service_tier")) << a;
}

TEST_F(BuiltinLaunch, OpenCodeConfigurationInTheEnvironment) {
  ASSERT_NO_FATAL_FAILURE(
      start_with(Json::array({{{"id", "oc"}, {"engine", "opencode"}, {"model", "prov/m"}, {"permission_mode", "yolo"}}})));
  Json j = spec_ok("oc");
  const std::string token = j["token"];
  std::vector<std::string> argv = j["argv"];
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{ws_.string(), "--model", "prov/m"}));
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  const std::string text = j["env"]["OPENCODE_CONFIG_CONTENT"];
  EXPECT_EQ(text.find(token), std::string::npos);
  Json c = Json::parse(text);
  EXPECT_EQ(c["mcp"]["wendrix"]["headers"]["Authorization"], "Bearer {env:WENDRIX_MCP_TOKEN}");
  EXPECT_FALSE(c.contains("plugin"));
  EXPECT_EQ(j["env"]["WENDRIX_MCP_TOKEN"], token);
  for (auto it = j["files"].begin(); it != j["files"].end(); ++it)
    EXPECT_EQ(it.value().get<std::string>().find(token), std::string::npos) << it.key();
}

TEST_F(BuiltinLaunch, GrokProjectConfigAndFlags) {
  // A stored "yolo" is migrated to "always-approve" when the state loads, so
  // the driver's own "yolo" row is covered by the driver test.
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "gk"}, {"engine", "grok"}, {"permission_mode", "ask"}},
                                                  {{"id", "g2"}, {"engine", "grok"}, {"model", "grok-4.5"},
                                                   {"effort", "xhigh"}, {"permission_mode", "auto"}}})));
  Json j = spec_ok("gk");
  const std::string token = j["token"];
  const std::string config = (ws_ / ".grok" / "config.toml").string();
  ASSERT_EQ(j["files"].size(), 1u) << j["files"].dump();
  const std::string text = j["files"][config];
  EXPECT_TRUE(text.starts_with("[mcp_servers.wendrix]\nurl = \"http://127.0.0.1:" + std::to_string(core_->port()) +
                               "/team/mcp\"\nheaders = { Authorization = \"Bearer ${WENDRIX_MCP_TOKEN}\" }\n"))
      << text;
  EXPECT_EQ(j["env"]["WENDRIX_MCP_TOKEN"], token);
  std::vector<std::string> argv = j["argv"];
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  auto at = std::find(argv.begin(), argv.end(), "--permission-mode");
  ASSERT_NE(at, argv.end()) << j["argv"].dump();
  EXPECT_EQ(argv[1], "--fullscreen");
  EXPECT_EQ(j["env"]["GROK_THEME"], "groknight");  // no window: the default theme
  EXPECT_EQ(*(at + 1), "default");
  // A preamble without the Tasks paragraph leaves no trace.
  EXPECT_TRUE(std::find(argv.begin(), argv.end(), "--rules") == argv.end());

  std::vector<std::string> g2 = spec_ok("g2")["argv"];
  auto effort = std::find(g2.begin(), g2.end(), "--effort");
  ASSERT_NE(effort, g2.end());
  EXPECT_EQ(*(effort + 1), "high");  // grok-4.5 has no "xhigh"
  EXPECT_EQ(*(std::find(g2.begin(), g2.end(), "--permission-mode") + 1), "auto");

  // A user's file with a stale section: user lines kept, one section, one final line feed.
  test_support::write_file(ws_ / ".grok" / "config.toml",
                           "theme = \"mine\"\n[mcp_servers.wendrix]\nurl = \"stale\"\n\n[x]\ny = 1\n\n\n");
  const std::string merged = spec_ok("gk")["files"][config];
  EXPECT_TRUE(merged.starts_with("theme = \"mine\"\n[mcp_servers.wendrix]\n")) << merged;
  EXPECT_TRUE(merged.ends_with("[x]\ny = 1\n")) << merged;
  EXPECT_EQ(merged.find("[mcp_servers.wendrix]"), merged.rfind("[mcp_servers.wendrix]"));
  EXPECT_EQ(merged.find("stale"), std::string::npos);
  EXPECT_EQ(merged.find(token), std::string::npos);

  // Not UTF-8: the request fails and the file stays byte for byte.
  const std::string bytes = "theme = \"caf\xe9\"\n[mcp_servers.wendrix]\nurl = \"stale\"\n";
  test_support::write_file(ws_ / ".grok" / "config.toml", bytes);
  auto r = client_->get("/api/agents/gk/launch-spec", {token_});
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(test_support::read_file(ws_ / ".grok" / "config.toml"), bytes);
}

TEST_F(BuiltinLaunch, KimiCodeModelEffortAndMcpConfig) {
  test_support::write_file(ws_ / ".kimi-code" / "mcp.json",
                           R"({"mcpServers": {"mine": {"command": "my-server"}, "wendrix_browser": {"command": "old"}}})");
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "km"}, {"engine", "kimi-code"}, {"model", ""}}})));
  Json j = spec_ok("km");
  const std::string token = j["token"];
  std::vector<std::string> argv = j["argv"];
  auto m = std::find(argv.begin(), argv.end(), "--model");
  ASSERT_NE(m, argv.end());
  EXPECT_EQ(*(m + 1), "kimi-code/kimi-for-coding");
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  EXPECT_EQ(j["env"]["PI_HARDWARE_CURSOR"], "1");
  EXPECT_EQ(j["env"]["KIMI_MODEL_THINKING_EFFORT"], "high");
  EXPECT_EQ(j["env"]["WENDRIX_MCP_TOKEN"], token);
  EXPECT_FALSE(j["env"].contains("WENDRIX_TASKS_ENDPOINT"));  // no Tasks paragraph in the preamble
  Json mcp = Json::parse(j["files"][(ws_ / ".kimi-code" / "mcp.json").string()].get<std::string>());
  EXPECT_EQ(mcp["mcpServers"]["wendrix"],
            Json({{"url", "http://127.0.0.1:" + std::to_string(core_->port()) + "/team/mcp"},
                  {"bearerTokenEnvVar", "WENDRIX_MCP_TOKEN"}}));
  EXPECT_EQ(mcp["mcpServers"]["mine"], Json({{"command", "my-server"}}));
  EXPECT_FALSE(mcp["mcpServers"].contains("wendrix_browser"));
  for (auto it = j["files"].begin(); it != j["files"].end(); ++it)
    EXPECT_EQ(it.value().get<std::string>().find(token), std::string::npos) << it.key();
}

TEST_F(BuiltinLaunch, KimiCodeSessionHookAndResumeFromTheCaptureLog) {
  const fs::path kimi_home = test_support::sandbox() / "kimi-home";
  ScopedEnv kimi("KIMI_CODE_HOME", kimi_home.string());
  test_support::write_file(kimi_home / "config.toml", "default_model = \"mine\"\n");
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "km"}, {"engine", "kimi-code"}, {"model", ""}}})));
  Json j = spec_ok("km");
  EXPECT_EQ(j["session_restore"], "fresh");
  const std::string config = test_support::read_file(kimi_home / "config.toml");
  EXPECT_EQ(config.rfind("default_model = \"mine\"\n\n# BEGIN WENDRIX MANAGED SESSION HOOK\n", 0), 0u) << config;
  EXPECT_NE(config.find("event = \"PostToolUse\"\nmatcher = \"^TodoList$\"\ncommand = \"\\\"/"), std::string::npos)
      << config;
  for (const char* flag : {"\\\" --capture-kimi-session\"", "\\\" --inject-kimi-task-instructions\"",
                           "\\\" --publish-kimi-tasks\""})
    EXPECT_NE(config.find(flag), std::string::npos) << flag << "\n" << config;
  EXPECT_TRUE(config.ends_with("# END WENDRIX MANAGED SESSION HOOK\n"));

  const Json env = j["env"];
  EXPECT_EQ(env["WENDRIX_SESSION_AGENT_ID"], "km");
  EXPECT_EQ(env["WENDRIX_SESSION_ENGINE"], "kimi-code");
  const std::string nonce = env["WENDRIX_SESSION_NONCE"];
  EXPECT_EQ(nonce.size(), 32u);
  const std::string capture = env["WENDRIX_SESSION_CAPTURE"];
  EXPECT_TRUE(capture.ends_with("/.mcp_cache/sessions/captures/km/" + nonce + ".jsonl")) << capture;

  // What the capture hook appends for this launch makes the next one resume.
  test_support::write_file(capture, Json({{"agent_id", "km"}, {"engine", "kimi-code"}, {"cwd", env["WENDRIX_SESSION_CWD"]},
                                          {"nonce", nonce}, {"session_id", "session_abc"}})
                                        .dump() +
                                        "\n");
  Json again = spec_ok("km");
  std::vector<std::string> argv = again["argv"];
  auto s = std::find(argv.begin(), argv.end(), "--session");
  ASSERT_NE(s, argv.end());
  EXPECT_EQ(*(s + 1), "session_abc");
  EXPECT_EQ(again["session_restore"], "resumed");
  EXPECT_EQ(test_support::read_file(kimi_home / "config.toml"), config);
}

TEST_F(BuiltinLaunch, GrokSessionHookFileAndPagerSetting) {
  test_support::write_file(test_support::home_dir() / ".grok" / "pager.toml", "disable_plugins=false\n");
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "gk"}, {"engine", "grok"}, {"model", ""}}})));
  Json j = spec_ok("gk");
  const Json hook =
      Json::parse(test_support::read_file(test_support::home_dir() / ".grok" / "hooks" / "wendrix-session.json"));
  const std::string command = hook["hooks"]["SessionStart"][0]["hooks"][0]["command"];
  EXPECT_EQ(hook["hooks"]["SessionStart"][0]["hooks"][0]["type"], "command");
  EXPECT_EQ(command.rfind("\"/", 0), 0u) << command;
  EXPECT_TRUE(command.ends_with("\" --publish-cli-session")) << command;
  EXPECT_EQ(test_support::read_file(test_support::home_dir() / ".grok" / "pager.toml"), "disable_plugins = true\n");
  EXPECT_EQ(j["env"]["WENDRIX_SESSION_ENGINE"], "grok");
}

TEST_F(BuiltinLaunch, DuzaRoviWithAndWithoutAKey) {
  ScopedEnv no_key("META_API_KEY", std::nullopt);
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({{{"id", "mu"}, {"engine", "muse"}, {"permission_mode", "yolo"}}})));
  Json j = spec_ok("mu");
  EXPECT_FALSE(j["env"].contains("XDG_CONFIG_HOME"));
  EXPECT_EQ(j["files"], Json::object());
  EXPECT_EQ(j["argv"].back(), "--yolo");

  test_support::write_file(test_support::program_root() / ".keys.json", R"({"muse":"k"})");
  j = spec_ok("mu");
  const std::string token = j["token"];
  const fs::path folder = test_support::program_root() / ".mcp_cache" / "muse-config" / "mu";
  EXPECT_EQ(j["env"]["XDG_CONFIG_HOME"], folder.string());
  ASSERT_EQ(j["files"].size(), 1u);
  Json settings = Json::parse(j["files"][(folder / "muse" / "settings.json").string()].get<std::string>());
  EXPECT_EQ(settings["schema_version"], 1);
  EXPECT_EQ(settings["mcp_servers"]["wendrix"],
            Json({{"transport", "streamable_http"},
                  {"url", "http://127.0.0.1:" + std::to_string(core_->port()) + "/team/mcp"},
                  {"headers", {{"Authorization", "Bearer " + token}}},
                  {"mode", "optional"}}));
  for (const auto& a : j["argv"]) EXPECT_EQ(a.get<std::string>().find(token), std::string::npos);
}

}  // namespace
