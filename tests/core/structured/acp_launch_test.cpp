// The adapter's command line, environment, MCP servers, Codex configuration
// and the Agent Guide's isolated launch.
#include "structured/acp_launch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/team/preamble.hpp"
#include "storage.hpp"
#include "structured/acp.hpp"
#include "structured/ephemeral.hpp"
#include "support/env.hpp"

namespace acp = structured::acp;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using structured::StructuredLaunch;
using Strings = std::vector<std::string>;

namespace {

const std::string kTasks(core::preamble::TASKS_DISPLAY_INSTRUCTION);

StructuredLaunch tooled(std::string engine) {
  StructuredLaunch l;
  l.agent_id = "a1";
  l.engine = std::move(engine);
  l.core_url = "http://127.0.0.1:4000";
  l.spec.token = "secret-token";
  l.spec.cwd = test_support::sandbox().string();
  l.track_sessions = l.team_tools = true;
  return l;
}

StructuredLaunch isolated(std::string engine) {
  auto l = tooled(std::move(engine));
  l.track_sessions = l.team_tools = false;
  return l;
}

// An installed fake under an engine's program name, found through its
// override variable.
struct Program {
  Program(const char* var, const char* name)
      : path(test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", name)),
        env(var, path.string()) {}
  fs::path path;
  test_support::ScopedEnv env;
};

void set_pre_trust(bool on) {
  const fs::path prefs = test_support::sandbox() / "prefs/ui.json";
  test_support::write_file(prefs, Json{{"wendrix.pre-trust-folders", on}}.dump());
  storage::set_pref_path(prefs);
}

struct Events {
  structured::EventSender sender = structured::EventSender::with_new_channel({});
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    while (auto e = sender.channel()->try_recv())
      if (auto* n = std::get_if<structured::StructuredEvent::Notice>(&e->value)) out.push_back(n->text);
    return out;
  }
};

}  // namespace

