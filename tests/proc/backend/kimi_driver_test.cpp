// Kimi Code's launch record: flags, model map, effort fall-backs, local
// model variables, the merged mcp.json and the tasks agent file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "backend/engines/kimi.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "plugins.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace kimi = backend::engines::kimi;
using Json = nlohmann::ordered_json;
using backend::engine_driver::LaunchSpec;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* TEAM = "http://127.0.0.1:9/team/mcp?agent=secret-tok";

struct Context {
  explicit Context(backend::engines::claude::LaunchContext c) { backend::engines::claude::set_launch_context(std::move(c)); }
  ~Context() { backend::engines::claude::set_launch_context({}); }
};

tl::expected<LaunchSpec, std::string> build(const model::Agent& a, bool native = true, const std::string& preamble = "brief") {
  const model::Workspace ws;
  return kimi::build_with_prefix({"kimi"}, a, ws, test_support::sandbox(), "secret-tok", preamble, TEAM, native);
}

std::string env_of(const LaunchSpec& l, const std::string& k) {
  for (const auto& [n, v] : l.env)
    if (n == k) return v;
  return "<unset>";
}

TEST(KimiDriver, PermissionFlagsByPresentation) {
  struct Case {
    std::string mode;
    bool native;
    std::vector<std::string> flag;
  };
  const Case cases[] = {{"plan", true, {"--plan"}},  {"yolo", false, {"--yolo"}}, {"auto", true, {"--yolo"}},
                        {"auto", false, {"--auto"}}, {"Auto", true, {}},          {"", true, {}}};
  for (const auto& c : cases) {
    model::Agent a;
    a.id = "k1";
    a.permission_mode = c.mode;
    auto l = build(a, c.native);
    ASSERT_TRUE(l) << l.error();
    std::vector<std::string> want{"kimi"};
    want.insert(want.end(), c.flag.begin(), c.flag.end());
    want.insert(want.end(), {"--model", "kimi-code/kimi-for-coding"});
    EXPECT_EQ(l->argv, want) << c.mode << c.native;
  }
}

TEST(KimiDriver, ModelMapAndLocalModels) {
  const std::pair<std::string, std::string> managed[] = {{"", "kimi-code/kimi-for-coding"},
                                                         {"kimi-k3", "kimi-code/k3"},
                                                         {"kimi-k2.7-code", "kimi-code/kimi-for-coding"},
                                                         {"kimi-for-coding", "kimi-code/kimi-for-coding"},
                                                         {"kimi-k2.7-code-highspeed", "kimi-code/kimi-for-coding-highspeed"},
                                                         {"kimi-code/k3", "kimi-code/k3"}};
  for (const auto& [in, out] : managed) {
    model::Agent a;
    a.model = in;
    auto l = build(a);
    EXPECT_EQ(l->argv, (std::vector<std::string>{"kimi", "--model", out})) << in;
    EXPECT_EQ(env_of(*l, "KIMI_MODEL_NAME"), "<unset>");
  }
  model::Agent a;
  a.model = "qwen/local-7b";
  auto l = build(a);
  EXPECT_EQ(l->argv, std::vector<std::string>{"kimi"});
  EXPECT_EQ(l->env, (Env{{"WENDRIX_MCP_TOKEN", "secret-tok"},
                         {"PI_HARDWARE_CURSOR", "1"},
                         {"ConEmuANSI", "ON"},
                         {"KIMI_MODEL_NAME", "qwen/local-7b"},
                         {"KIMI_MODEL_PROVIDER_TYPE", "openai"},
                         {"KIMI_MODEL_BASE_URL", "http://127.0.0.1:1234/v1"},
                         {"KIMI_MODEL_API_KEY", std::string(kimi::LOCAL_MODEL_API_KEY)},
                         {"KIMI_MODEL_THINKING_EFFORT", "high"}}));
  // A model Kimi's own configuration defines goes by name.
  const fs::path kh = test_support::sandbox() / "kimi-home";
  test_support::ScopedEnv home("KIMI_CODE_HOME", kh.string());
  test_support::write_file(kh / "config.toml", "[models.\"qwen/local-7b\"]\nprovider = \"x\"\n");
  EXPECT_EQ(build(a)->argv, (std::vector<std::string>{"kimi", "--model", "qwen/local-7b"}));
}

