// The exact writer of generated engine configuration, the section edits,
// the MCP id rule, the browser server's command line and the small lookups.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "support/env.hpp"
#include "webpane.hpp"

namespace {

namespace fs = std::filesystem;
namespace ed = backend::engine_driver;
using ed::J;
using test_support::ScopedEnv;
using test_support::write_file;

J sample() {
  return J::object({{"a", J::num(1)}, {"b", J::array({J::boolean(true), J::null()})}});
}

TEST(EngineConfig, CompactAndIndentedTexts) {
  EXPECT_EQ(ed::dumps_compact(sample()), R"({"a": 1, "b": [true, null]})");
  EXPECT_EQ(ed::dumps_indented(sample()), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}");
  EXPECT_EQ(ed::dumps_indented(J::object({{"e", J::object()}, {"f", J::array()}})), "{\n  \"e\": {},\n  \"f\": []\n}");
  EXPECT_EQ(ed::dumps_compact(J::str("é\x7f\t\"\\\x01 \U0001F600")),
            R"("\u00e9\u007f\t\"\\\u0001 \ud83d\ude00")");
  EXPECT_EQ(ed::py_json_string("a\r\n\b\f"), R"("a\r\n\b\f")");
}

TEST(EngineConfig, ParsedValuesKeepOrderAndNumberTexts) {
  auto j = ed::value_to_j(nlohmann::ordered_json::parse(R"({"z": 12.9, "a": [3, -4, 1e100], "m": {"k": "v"}})"));
  EXPECT_EQ(ed::dumps_compact(j), R"({"z": 12.9, "a": [3, -4, 1e+100], "m": {"k": "v"}})");
}

TEST(EngineConfig, ReadAndEditSections) {
  const fs::path f = test_support::sandbox() / "c.json";
  auto missing = ed::read_existing_obj(f);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  write_file(f, "[]");
  EXPECT_EQ(ed::read_existing_obj(f).error(), "JSON config " + f.string() + " must contain an object");
  write_file(f, "{oops");
  EXPECT_TRUE(ed::read_existing_obj(f).error().starts_with("parse JSON config " + f.string()));

  write_file(f, R"({"mcpServers": {"x": 1, "wendrix": 2, "y": 3}, "list": []})");
  auto obj = ed::read_existing_obj(f);
  ASSERT_TRUE(obj);
  ASSERT_TRUE(ed::set_nested(*obj, "mcpServers", "wendrix", J::str("new")));
  ASSERT_TRUE(ed::set_nested(*obj, "fresh", "k", J::boolean(false)));
  EXPECT_EQ(ed::dumps_compact(J::object(*obj)),
            R"({"mcpServers": {"x": 1, "wendrix": "new", "y": 3}, "list": [], "fresh": {"k": false}})");
  EXPECT_EQ(ed::set_nested(*obj, "list", "k", J::null()).error(), R"(JSON config field "list" must be an object)");
  ed::remove_nested(*obj, "mcpServers", "x");
  ed::remove_nested(*obj, "list", "x");
  ed::remove_nested(*obj, "absent", "x");
  EXPECT_EQ(ed::dumps_compact(J::object(*obj)),
            R"({"mcpServers": {"wendrix": "new", "y": 3}, "list": [], "fresh": {"k": false}})");
}

TEST(EngineConfig, SafeMcpIds) {
  const std::pair<const char*, const char*> cases[] = {{"my server!", "my_server"}, {"a--b", "a--b"}, {"__x__", "x"},
                                                      {"!!!", "server"},          {"", "server"},     {"a!!b", "a_b"},
                                                      {"a_!b", "a__b"},           {"büro", "b_ro"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ed::safe_mcp_id(in), out) << in;
  EXPECT_EQ(ed::mcp_cache_dir(), (test_support::program_root() / ".mcp_cache").string());
}

struct BrowserFixture : ::testing::Test {
  void SetUp() override { fs::create_directories(bin); }
  void TearDown() override {
    webpane::publish_agent_cdp_endpoint(std::nullopt);
    webpane::publish_playwright_browser_channel(std::nullopt);
  }
  fs::path bin = test_support::sandbox() / "bin";
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv appdata{"APPDATA", std::nullopt};
};

TEST_F(BrowserFixture, ServerCommandLines) {
  using Args = std::vector<std::string>;
  const std::string pkg = "@playwright/mcp@0.0.78";
  for (const char* mode : {"off", "Shared", ""}) EXPECT_EQ(ed::browser_mcp_for_mode(mode, "a1"), std::nullopt) << mode;
  EXPECT_EQ(ed::browser_mcp_for_mode("headless", "a1"), (ed::BrowserMcp{"npx", Args{"-y", pkg, "--isolated", "--headless"}}));
  EXPECT_EQ(ed::browser_mcp_for_mode("visible", "a1")->args, (Args{"-y", pkg, "--isolated"}));

  webpane::publish_playwright_browser_channel(" chrome ");
  EXPECT_EQ(ed::browser_mcp_for_mode("shared", "a1")->args,
            (Args{"-y", pkg, "--browser", "chrome", "--isolated", "--headless"}));
  webpane::publish_agent_cdp_endpoint("   ");
  EXPECT_EQ(ed::browser_mcp_for_mode("visible", "a1")->args, (Args{"-y", pkg, "--browser", "chrome", "--isolated"}))
      << "a blank endpoint counts as none";
  webpane::publish_agent_cdp_endpoint(" ws://127.0.0.1:9222/devtools/browser/x ");
  EXPECT_EQ(ed::browser_mcp_for_mode("visible", "a1")->args,
            (Args{"-y", pkg, "--cdp-endpoint", "ws://127.0.0.1:9222/devtools/browser/x"}));
  EXPECT_EQ(ed::browser_mcp_for_mode("shared", "a1")->args,
            (Args{"-y", pkg, "--cdp-endpoint", "ws://127.0.0.1:9222/devtools/browser/x", "--isolated"}));
}

TEST_F(BrowserFixture, NodeWithItsOwnNpxScript) {
  test_support::write_file(bin / "node", "#!/bin/sh\n");
  fs::permissions(bin / "node", fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(ed::browser_mcp_for_mode("headless", "a1")->command, "npx") << "node without npx's script";
  write_file(bin / "node_modules/npm/bin/npx-cli.js", "");
  auto m = ed::browser_mcp_for_mode("headless", "a1");
  EXPECT_EQ(m->command, (bin / "node").string());
  EXPECT_EQ(m->args.front(), (bin / "node_modules/npm/bin/npx-cli.js").string());
  EXPECT_EQ(m->args[1], "-y");
}

TEST(EngineLookups, LocalModelServerAndKimiModels) {
  {
    ScopedEnv lms("LMS_BASE", "");
    EXPECT_EQ(ed::lms_base(), "");
  }
  ScopedEnv lms("LMS_BASE", std::nullopt);
  EXPECT_EQ(ed::lms_base(), "http://127.0.0.1:1234");

  ScopedEnv kh("KIMI_CODE_HOME", (test_support::sandbox() / "kimi").string());
  EXPECT_FALSE(ed::kimi_model_is_configured("kimi-k2"));
  write_file(test_support::sandbox() / "kimi/config.toml",
             "# [models.\"kimi-k2\"]\r\n[other]\r\nmodel = \"[models.kimi-k2]\"\r\n   [models.\"kimi-k2\"]  \r\n"
             "[models.bare-one]\n");
  EXPECT_TRUE(ed::kimi_model_is_configured("kimi-k2"));
  EXPECT_TRUE(ed::kimi_model_is_configured("bare-one"));
  write_file(test_support::sandbox() / "kimi/config.toml", "# [models.\"kimi-k2\"]\nx = \"[models.kimi-k2]\"\n");
  EXPECT_FALSE(ed::kimi_model_is_configured("kimi-k2"));
}

TEST(EngineDispatch, ModelKinds) {
  for (const char* m : {"claude-", "best", "opus[1m]", "sonnet", "anthropic.claude-x", "claude-opus-4"})
    EXPECT_EQ(ed::model_kind(m), "cloud") << m;
  for (const char* m : {"claude", "Opus", "anthropic.claude", " opus", "qwen3"}) EXPECT_EQ(ed::model_kind(m), "local") << m;
}

}  // namespace