TEST(AcpCommand, AdapterArgvWinsForEveryEngine) {
  for (const char* engine : {"claude-code", "codex", "grok", "custom:x", "registry:y"}) {
    auto l = tooled(engine);
    l.spec.acp_argv = {"/x/adapter", "--a"};
    EXPECT_EQ(acp::acp_command(l), (Strings{"/x/adapter", "--a"})) << engine;
  }
  EXPECT_EQ(acp::acp_command(tooled("claude-code")), (Strings{"npx", "-y", "@agentclientprotocol/claude-agent-acp"}));
  EXPECT_EQ(acp::acp_command(tooled("codex")), (Strings{"npx", "-y", "@agentclientprotocol/codex-acp"}));
  auto unknown = acp::acp_command(tooled("custom:x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "ACP is not configured for engine custom:x");
}

TEST(AcpCommand, GrokRulesAndTrustInOrder) {
  Program grok("WENDRIX_GROK_PATH", "grok");
  const std::string p = grok.path.string();
  struct Case {
    std::string preamble;
    bool trust;
    Strings want;
  } cases[] = {
      {"plain preamble", false, {p, "agent", "stdio"}},
      {"intro\n" + kTasks + "\nmore", true, {p, "--rules", kTasks, "--trust", "agent", "stdio"}},
      {kTasks, false, {p, "--rules", kTasks, "agent", "stdio"}},
      {kTasks.substr(0, kTasks.size() - 1), true, {p, "--trust", "agent", "stdio"}},
  };
  for (const auto& c : cases) {
    set_pre_trust(c.trust);
    auto l = tooled("grok");
    l.spec.preamble = c.preamble;
    EXPECT_EQ(acp::acp_command(l), c.want) << c.preamble.substr(0, 20) << " trust=" << c.trust;
  }
  storage::set_pref_path(std::nullopt);
}

TEST(AcpCommand, OpenCodePureOnlyWhenIsolated) {
  Program oc("WENDRIX_OPENCODE_PATH", "opencode");
  EXPECT_EQ(acp::acp_command(tooled("opencode")), (Strings{oc.path.string(), "acp"}));
  EXPECT_EQ(acp::acp_command(isolated("opencode")), (Strings{oc.path.string(), "--pure", "acp"}));
  auto one_flag = isolated("opencode");
  one_flag.track_sessions = true;
  EXPECT_EQ(acp::acp_command(one_flag), (Strings{oc.path.string(), "acp"}));
}

TEST(AcpCommand, KimiTakesTheFirstQualifyingAgentFile) {
  Program kimi("WENDRIX_KIMI_PATH", "kimi");
  auto l = tooled("kimi-code");
  EXPECT_EQ(acp::acp_command(l), (Strings{kimi.path.string(), "acp"}));
  l.spec.files = {{"/c/b-kimi-tasks-agent.md", "x " + kTasks},
                  {"/c/a-kimi-tasks-agent.md", "without the paragraph"},
                  {"/c/c-kimi-tasks-agent.md", kTasks},
                  {"/c/a-other.md", kTasks}};
  EXPECT_EQ(acp::acp_command(l), (Strings{kimi.path.string(), "--agent-file", "/c/b-kimi-tasks-agent.md", "acp"}));
}

TEST(AcpCommand, ProviderBinaryOverrideByStem) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* engine;
    std::optional<std::string> argv0;
    Pair want;
  } cases[] = {
      {"codex", "/opt/bin/codex", Pair{{"CODEX_PATH", "/opt/bin/codex"}}},
      {"codex", "/opt/bin/CODEX", Pair{{"CODEX_PATH", "/opt/bin/CODEX"}}},
      {"codex", "/opt/bin/codex.JS", std::nullopt},
      {"codex", "/opt/bin/codex.mjs", std::nullopt},
      {"codex", "/opt/bin/codex.exe", Pair{{"CODEX_PATH", "/opt/bin/codex.exe"}}},
      {"claude-code", "/opt/bin/CODEX", std::nullopt},
      {"claude-code", "/home/u/.local/bin/claude", Pair{{"CLAUDE_CODE_EXECUTABLE", "/home/u/.local/bin/claude"}}},
      {"claude-code", "/x/claude.cmd", std::nullopt},
      {"opencode", "/x/opencode", std::nullopt},
      {"codex", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(acp::provider_binary_override(c.engine, c.argv0), c.want) << c.argv0.value_or("-");
}

TEST(AcpCommand, CodexModes) {
  const std::pair<const char*, const char*> cases[] = {{"yolo", "agent-full-access"}, {"workspace-write", "agent"},
                                                       {"full-auto", "agent"},         {"read-only", "read-only"},
                                                       {"", "read-only"},              {"YOLO", "read-only"}};
  for (const auto& [mode, want] : cases) EXPECT_EQ(acp::codex_acp_mode(mode), want) << mode;
}

TEST(AcpCommand, IsWendrixEnv) {
  EXPECT_TRUE(acp::is_wendrix_env("wendrix_log"));
  EXPECT_TRUE(acp::is_wendrix_env("WENDRIX_"));
  EXPECT_FALSE(acp::is_wendrix_env("WENDRIX"));
  EXPECT_FALSE(acp::is_wendrix_env("X_WENDRIX_LOG"));
}

TEST(AcpCommand, ReconcileDynamicVersion) {
  auto l = tooled("registry:agent");
  l.spec.engine_version = "  1.2.0 ";
  l.resume_session_id = "s1";
  EXPECT_EQ(acp::reconcile_dynamic_engine_version(l, std::string("1.2.0")), std::nullopt);
  EXPECT_EQ(l.spec.engine_version, "1.2.0");
  EXPECT_EQ(l.resume_session_id, "s1");

  auto changed = acp::reconcile_dynamic_engine_version(l, std::string("1.3.0"));
  EXPECT_EQ(changed, (std::pair<std::string, std::string>{"1.2.0", "1.3.0"}));
  EXPECT_EQ(l.spec.engine_version, "1.3.0");
  EXPECT_EQ(l.resume_session_id, std::nullopt);

  auto fresh = tooled("custom:x");  // nothing pinned: adopts the reported one
  EXPECT_EQ(acp::reconcile_dynamic_engine_version(fresh, std::string("2.0")), std::nullopt);
  EXPECT_EQ(fresh.spec.engine_version, "2.0");

  auto builtin = tooled("codex");
  builtin.spec.engine_version = "1";
  EXPECT_EQ(acp::reconcile_dynamic_engine_version(builtin, std::string("2")), std::nullopt);
  EXPECT_EQ(builtin.spec.engine_version, "1");
  auto blank = tooled("registry:agent");
  blank.spec.engine_version = "1";
  EXPECT_EQ(acp::reconcile_dynamic_engine_version(blank, std::string("  ")), std::nullopt);
  EXPECT_EQ(acp::reconcile_dynamic_engine_version(blank, std::nullopt), std::nullopt);
  EXPECT_EQ(blank.spec.engine_version, "1");
}

TEST(AcpProcess, EnvironmentIsBuiltFromScratch) {
  test_support::ScopedEnv key("OPENAI_API_KEY", "sk-parent");
  test_support::ScopedEnv proxy("ALL_PROXY", "socks5://x");
  test_support::ScopedEnv own("WENDRIX_LOG", "debug");
  test_support::ScopedEnv own_lower("wendrix_other", "1");
  for (bool iso : {false, true}) {
    auto l = iso ? isolated("custom:x") : tooled("custom:x");
    l.spec.env = {{"FOO", "bar"}, {"WENDRIX_MCP_TOKEN", "t"}, {"Wendrix_Mixed", "m"}};
    auto cmd = acp::acp_process_command(l, "/x/adapter", {"--a", "b"});
    ASSERT_TRUE(cmd) << cmd.error();
    EXPECT_EQ(cmd->argv, (Strings{"/x/adapter", "--a", "b"}));
    EXPECT_EQ(cmd->cwd, l.spec.cwd);
    EXPECT_EQ(cmd->env.at("FOO"), "bar");
    EXPECT_FALSE(cmd->env.contains("OPENAI_API_KEY"));
    EXPECT_FALSE(cmd->env.contains("ALL_PROXY"));
    EXPECT_FALSE(cmd->env.contains("WENDRIX_LOG"));
    EXPECT_TRUE(cmd->env.contains("PATH"));
    bool any_own = false;
    for (const auto& [k, v] : cmd->env) any_own = any_own || acp::is_wendrix_env(k);
    EXPECT_EQ(any_own, !iso) << "isolated=" << iso;
  }
}

TEST(AcpProcess, ScratchFolderGoesIntoTheEnvironment) {
  const fs::path scratch = test_support::sandbox() / "scratch";
  test_support::ScopedEnv s("WENDRIX_CLI_SCRATCH_DIR", scratch.string());
  auto cmd = acp::acp_process_command(tooled("custom:x"), "/x/adapter", {});
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->env.at("TMPDIR"), scratch.string());
  EXPECT_TRUE(fs::is_directory(scratch));
}

TEST(AcpProcess, CodexPlanSetsItsVariables) {
  for (auto [iso, mode, want] : {std::tuple{false, "yolo", "agent-full-access"}, std::tuple{true, "yolo", "read-only"},
                                 std::tuple{false, "manual", "read-only"}}) {
    auto l = iso ? isolated("codex") : tooled("codex");
    l.permission_mode = mode;
    l.spec.argv = {"/opt/codex", "-c", "model_provider=\"lms\""};
    auto plan = acp::plan_adapter(l);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->command.env.at("CODEX_PATH"), "/opt/codex");
    EXPECT_EQ(plan->command.env.at("INITIAL_AGENT_MODE"), want);
    EXPECT_EQ(plan->command.env.at("MODEL_PROVIDER"), "lms");
    EXPECT_EQ(Json::parse(plan->command.env.at("CODEX_CONFIG")), *plan->codex_config);
  }
  auto other = acp::plan_adapter(tooled("claude-code"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->codex_config);
  EXPECT_FALSE(other->command.env.contains("CODEX_CONFIG"));
}

TEST(McpServers, TeamServerUsesABearerHeader) {
  Events ev;
  auto l = tooled("registry:x");
  l.browser_mode = "headless";
  auto servers = acp::mcp_servers_for_launch(l, true, ev.sender);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], Json::parse(R"({"type":"http","name":"wendrix","url":"http://127.0.0.1:4000/team/mcp",
      "headers":[{"name":"Authorization","value":"Bearer secret-token"}]})"));
  EXPECT_EQ(servers[0]["url"].get<std::string>().find("secret-token"), std::string::npos);
  EXPECT_EQ(servers[1]["name"], "wendrix_browser");
  EXPECT_EQ(servers[1]["env"], Json::array());
  EXPECT_TRUE(ev.notices().empty());

  l.browser_mode = "off";
  EXPECT_EQ(acp::mcp_servers_for_launch(l, true, ev.sender).size(), 1u);
  auto grok = tooled("grok");
  grok.browser_mode = "headless";
  EXPECT_EQ(acp::mcp_servers_for_launch(grok, true, ev.sender).size(), 1u);  // built-in: team server only
  EXPECT_TRUE(acp::mcp_servers_for_launch(tooled("codex"), true, ev.sender).empty());
  EXPECT_TRUE(acp::mcp_servers_for_launch(isolated("claude-code"), true, ev.sender).empty());
  EXPECT_TRUE(ev.notices().empty());
}

