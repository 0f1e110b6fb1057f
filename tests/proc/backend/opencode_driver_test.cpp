// OpenCode's launch record: the inline configuration, the tasks bridge, the
// auto-approve plug-in switch and its preference.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "backend/engines/opencode.hpp"
#include "model/agent.hpp"
#include "storage.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace opencode = backend::engines::opencode;
using Json = nlohmann::ordered_json;
using backend::engine_driver::LaunchSpec;

constexpr const char* TEAM = "http://127.0.0.1:9/team/mcp";

std::string env_of(const LaunchSpec& l, const std::string& k) {
  for (const auto& [n, v] : l.env)
    if (n == k) return v;
  return "<unset>";
}

Json config_of(const LaunchSpec& l) { return Json::parse(env_of(l, "OPENCODE_CONFIG_CONTENT")); }

struct YoloSwitch {
  explicit YoloSwitch(bool on) { opencode::YOLO_ENABLED.store(on); }
  ~YoloSwitch() { opencode::YOLO_ENABLED.store(false); }
};

struct Context {
  explicit Context(backend::engines::claude::LaunchContext c) { backend::engines::claude::set_launch_context(std::move(c)); }
  ~Context() { backend::engines::claude::set_launch_context({}); }
};

LaunchSpec build(const model::Agent& a, bool native = true, const std::string& preamble = "brief") {
  return opencode::build_for_pane({"opencode"}, a, test_support::sandbox(), "secret-tok", preamble, TEAM, native);
}

