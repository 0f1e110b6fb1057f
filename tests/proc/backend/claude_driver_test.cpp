// Claude Code's launch record for the driver's edge cases, and the MCP
// definition status against loopback peers.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "model/agent.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"

namespace {

namespace fs = std::filesystem;
namespace claude = backend::engines::claude;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;

std::string env_of(const backend::engine_driver::LaunchSpec& l, const std::string& k) {
  for (const auto& [n, v] : l.env)
    if (n == k) return v;
  return "<unset>";
}

backend::engine_driver::LaunchSpec build(const model::Agent& a, const std::string& preamble = "brief") {
  return claude::build_with_prefix({"claude"}, a, test_support::sandbox(), "tok", preamble,
                                   "http://127.0.0.1:9/team/mcp", nullptr, std::nullopt);
}

std::string arg_after(const std::vector<std::string>& argv, const std::string& flag) {
  auto it = std::find(argv.begin(), argv.end(), flag);
  return it == argv.end() || it + 1 == argv.end() ? "<none>" : *(it + 1);
}

TEST(ClaudeDriver, PermissionModesEffortAndEnvironment) {
  ScopedEnv path("PATH", (test_support::sandbox() / "nothing").string());
  model::Agent a;
  a.id = "a1";
  a.model = "opus";
  a.effort = "max";
  const std::pair<const char*, const char*> modes[] = {{"manual", "default"}, {"Plan", "default"}, {"", "default"},
                                                      {"plan", "plan"},       {"dontAsk", "dontAsk"}};
  for (const auto& [in, out] : modes) {
    a.permission_mode = in;
    EXPECT_EQ(arg_after(build(a).argv, "--permission-mode"), out) << in;
  }
  auto l = build(a);
  EXPECT_EQ(arg_after(l.argv, "--effort"), "max");
  EXPECT_EQ(l.env.size(), 6u) << "five of the driver's own plus the token";
  EXPECT_EQ(env_of(l, "WENDRIX_PROMPT_ENDPOINT"), "http://127.0.0.1:9/team/agent-prompt");
  EXPECT_EQ(env_of(l, "WENDRIX_TASKS_ENDPOINT"), "<unset>");
  a.model = "qwen3";
  a.effort = "xhigh";
  l = build(a);
  EXPECT_EQ(arg_after(l.argv, "--effort"), "<none>") << "a local model gets no effort argument";
  EXPECT_EQ(env_of(l, "ANTHROPIC_BASE_URL"), "http://127.0.0.1:1234");
  EXPECT_EQ(env_of(l, "MAX_THINKING_TOKENS"), "24000");

  a.browser_mode = "headless";
  const std::pair<std::optional<std::string>, const char*> timeouts[] = {
      {"300000", "300000"}, {"90000", "120000"}, {"abc", "120000"}, {"-5", "120000"}, {std::nullopt, "120000"},
      {"+150000", "150000"}};
  for (const auto& [v, out] : timeouts) {
    ScopedEnv t("MCP_TIMEOUT", v);
    EXPECT_EQ(env_of(build(a), "MCP_TIMEOUT"), out) << v.value_or("unset");
  }
}

TEST(ClaudeDriver, UnrealServerThroughTheProxyNeedsAWellFormedCredential) {
  test_support::HttpRecorder editor(200, "application/json", R"({"jsonrpc":"2.0"})");
  Json ws = {{"ue5", true},
             {"mcp", {{"name", "unreal"}, {"flavor", "native"}, {"def", {{"url", editor.url("/mcp")}}}}},
             {"ue_mcp_settings", {{"proxy_port", 4100}}}};
  model::Agent a;
  a.id = "a1";
  a.permission_mode = "bypassPermissions";
  const std::string good = "wxmcp_" + std::string(64, 'a');
  auto with = [&](const std::optional<std::string>& cred) {
    return claude::build_with_prefix({"claude"}, a, test_support::sandbox(), "tok", "", "http://127.0.0.1:9/team/mcp",
                                     &ws, cred);
  };
  auto l = with(good);
  EXPECT_NE(l.files[0].second.find(R"("unreal": {"url": "http://127.0.0.1:4100/ue/mcp/a1", "headers": {"x-wendrix-mcp-credential": "${WENDRIX_UE_MCP_CREDENTIAL}"}})"),
            std::string::npos)
      << l.files[0].second;
  EXPECT_EQ(env_of(l, "WENDRIX_UE_MCP_CREDENTIAL"), good);
  EXPECT_NE(std::find(l.argv.begin(), l.argv.end(), "mcp__unreal__*"), l.argv.end());
  for (const std::string bad : {"wxmcp_" + std::string(64, 'A'), "wxmcp_" + std::string(63, 'a')}) {
    auto b = with(bad);
    EXPECT_EQ(b.files[0].second.find("unreal"), std::string::npos);
    EXPECT_EQ(env_of(b, "WENDRIX_UE_MCP_CREDENTIAL"), "<unset>");
  }
  for (const Json port : {Json(80), Json(70000), Json(-1), Json("8080")}) {
    ws["ue_mcp_settings"]["proxy_port"] = port;
    EXPECT_FALSE(claude::available_workspace_ue_mcp(&ws, "a1")) << port.dump();
  }
  ws["ue_mcp_settings"]["proxy_port"] = 65535;
  EXPECT_TRUE(claude::available_workspace_ue_mcp(&ws, "a1"));
  EXPECT_FALSE(claude::available_workspace_ue_mcp(&ws, "a.1"));
}

TEST(ClaudeDriver, StatusLineConditions) {
  const fs::path shim = test_support::sandbox() / "bin/wx";
  test_support::write_file(shim, "");
  claude::LaunchContext ctx;
  ctx.shim_executable = [&] { return std::optional(shim); };
  ctx.status_line_allowed = [] { return true; };
  claude::set_launch_context(ctx);
  model::Agent a;
  a.id = "a1";
  auto status = [&] { return Json::parse(build(a).files[1].second).value("statusLine", Json()); };
  EXPECT_EQ(status(), Json({{"type", "command"}, {"command", shim.string() + " statusline"}, {"refreshInterval", 60}}));
  const fs::path local = test_support::sandbox() / ".claude/settings.local.json";
  test_support::write_file(local, R"({"statusLine": null})");
  EXPECT_FALSE(status().is_null());
  test_support::write_file(local, R"({"statusLine": {"type": "command"}})");
  EXPECT_TRUE(status().is_null());
  test_support::write_file(local, "{oops");
  EXPECT_TRUE(status().is_null());
  fs::remove(local);
  const fs::path spaced = test_support::sandbox() / "my bin/wx";
  ctx.shim_executable = [&] { return std::optional(spaced); };
  claude::set_launch_context(ctx);
  EXPECT_EQ(status()["command"], "wx statusline");
  claude::set_launch_context({});
  EXPECT_TRUE(status().is_null());
}

TEST(McpStatus, Classifications) {
  using claude::mcp_definition_status;
  EXPECT_EQ(mcp_definition_status({{"command", "  "}}), std::pair(false, std::string("MCP definition has neither a URL nor a command")));
  EXPECT_EQ(mcp_definition_status({{"command", "/bin/sh"}, {"url", "http://10.0.0.1/"}}),
            std::pair(true, std::string("stdio command available")));
  EXPECT_EQ(mcp_definition_status({{"url", "http://mcp.example.test/x"}}),
            std::pair(true, std::string("remote MCP endpoint configured; not probed locally")));
  EXPECT_FALSE(mcp_definition_status({{"url", "::not a url"}}).first);

  struct Case {
    int status;
    const char* ct;
    const char* body;
    bool ok;
    std::string message;
  } cases[] = {
      {200, "text/event-stream", "", true, "MCP initialize route available"},
      {200, "", R"({"jsonrpc":"2.0"})", true, "MCP initialize route available"},
      {200, "text/html", "<html>", false, " returned a web page, not an MCP response"},
      {401, "", "", false, "MCP endpoint requires authentication (HTTP 401)"},
      {404, "", "", false, "HTTP 404 at "},
      {406, "", "", true, "MCP route available (probe returned HTTP 406)"},
      {405, "", "", false, "unexpected HTTP 405 from configured MCP route"},
      {502, "", "", false, "MCP endpoint returned HTTP 502"},
  };
  for (const auto& c : cases) {
    test_support::HttpRecorder peer(c.status, c.ct, c.body);
    auto [ok, message] = mcp_definition_status({{"url", peer.url("/mcp")}});
    EXPECT_EQ(ok, c.ok) << c.status << " " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json, text/event-stream");
  }

  // A peer process that accepts the connection and never answers, then is stopped.
  test_support::HttpPeerProcess peer(0);
  const std::string silent = "http://localhost:" + std::to_string(peer.port()) + "/mcp";
  EXPECT_EQ(mcp_definition_status({{"url", silent}}), std::pair(true, std::string("MCP endpoint accepted the connection")));
  peer.stop();
  EXPECT_EQ(mcp_definition_status({{"url", silent + "?x"}}),
            std::pair(false, "no MCP server is listening at " + silent + "?x"));
}

TEST(McpStatus, ProbesADefinitionOnceWithinItsCacheWindow) {
  test_support::HttpRecorder peer(200, "text/event-stream", "");
  const nlohmann::ordered_json def = {{"url", peer.url("/mcp")}};
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto clock = [&] { return t; };
  const auto first = claude::mcp_definition_status(def, clock);
  EXPECT_EQ(first, std::pair(true, std::string("MCP initialize route available")));
  t += std::chrono::milliseconds(4999);
  EXPECT_EQ(claude::mcp_definition_status(def, clock), first);
  EXPECT_EQ(peer.requests().size(), 1u) << "answered from the cache within the window";
  t += std::chrono::milliseconds(1);
  EXPECT_EQ(claude::mcp_definition_status(def, clock), first);
  EXPECT_EQ(peer.requests().size(), 2u) << "probed again once the window has passed";
}

}  // namespace