TEST(McpServers, ClaudeConfiguredServersAndSkippedNotice) {
  auto l = tooled("claude-code");
  l.spec.files = {
      {"/cfg/b.json", R"({"mcpServers":{"wendrix":{"url":"http://core/team/mcp"},
          "zeta":{"url":"https://z.example/mcp","headers":{"X-Key":"k","N":3,"Bad":{"a":1}}},
          "local":{"command":"node","args":["s.js",1,true,null],"env":{"A":"1","B":[1]}},
          "odd":{"neither":1}}})"},
      {"/cfg/a.json", R"({"mcpServers":{"alpha":{"url":"https://a.example"}}})"},
      {"/cfg/c.txt", "not json"},
      {"/cfg/d.json", R"({"other":1})"}};
  Events ev;
  auto with_http = acp::mcp_servers_for_launch(l, true, ev.sender);
  ASSERT_EQ(with_http.size(), 4u);
  EXPECT_EQ(with_http[0]["name"], "wendrix");
  EXPECT_EQ(with_http[1]["name"], "alpha");
  EXPECT_EQ(with_http[2], Json::parse(R"({"type":"http","name":"zeta","url":"https://z.example/mcp",
      "headers":[{"name":"X-Key","value":"k"},{"name":"N","value":"3"}]})"));
  EXPECT_EQ(with_http[3], Json::parse(R"({"name":"local","command":"node","args":["s.js","1","true"],
      "env":[{"name":"A","value":"1"}]})"));
  EXPECT_TRUE(ev.notices().empty());

  auto without = acp::mcp_servers_for_launch(l, false, ev.sender);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0]["name"], "local");
  EXPECT_EQ(ev.notices(), Strings{"This ACP adapter did not advertise HTTP MCP support, so these HTTP integrations "
                                  "were not attached: Wendrix, alpha, zeta. Stdio integrations remain available."});
}

