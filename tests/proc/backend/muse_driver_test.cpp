// Duza Rovi's launch record: flags, the per-agent settings with the
// program's MCP servers when a key is available, and the sign-in check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engines/muse.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "plugins.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace muse = backend::engines::muse;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;

constexpr const char* TEAM = "http://127.0.0.1:9/team/mcp?agent=secret-tok";

std::string fixture(const std::string& name) {
  return test_support::read_file(test_support::source_dir() / "tests/fixtures/engines/muse" / name);
}

TEST(MuseDriver, ArgumentsFromTrimmedFields) {
  struct Case {
    std::string model, effort, mode;
    bool trust;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {" m1 ", " medium ", " yolo ", false, {"--model", "m1", "--reasoning-effort", "medium", "--yolo"}},
      {"", "Medium", "", true, {"--reasoning-effort", "high", "--trust-workspace", "--approval-mode", "on-request"}},
      {"  ", "xhigh", "auto", false, {"--reasoning-effort", "xhigh", "--approval-mode", "never"}},
      {"m", "minimal", "untrusted", false, {"--model", "m", "--reasoning-effort", "minimal", "--approval-mode", "untrusted"}},
      {"m", "max", "Yolo", false, {"--model", "m", "--reasoning-effort", "high", "--approval-mode", "on-request"}},
  };
  for (const auto& c : cases) {
    model::Agent a;
    a.id = "m1";
    a.model = c.model;
    a.effort = c.effort;
    a.permission_mode = c.mode;
    auto l = muse::build_with_prefix_in({"muse"}, a, "secret-tok", TEAM, false, std::nullopt, c.trust);
    std::vector<std::string> want{"muse"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(l.argv, want) << c.mode;
    EXPECT_TRUE(l.env.empty());
    EXPECT_TRUE(l.files.empty());
  }
}

TEST(MuseDriver, SettingsMergedIntoTheUsersOwn) {
  model::Agent a;
  a.id = "m1";
  auto l = muse::build_with_prefix_in({"muse"}, a, "secret-tok", TEAM, true, fixture("settings-v3.json"), false);
  const fs::path folder = test_support::program_root() / ".mcp_cache" / "muse-config" / "m1";
  EXPECT_EQ(l.env, (std::vector<std::pair<std::string, std::string>>{{"XDG_CONFIG_HOME", folder.string()}}));
  ASSERT_EQ(l.files.size(), 1u);
  EXPECT_EQ(l.files[0].first, folder / "muse" / "settings.json");
  const std::string& text = l.files[0].second;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"schema_version\": 3,\n"), std::string::npos) << text;
  Json s = Json::parse(text);
  EXPECT_EQ(s["schema_version"], 3);
  std::vector<std::string> keys;
  for (auto it = s["mcp_servers"].begin(); it != s["mcp_servers"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mine", "wendrix", "last"}));
  EXPECT_EQ(s["mcp_servers"]["wendrix"],
            Json::parse(R"({"transport":"streamable_http","url":"http://127.0.0.1:9/team/mcp",)"
                        R"("headers":{"Authorization":"Bearer secret-tok"},"mode":"optional"})"));
  EXPECT_EQ(s["after"], 1);
  EXPECT_EQ(s["theme"], "dark");

  for (const std::optional<std::string>& user :
       {std::optional<std::string>(fixture("settings-array.json")), std::optional<std::string>(fixture("settings-not-json.json")),
        std::optional<std::string>()}) {
    auto m = muse::build_with_prefix_in({"muse"}, a, "t", TEAM, true, user, false);
    Json j = Json::parse(m.files[0].second);
    std::vector<std::string> top;
    for (auto it = j.begin(); it != j.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"schema_version", "mcp_servers"}));
    EXPECT_EQ(j["schema_version"], 1);
  }
}

