// Codex's MCP server overrides and the text form of their values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engines/codex.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace codex = backend::engines::codex;

TEST(CodexDriver, McpServerOverrides) {
  auto args = codex::codex_mcp_args("my srv", {{"url", "http://x/"}, {"command", "c"}}, true, "prompt");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"-c", "mcp_servers.my_srv.url=\"http://x/\"", "-c",
                                             "mcp_servers.my_srv.enabled=true", "-c", "mcp_servers.my_srv.required=true",
                                             "-c", "mcp_servers.my_srv.default_tools_approval_mode=\"prompt\""}));
  args = codex::codex_mcp_args(
      "s", {{"command", "npx"}, {"args", Json::array({"-y", 3, true})}, {"env", {{"A_1", nullptr}, {"a-b", "x"}, {"1a", "y"}}}},
      false, "approve");
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)[3], R"(mcp_servers.s.args=["-y", "3", "True"])");
  EXPECT_EQ((*args)[5], R"(mcp_servers.s.env.A_1="None")");
  EXPECT_EQ((*args)[7], "mcp_servers.s.enabled=true");

  const std::pair<Json, std::string> timeouts[] = {{Json("30"), "30"}, {Json(12.9), "12"}, {Json("-5"), "-5"}, {Json(true), "1"}};
  for (const auto& [v, out] : timeouts) {
    auto a = codex::codex_mcp_args("s", {{"url", "u"}, {"startup_timeout_sec", v}}, false, "prompt");
    ASSERT_TRUE(a) << v.dump();
    EXPECT_EQ((*a)[7], "mcp_servers.s.startup_timeout_sec=" + out) << v.dump();
  }
  for (const Json v : {Json(0), Json(""), Json(false)})
    EXPECT_EQ(codex::codex_mcp_args("s", {{"url", "u"}, {"startup_timeout_sec", v}}, false, "p")->size(), 8u) << v.dump();
  EXPECT_EQ(codex::codex_mcp_args("s", {{"url", "u"}, {"startup_timeout_sec", "30s"}}, false, "p").error(),
            "invalid MCP startup timeout: \"30s\"");
  EXPECT_EQ(codex::codex_mcp_args("s", {{"args", Json::array()}}, false, "p").error(),
            "MCP server \"s\" has neither a URL nor a command");
  EXPECT_EQ(codex::codex_mcp_args("s", Json::array(), false, "p").error(), "MCP server \"s\" definition must be an object");
  EXPECT_EQ(codex::python_str(Json::parse("12.5")), "12.5");
}

}  // namespace