TEST(CodexConfig, FromPairsAndFlags) {
  auto l = tooled("codex");
  l.spec.preamble = "be brief";
  l.spec.env["CODEX_CONFIG"] = R"({"keep":1,"model":"base"})";
  l.spec.argv = {"/opt/codex", "-c", "features.hooks=true", "-c", "mcp_servers.x.url=\"u\"", "-c", "a..b=word",
                 "-c", "noequals", "--model", "a", "--model", "b", "--search", "-c"};
  auto c = acp::codex_config_from_launch(l);
  EXPECT_EQ(c, Json::parse(R"({"keep":1,"model":"a","features":{"hooks":true},"mcp_servers":{"x":{"url":"u"}},
      "a":{"b":"word"},"web_search":"live","developer_instructions":"be brief"})"));
}

TEST(CodexConfig, IsolatedLockdown) {
  auto l = isolated("codex");
  l.spec.env["CODEX_CONFIG"] = R"({"mcp_servers":{"old":{}},"features":"text"})";
  l.spec.argv = {"codex", "-c", "mcp_servers.x.url=\"u\"", "--sandbox", "danger-full-access"};
  auto c = acp::codex_config_from_launch(l);
  EXPECT_FALSE(c.contains("mcp_servers"));
  EXPECT_EQ(c["sandbox_mode"], "read-only");
  EXPECT_EQ(c["approval_policy"], "never");
  EXPECT_EQ(c["web_search"], "disabled");
  EXPECT_EQ(c["allow_login_shell"], false);
  EXPECT_EQ(c["history"], Json::parse(R"({"persistence":"none"})"));
  EXPECT_EQ(c["features"].size(), 31u);  // 30 switches and the "code_mode" table
  EXPECT_EQ(c["features"]["code_mode"], Json::parse(R"({"enabled":false})"));
  std::size_t leaves = 0;
  for (const char* section : {"agents", "apps", "history", "tools", "features"})
    for (const auto& [k, v] : c[section].items()) leaves += v.is_object() ? v.size() : 1;
  EXPECT_EQ(leaves, 36u);
  auto tooled_pairs = tooled("codex");
  tooled_pairs.spec.argv = l.spec.argv;
  EXPECT_TRUE(acp::codex_config_from_launch(tooled_pairs).contains("mcp_servers"));
}