TEST(OpenCodeDriver, ConfigurationCarriesNoTokenAndPermissionFlags) {
  model::Agent a;
  a.id = "a1";
  a.model = "prov/m";
  const std::pair<std::string, std::vector<std::string>> modes[] = {
      {"yolo", {}}, {"ask", {}}, {"plan", {"--agent", "plan"}}, {"auto", {"--auto"}}};
  for (const auto& [mode, tail] : modes) {
    a.permission_mode = mode;
    auto l = build(a);
    std::vector<std::string> want = {"opencode", test_support::sandbox().string(), "--model", "prov/m"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(l.argv, want) << mode;
    EXPECT_EQ(l.env.front(), (std::pair<std::string, std::string>{"WENDRIX_MCP_TOKEN", "secret-tok"}));
    const std::string text = env_of(l, "OPENCODE_CONFIG_CONTENT");
    EXPECT_EQ(text.find("secret-tok"), std::string::npos);
    Json c = Json::parse(text);
    EXPECT_EQ(c["mcp"]["wendrix"],
              Json::parse(R"({"type":"remote","url":"http://127.0.0.1:9/team/mcp","enabled":true,"oauth":false,)"
                          R"("headers":{"Authorization":"Bearer {env:WENDRIX_MCP_TOKEN}"}})"));
    EXPECT_EQ(c.contains("permission"), mode == "ask") << mode;
    if (mode == "ask") EXPECT_EQ(c["permission"], Json::parse(R"({"*":"ask"})"));
    EXPECT_FALSE(c.contains("plugin"));
    EXPECT_TRUE(l.files.empty());
  }
  // An address that still carries the agent query is cut before it.
  auto l = opencode::build_for_pane({"opencode"}, a, test_support::sandbox(), "t", "", std::string(TEAM) + "?agent=t", true);
  EXPECT_EQ(config_of(l)["mcp"]["wendrix"]["url"], TEAM);
}

TEST(OpenCodeDriver, ProvidersFromTokenPlanAndVariants) {
  Context ctx({.opencode_variant_options = [](const std::string& m, const std::string& e) -> std::optional<Json> {
    if (m == "prov/big" && e == "high") return Json{{"reasoningEffort", "high"}, {"n", 2}};
    return std::nullopt;
  }});
  model::Agent a;
  a.id = "a1";
  a.model = "bailian-token-plan/qwen3.8-max-preview";
  Json p = config_of(build(a))["provider"]["bailian-token-plan"];
  EXPECT_EQ(p["npm"], "@ai-sdk/anthropic");
  EXPECT_EQ(p["options"]["apiKey"], "{env:DASHSCOPE_API_KEY}");
  EXPECT_EQ(p["models"], Json::parse(R"({"qwen3.8-max-preview":{"name":"Qwen3.8 Max Preview"}})"));

  a.model = "prov/big";
  a.effort = "high";
  EXPECT_EQ(config_of(build(a))["provider"],
            Json::parse(R"({"prov":{"models":{"big":{"options":{"reasoningEffort":"high","n":2}}}}})"));
  a.effort = "low";
  EXPECT_FALSE(config_of(build(a)).contains("provider"));
  a.effort = "";
  EXPECT_FALSE(config_of(build(a)).contains("provider"));
}

TEST(OpenCodeDriver, TasksBridgeNeedsTheParagraphAndAHome) {
  Context ctx({.tasks_clause = "SHOW TASKS"});
  model::Agent a;
  a.id = "a7";
  auto l = build(a, true, "intro SHOW TASKS outro");
  ASSERT_EQ(l.files.size(), 2u);
  EXPECT_EQ(l.files[0].first.filename(), "a7-tasks.md");
  EXPECT_EQ(l.files[0].second, "SHOW TASKS");
  EXPECT_EQ(l.files[1].first, fs::path(std::getenv("HOME")) / ".config/opencode/plugins/wendrix-tasks.js");
  EXPECT_NE(l.files[1].second.find("export const WendrixTasks"), std::string::npos);
  EXPECT_EQ(config_of(l)["instructions"], Json::array({l.files[0].first.string()}));
  EXPECT_EQ(env_of(l, "WENDRIX_TASKS_ENDPOINT"), "http://127.0.0.1:9/team/agent-tasks");

  test_support::ScopedEnv no_home("HOME", "");
  l = build(a, true, "SHOW TASKS");
  EXPECT_EQ(l.files.size(), 1u);
  EXPECT_TRUE(config_of(l).contains("instructions"));
  EXPECT_EQ(env_of(l, "WENDRIX_TASKS_ENDPOINT"), "<unset>");
  EXPECT_FALSE(config_of(build(a, true, "no paragraph")).contains("instructions"));
}

TEST(OpenCodeDriver, AutoApprovePluginOnlyWhenSwitchedOnOutsideTheNativeTerminal) {
  model::Agent a;
  a.id = "a1";
  EXPECT_FALSE(opencode::launch_uses_yolo(build(a, false)));  // off by default
  YoloSwitch on(true);
  auto native = build(a, true);
  EXPECT_FALSE(config_of(native).contains("plugin"));
  EXPECT_FALSE(opencode::launch_uses_yolo(native));

  auto l = build(a, false);
  EXPECT_EQ(config_of(l)["plugin"], Json::array({std::string(opencode::YOLO_PLUGIN)}));
  EXPECT_TRUE(opencode::launch_uses_yolo(l));
  ASSERT_EQ(l.files.size(), 1u);
  EXPECT_EQ(l.files[0].first, test_support::sandbox() / ".yolo.json");
  EXPECT_EQ(l.files[0].second.size(), 22u);
  EXPECT_EQ(Json::parse(l.files[0].second), Json::parse(R"({"enabled":true})"));

  // The user's own state file is never overwritten.
  test_support::write_file(test_support::sandbox() / ".yolo.json", R"({"enabled": false})");
  EXPECT_TRUE(build(a, false).files.empty());

  LaunchSpec bad;
  bad.env = {{"OPENCODE_CONFIG_CONTENT", "{not json"}, {"OPENCODE_CONFIG_CONTENT", config_of(l).dump()}};
  EXPECT_FALSE(opencode::launch_uses_yolo(bad));
}

TEST(OpenCodeDriver, PreferenceRestoresTheSwitchOnlyFromABoolean) {
  YoloSwitch off(false);
  const fs::path pref = test_support::sandbox() / "ui.json";
  storage::set_pref_path(pref);
  const std::pair<std::string, bool> cases[] = {
      {R"({"wendrix.opencode.yolo": true})", true}, {R"({"wendrix.opencode.yolo": "no"})", true},
      {R"({"wendrix.opencode.yolo": false})", false}, {"not json", false}};
  for (const auto& [text, want] : cases) {
    test_support::write_file(pref, text);
    opencode::load_prefs();
    EXPECT_EQ(opencode::YOLO_ENABLED.load(), want) << text;
  }
  storage::set_pref_path(std::nullopt);
}

}  // namespace