TEST(MuseDriver, PluginServerShapes) {
  plugins::set_mcp_servers_source([] {
    return plugins::McpServerList{
        {"both", {.command = "c", .args = {"-x"}, .env = {{"K", "v"}}, .url = "https://both"}},
        {"remote", {.url = "https://r", .bearer_env = "PLUG_TOKEN"}},
        {"unset", {.url = "https://u", .bearer_env = "PLUG_UNSET"}},
        {"nothing", {}},
    };
  });
  ScopedEnv set("PLUG_TOKEN", " pt ");
  ScopedEnv unset("PLUG_UNSET", "  ");
  model::Agent a;
  a.id = "m1";
  auto l = muse::build_with_prefix_in({"muse"}, a, "t", TEAM, true, std::nullopt, false);
  plugins::set_mcp_servers_source({});
  Json s = Json::parse(l.files[0].second)["mcp_servers"];
  EXPECT_EQ(s["both"], Json::parse(R"({"transport":"stdio","command":"c","args":["-x"],"mode":"optional","env":{"K":"v"}})"));
  EXPECT_EQ(s["remote"], Json::parse(R"({"transport":"streamable_http","url":"https://r","mode":"optional",)"
                                     R"("headers":{"Authorization":"Bearer pt"}})"));
  EXPECT_EQ(s["unset"], Json::parse(R"({"transport":"streamable_http","url":"https://u","mode":"optional"})"));
  EXPECT_FALSE(s.contains("nothing"));
}

TEST(MuseDriver, LocalEntryShape) {
  EXPECT_EQ(backend::engine_driver::dumps_compact(muse::stdio_entry("npx", {"-y", "x"}, {})),
            R"({"transport": "stdio", "command": "npx", "args": ["-y", "x"], "mode": "optional"})");
  EXPECT_EQ(backend::engine_driver::dumps_compact(muse::stdio_entry("c", {}, {{"B", "2"}, {"A", "1"}})),
            R"({"transport": "stdio", "command": "c", "args": [], "mode": "optional", "env": {"A": "1", "B": "2"}})");
}

TEST(MuseDriver, KeyFromTheEnvironmentOrTheKeyStore) {
  model::Agent a;
  a.id = "m1";
  const model::Workspace ws;
  auto build = [&] { return muse::build_with_prefix({"muse"}, a, ws, "/work/here", "tok", "PREAMBLE", TEAM); };
  {
    ScopedEnv none("META_API_KEY", "   ");
    auto l = build();
    EXPECT_TRUE(l.env.empty());
    EXPECT_TRUE(l.files.empty());
    for (const auto& x : l.argv) EXPECT_TRUE(x.find("PREAMBLE") == std::string::npos && x.find("/work/here") == std::string::npos);
  }
  {
    ScopedEnv key("META_API_KEY", "k");
    EXPECT_EQ(build().files.size(), 1u);
  }
  ScopedEnv none("META_API_KEY", std::nullopt);
  test_support::write_file(test_support::program_root() / ".keys.json", R"({"muse":"k"})");
  // The user's own settings are read from XDG_CONFIG_HOME/muse.
  test_support::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "muse" / "settings.json", R"({"mine": true})");
  auto l = build();
  ASSERT_EQ(l.files.size(), 1u);
  EXPECT_EQ(Json::parse(l.files[0].second)["mine"], true);
}

TEST(MuseDriver, SignedInOnlyWithAMetaProviderObject) {
  const fs::path root = fs::path(std::getenv("XDG_CONFIG_HOME")) / "muse";
  EXPECT_EQ(muse::user_config_root(), root);
  EXPECT_FALSE(muse::signed_in());  // no file
  const std::pair<std::string, bool> cases[] = {{"auth-signed-in.json", true},
                                                {"auth-meta-string.json", false},
                                                {"auth-no-meta.json", false},
                                                {"auth-not-json.json", false}};
  for (const auto& [name, want] : cases) {
    test_support::write_file(root / "auth.json", fixture(name));
    EXPECT_EQ(muse::signed_in(), want) << name;
  }
  {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(muse::user_config_root(), fs::path(std::getenv("HOME")) / ".config" / "muse");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(muse::user_config_root(), std::nullopt);
    EXPECT_FALSE(muse::signed_in());
  }
}

}  // namespace