TEST(CodexConfig, InsertJsonPath) {
  Json o{{"a", "text"}};
  acp::insert_json_path(o, "a.b", 1);
  acp::insert_json_path(o, "..", 2);
  acp::insert_json_path(o, "c", 3);
  acp::insert_json_path(o, "c", 4);
  EXPECT_EQ(o, Json::parse(R"({"a":{"b":1},"c":4})"));
  EXPECT_EQ(acp::json_scalar_string(Json(2.5)), "2.5");
  EXPECT_EQ(acp::json_scalar_string(Json(false)), "false");
  EXPECT_EQ(acp::json_scalar_string(Json(nullptr)), std::nullopt);
  EXPECT_EQ(acp::json_scalar_string(Json::array()), std::nullopt);
}

TEST(GuideLaunch, RefusalsLeaveTheSpecAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"grok",
       "grok is unavailable for the Agent Guide: Grok CLI cannot safely isolate its OAuth credentials from user hooks "
       "and plugins: GROK_HOME owns both, and no verified no-extensions switch is available"},
      {"kimi-code",
       "kimi-code is unavailable for the Agent Guide: Kimi ACP cannot safely isolate its OAuth credentials from user "
       "hooks and plugins: KIMI_CODE_HOME owns both, and the installed CLI has no verified disable-hooks switch"},
      {"registry:x", "registry:x is unavailable for the Agent Guide: this engine has no verified tool-free ACP launch profile"},
  };
  for (const auto& [engine, text] : cases) {
    model::LaunchSpec spec;
    spec.engine = engine;
    spec.token = "t";
    spec.files = {{"/f", "x"}};
    const auto before = spec;
    auto r = acp::harden_ephemeral_launch(spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(spec, before);
  }
}