TEST(KimiDriver, EffortFallBacks) {
  using Levels = std::vector<std::string>;
  const Levels def{"low", "medium", "high", "max"};
  struct Case {
    Levels levels;
    std::optional<std::string> dflt;
    std::string req;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {def, "high", "", "high"},
      {def, "high", " medium ", "medium"},
      {{"low", "high"}, "high", "xhigh", "high"},
      {{"low", "max"}, "low", "ultracode", "max"},
      {{"low", "high"}, "low", "medium", "high"},
      {{"low", "max"}, "max", "medium", "max"},  // no fall-back listed: the default
      {{"low"}, "low", "bogus", "low"},
      {{"max", "low"}, "low", "bogus", "max"},
      {{"a"}, std::nullopt, "", std::nullopt},
      {{"a"}, std::nullopt, "zzz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kimi::resolve_effort(c.levels, c.dflt, c.req), c.want) << c.req;

  // Through the launch: the model's profile, else the default levels.
  Context ctx({.kimi_effort_profile = [](const std::string& m) -> std::optional<std::pair<std::vector<std::string>, std::string>> {
    if (m == "kimi-code/k3") return std::pair(std::vector<std::string>{"low", "high", "max"}, std::string("high"));
    return std::nullopt;
  }});
  model::Agent a;
  a.model = "kimi-k3";
  a.effort = "medium";
  EXPECT_EQ(env_of(*build(a), "KIMI_MODEL_THINKING_EFFORT"), "high");
  a.model = "";
  EXPECT_EQ(env_of(*build(a), "KIMI_MODEL_THINKING_EFFORT"), "medium");
}

TEST(KimiDriver, McpConfigMergedWithoutTheToken) {
  const fs::path config = test_support::sandbox() / ".kimi-code" / "mcp.json";
  test_support::write_file(config, test_support::read_file(test_support::source_dir() / "tests/fixtures/engines/kimi/mcp.json"));
  model::Agent a;
  a.id = "k1";
  auto l = build(a);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->files.size(), 1u);
  EXPECT_EQ(l->files[0].first, config);
  const std::string& text = l->files[0].second;
  EXPECT_EQ(text.find("secret-tok"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  Json j = Json::parse(text);
  EXPECT_EQ(j["theme"], "dark");
  EXPECT_EQ(j["mcpServers"], Json::parse(R"({"mine":{"command":"my-server","args":["--port","1"]},)"
                                         R"("wendrix":{"url":"http://127.0.0.1:9/team/mcp","bearerTokenEnvVar":"WENDRIX_MCP_TOKEN"}})"));

  // Plug-in servers by name, each member only when the server has it.
  plugins::set_mcp_servers_source([] {
    return plugins::McpServerList{{"mine", {.url = "https://m", .bearer_env = "M_TOKEN"}},
                                  {"local", {.command = "node", .env = {{"B", "2"}, {"A", "1"}}}},
                                  {"argv", {.command = "c", .args = {"-y"}}}};
  });
  l = build(a);
  plugins::set_mcp_servers_source({});
  j = Json::parse(l->files[0].second);
  EXPECT_EQ(j["mcpServers"]["mine"], Json::parse(R"({"url":"https://m","bearerTokenEnvVar":"M_TOKEN"})"));
  EXPECT_EQ(j["mcpServers"]["local"], Json::parse(R"({"command":"node","env":{"A":"1","B":"2"}})"));
  EXPECT_EQ(j["mcpServers"]["argv"], Json::parse(R"({"command":"c","args":["-y"]})"));

  // A file that is not an object fails the launch.
  test_support::write_file(config, "[1]");
  EXPECT_FALSE(build(a));
  test_support::write_file(config, R"({"mcpServers": 3})");
  EXPECT_FALSE(build(a));
}

TEST(KimiDriver, TasksAgentFileOnlyWithTheParagraph) {
  Context ctx({.tasks_clause = "SHOW TASKS"});
  model::Agent a;
  a.id = "k1";
  auto l = build(a, true, "intro SHOW TASKS outro");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->files.size(), 2u);
  const fs::path agent_file = test_support::program_root() / ".mcp_cache" / "k1-kimi-tasks-agent.md";
  EXPECT_EQ(l->files[1].first, agent_file);
  EXPECT_EQ(l->files[1].second,
            "---\nname: wendrix-tasks\ndescription: Preserve Wendrix's enabled task display while using the normal Kimi "
            "agent.\n---\n\n${base_prompt}\n\nSHOW TASKS\n");
  EXPECT_EQ(std::vector<std::string>(l->argv.end() - 2, l->argv.end()),
            (std::vector<std::string>{"--agent-file", agent_file.string()}));
  EXPECT_EQ(env_of(*l, "WENDRIX_KIMI_TASK_MCP_INSTRUCTIONS"), "SHOW TASKS");
  // The tasks address keeps the query of the MCP address.
  EXPECT_EQ(env_of(*l, "WENDRIX_TASKS_ENDPOINT"), "http://127.0.0.1:9/team/agent-tasks?agent=secret-tok");

  l = build(a, true, "no paragraph");
  EXPECT_EQ(l->files.size(), 1u);
  EXPECT_EQ(env_of(*l, "WENDRIX_TASKS_ENDPOINT"), "<unset>");
  EXPECT_EQ(env_of(*l, "WENDRIX_KIMI_TASK_MCP_INSTRUCTIONS"), "<unset>");
}

}  // namespace
