// structured-probe as a developer runs it: the planned adapter start of a
// launch file and the events that update lines become.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/team/preamble.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

namespace {

std::string probe_exe() { return (fs::path(WENDRIX_BINARY_DIR) / "structured-probe").string(); }

Json launch(std::string engine, bool tooled, Json spec) {
  return Json{{"agent_id", "a1"},        {"engine", std::move(engine)}, {"model", ""},
              {"effort", ""},            {"permission_mode", "manual"}, {"engine_mode", ""},
              {"browser_mode", "headless"}, {"core_url", "http://127.0.0.1:4100"}, {"spec", std::move(spec)},
              {"resume_session_id", nullptr}, {"track_sessions", tooled}, {"team_tools", tooled}};
}

test_support::RunResult plan(const Json& file, Strings flags = {}, std::vector<std::string> env = {}) {
  static int n = 0;
  const fs::path path = test_support::sandbox() / ("launch-" + std::to_string(++n) + ".json");
  test_support::write_file(path, file.dump());
  Strings argv{probe_exe(), "--plan", path.string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return test_support::run_program(argv, env);
}

Json plan_json(const Json& file, Strings flags = {}, std::vector<std::string> env = {}) {
  auto r = plan(file, std::move(flags), std::move(env));
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

}  // namespace

TEST(StructuredProbe, ProjectsUpdateLinesToTheGoldenEvents) {
  const fs::path dir = test_support::source_dir() / "tests/fixtures/structured_probe";
  auto r = test_support::run_program({probe_exe(), "--project"}, {}, test_support::read_file(dir / "updates.jsonl"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, test_support::read_file(dir / "events.jsonl"));
}

TEST(StructuredProbe, ClaudeCommandLines) {
  auto p = plan_json(launch("claude-code", true, Json::object()));
  EXPECT_EQ(p["command"], Json::parse(R"(["npx","-y","@agentclientprotocol/claude-agent-acp"])"));
  EXPECT_EQ(p["session_meta"]["claudeCode"]["options"]["allowedTools"].size(), 24u);
  p = plan_json(launch("claude-code", true, Json{{"acp_argv", {"/x/adapter", "--a"}}}));
  EXPECT_EQ(p["command"], Json::parse(R"(["/x/adapter","--a"])"));

  auto refused = plan(launch("custom:x", true, Json::object()));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ACP is not configured for engine custom:x\n");
}

TEST(StructuredProbe, GrokAndOpenCodeCommandLines) {
  const auto grok = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "grok");
  const auto opencode = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "opencode");
  const std::string tasks(core::preamble::TASKS_DISPLAY_INSTRUCTION);
  // Pre-trust is on unless the app's preference file turns it off.
  auto p = plan_json(launch("grok", true, Json{{"preamble", "You are a1.\n" + tasks}}), {},
                     {"WENDRIX_GROK_PATH=" + grok.string()});
  EXPECT_EQ(p["command"], (Json{grok.string(), "--rules", tasks, "--trust", "agent", "stdio"}));
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json", R"({"wendrix.pre-trust-folders":false})");
  p = plan_json(launch("grok", true, Json{{"preamble", "plain"}}), {}, {"WENDRIX_GROK_PATH=" + grok.string()});
  EXPECT_EQ(p["command"], (Json{grok.string(), "agent", "stdio"}));

  p = plan_json(launch("opencode", false, Json::object()), {}, {"WENDRIX_OPENCODE_PATH=" + opencode.string()});
  EXPECT_EQ(p["command"], (Json{opencode.string(), "--pure", "acp"}));
  p = plan_json(launch("opencode", true, Json::object()), {}, {"WENDRIX_OPENCODE_PATH=" + opencode.string()});
  EXPECT_EQ(p["command"], (Json{opencode.string(), "acp"}));
}

TEST(StructuredProbe, IsolatedEnvironmentCarriesNothingOfOurs) {
  const Json spec{{"acp_argv", {"/x/adapter"}}, {"env", {{"KEEP_ME", "1"}, {"wendrix_token", "t"}}}};
  const std::vector<std::string> parent{"WENDRIX_LOG=debug", "Wendrix_Mixed=1", "OPENAI_API_KEY=sk",
                                        "ALL_PROXY=socks5://p"};
  auto p = plan_json(launch("codex", false, spec), {}, parent);
  for (const auto& [name, value] : p["env"].items()) {
    std::string upper = name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(upper.starts_with("WENDRIX_")) << name;
  }
  EXPECT_FALSE(p["env"].contains("OPENAI_API_KEY"));
  EXPECT_FALSE(p["env"].contains("ALL_PROXY"));
  EXPECT_EQ(p["env"]["KEEP_ME"], "1");
  EXPECT_EQ(p["env"]["INITIAL_AGENT_MODE"], "read-only");
  EXPECT_EQ(p["mcp_servers"], Json::array());

  Json yolo = launch("codex", true, Json{{"argv", {"/opt/bin/codex", "--model", "m"}}, {"env", {{"WENDRIX_MCP_TOKEN", "t"}}}});
  yolo["permission_mode"] = "yolo";
  p = plan_json(yolo, {}, parent);
  EXPECT_EQ(p["env"]["CODEX_PATH"], "/opt/bin/codex");
  EXPECT_EQ(p["env"]["INITIAL_AGENT_MODE"], "agent-full-access");
  EXPECT_EQ(p["env"]["WENDRIX_MCP_TOKEN"], "t");  // the Codex driver's bearer_token_env_var
  EXPECT_EQ(Json::parse(p["env"]["CODEX_CONFIG"].get<std::string>()), p["codex_config"]);
  EXPECT_EQ(p["mcp_servers"], Json::array());
}

TEST(StructuredProbe, McpServersAndSkippedNotice) {
  const Json spec{{"acp_argv", {"/x/adapter"}}, {"token", "tok-1"}};
  auto p = plan_json(launch("registry:x", true, spec));
  ASSERT_EQ(p["mcp_servers"].size(), 2u);
  EXPECT_EQ(p["mcp_servers"][0], Json::parse(R"({"type":"http","name":"wendrix","url":"http://127.0.0.1:4100/team/mcp",
      "headers":[{"name":"Authorization","value":"Bearer tok-1"}]})"));
  EXPECT_EQ(p["mcp_servers"][1]["name"], "wendrix_browser");
  EXPECT_FALSE(p.contains("notice"));
  EXPECT_EQ(p.dump().find("?agent="), std::string::npos);

  p = plan_json(launch("registry:x", true, spec), {"--no-http-mcp"});
  ASSERT_EQ(p["mcp_servers"].size(), 1u);
  EXPECT_EQ(p["mcp_servers"][0]["name"], "wendrix_browser");
  EXPECT_EQ(p["notice"],
            "This ACP adapter did not advertise HTTP MCP support, so these HTTP integrations were not attached: "
            "Wendrix. Stdio integrations remain available.");
}

TEST(StructuredProbe, CodexConfiguration) {
  const Json spec{{"argv", {"/opt/codex", "-c", "features.hooks=true", "-c", "mcp_servers.x.url=\"u\"", "--model", "a",
                            "--model", "b"}},
                  {"preamble", "P"}};
  auto p = plan_json(launch("codex", true, spec));
  EXPECT_EQ(p["codex_config"], Json::parse(R"({"features":{"hooks":true},"mcp_servers":{"x":{"url":"u"}},
      "model":"a","developer_instructions":"P"})"));
  p = plan_json(launch("codex", false, spec));
  EXPECT_FALSE(p["codex_config"].contains("mcp_servers"));
  EXPECT_EQ(p["codex_config"]["sandbox_mode"], "read-only");
  EXPECT_EQ(p["codex_config"]["approval_policy"], "never");
  EXPECT_EQ(p["codex_config"]["features"]["hooks"], false);
}

TEST(StructuredProbe, HardenedGuideSpecs) {
  auto p = plan_json(launch("grok", false, Json{{"acp_argv", {"/x/a"}}}), {"--harden"});
  EXPECT_EQ(p["harden"], (Json{{"error",
                                "grok is unavailable for the Agent Guide: Grok CLI cannot safely isolate its OAuth "
                                "credentials from user hooks and plugins: GROK_HOME owns both, and no verified "
                                "no-extensions switch is available"}}));

  const Json spec{{"acp_argv", {"/x/a"}},
                  {"engine", "opencode"},
                  {"token", "tok"},
                  {"files", {{"/f/a.json", "{}"}}},
                  {"env", {{"WENDRIX_MCP_TOKEN", "tok"}, {"KEEP", "1"}}},
                  {"session_generation", "g7"}};
  p = plan_json(launch("opencode", false, spec), {"--harden"});
  const auto& h = p["harden"]["spec"];
  EXPECT_EQ(h["files"], Json::object());
  EXPECT_EQ(h["token"], "");
  EXPECT_EQ(h["env"]["KEEP"], "1");
  EXPECT_FALSE(h["env"].contains("WENDRIX_MCP_TOKEN"));
  EXPECT_EQ(Json::parse(h["env"]["OPENCODE_CONFIG_CONTENT"].get<std::string>())["default_agent"], "wendrix-guide");
  const fs::path cwd = h["cwd"].get<std::string>();
  EXPECT_EQ(cwd.filename(), "opencode-g7");
  struct stat st {};
  ASSERT_EQ(::lstat(cwd.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(StructuredProbe, UsageErrors) {
  EXPECT_EQ(test_support::run_program({probe_exe()}).status, 2);
  EXPECT_EQ(test_support::run_program({probe_exe(), "--plan", "/nonexistent.json"}).status, 2);
  test_support::write_file(test_support::sandbox() / "bad.json", R"({"spec":{"argv":"not a list"}})");
  auto r = test_support::run_program({probe_exe(), "--plan", (test_support::sandbox() / "bad.json").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("spec: ")) << r.err;
}