TEST(GuideLaunch, HardenedSpecLivesInAPrivateFolder) {
  const fs::path runtime = test_support::sandbox() / "run";
  fs::create_directories(runtime);
  test_support::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
  model::LaunchSpec spec;
  spec.engine = "claude-code";
  spec.token = "t";
  spec.files = {{"/f", "x"}};
  spec.env = {{"WENDRIX_MCP_TOKEN", "t"}, {"wendrix_x", "1"}, {"KEEP", "1"}};
  ASSERT_TRUE(acp::harden_ephemeral_launch(spec));
  EXPECT_TRUE(spec.files.empty());
  EXPECT_TRUE(spec.token.empty());
  EXPECT_EQ(spec.env, (std::map<std::string, std::string>{{"KEEP", "1"}}));
  EXPECT_EQ(fs::path(spec.cwd), runtime / "Wendrix/ephemeral-acp" / ("claude-code-process-" + std::to_string(::getpid())));
  for (const fs::path& dir : {runtime / "Wendrix", runtime / "Wendrix/ephemeral-acp"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    EXPECT_EQ(st.st_uid, ::getuid());
  }
  EXPECT_FALSE(fs::exists(spec.cwd));  // the launch preparation makes the leaf

  spec.engine = "codex";
  spec.session_generation = std::string(100, 'g') + ": x";
  ASSERT_TRUE(acp::harden_ephemeral_launch(spec));
  EXPECT_EQ(fs::path(spec.cwd).filename(), "codex-" + std::string(80, 'g'));
}

TEST(GuideLaunch, SharedTemporaryFolderIsNotTrustedBlindly) {
  test_support::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path tmp = test_support::sandbox() / "tmp";
  fs::create_directories(tmp);
  test_support::ScopedEnv t("TMPDIR", tmp.string());
  const fs::path root = tmp / ("Wendrix-" + std::to_string(::getuid()));
  // A link planted under the predictable name is refused.
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root);
  model::LaunchSpec spec;
  spec.engine = "codex";
  auto r = acp::harden_ephemeral_launch(spec);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a folder"), std::string::npos) << r.error();
  EXPECT_TRUE(spec.cwd.empty());
  // A folder of ours left open to others is closed down and used.
  fs::remove(root);
  fs::create_directory(root);
  ::chmod(root.c_str(), 0777);
  ASSERT_TRUE(acp::harden_ephemeral_launch(spec));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(spec.cwd.starts_with(root.string() + "/ephemeral-acp/codex-"));
}

TEST(GuideLaunch, OpenCodeLockedConfiguration) {
  test_support::ScopedEnv xdg("XDG_RUNTIME_DIR", (test_support::sandbox()).string());
  model::LaunchSpec spec;
  spec.engine = "opencode";
  spec.session_generation = "g1";
  spec.preamble = "Guide";
  spec.env["OPENCODE_CONFIG_CONTENT"] = R"({"theme":"dark","agent":{"old":{}},"share":"auto","z":1})";
  ASSERT_TRUE(acp::harden_ephemeral_launch(spec));
  auto c = Json::parse(spec.env.at("OPENCODE_CONFIG_CONTENT"));
  Strings keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"theme", "agent", "share", "z", "permission", "tools", "plugin", "instructions", "mcp",
                           "autoupdate", "lsp", "default_agent"}));
  EXPECT_EQ(c["default_agent"], "wendrix-guide");
  EXPECT_EQ(c["agent"], Json::parse(R"({"wendrix-guide":{"description":"Wendrix's app-owned Guide conversation",
      "mode":"primary","prompt":"Guide","permission":{"*":"deny"},"tools":{"*":false}},
      "build":{"permission":{"*":"deny"},"tools":{"*":false}},"plan":{"permission":{"*":"deny"},"tools":{"*":false}}})"));
  EXPECT_EQ(spec.env.at("OPENCODE_PERMISSION"), R"({"*":"deny"})");
  EXPECT_EQ(spec.env.at("OPENCODE_CONFIG_DIR"), spec.cwd);
  EXPECT_EQ(fs::path(spec.cwd).filename(), "opencode-g1");
  EXPECT_EQ(spec.env.at("OPENCODE_DISABLE_CLAUDE_CODE_SKILLS"), "true");

  spec.env["OPENCODE_CONFIG_CONTENT"] = "[not an object";
  acp::harden_opencode_environment(spec, spec.cwd);
  EXPECT_EQ(Json::parse(spec.env.at("OPENCODE_CONFIG_CONTENT")).begin().key(), "permission");
}
