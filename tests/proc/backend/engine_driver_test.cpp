#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backend/engine_driver.hpp"
#include "support/env.hpp"

namespace {

using backend::engine_driver::BuiltinEngineId;
using backend::engine_driver::codex_effort;

TEST(EngineDriver, BuiltinIdsAreExact) {
  for (const char* id : {"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity", "muse"}) {
    auto e = BuiltinEngineId::from_id(id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->id(), id);
  }
  for (const char* id : {"Codex", " codex", "claude", "", "custom:x"}) EXPECT_FALSE(BuiltinEngineId::from_id(id)) << id;
}

TEST(EngineDriver, CodexEffortFollowsTheModelCache) {
  ::setenv("CODEX_HOME", (test_support::sandbox() / "codex").c_str(), 1);
  // No cache file: the request, else "medium".
  EXPECT_EQ(codex_effort("gpt-x", "high"), "high");
  EXPECT_EQ(codex_effort("gpt-x", ""), "medium");
  test_support::write_file(test_support::sandbox() / "codex/models_cache.json", R"({"models":[
    {"slug":"a","supported_reasoning_levels":["low",{"effort":"high"},{"reasoning_level":"xhigh"},{"effort":3,"reasoning_level":"max"}],"default_reasoning_level":"low"},
    {"slug":"b","supported_reasoning_levels":[],"default_reasoning_level":"minimal"},
    {"slug":"c","supported_reasoning_levels":["low","medium"],"default_reasoning_level":"ultra"},
    {"slug":"d","supported_reasoning_levels":["xhigh","high"]}]})");
  struct Case {
    const char* model;
    const char* requested;
    const char* expected;
  } cases[] = {{"a", "high", "high"}, {"a", "xhigh", "xhigh"}, {"a", "max", "low"},   {"a", "", "low"},
               {"b", "high", "minimal"}, {"c", "max", "medium"}, {"d", "", "xhigh"}, {"zz", "high", "high"},
               {"zz", "", "medium"}};
  for (const auto& c : cases) EXPECT_EQ(codex_effort(c.model, c.requested), c.expected) << c.model << "/" << c.requested;
  ::unsetenv("CODEX_HOME");
}

TEST(EngineDispatch, PreambleChannelProbeSearchesValuesOnly) {
  namespace ed = backend::engine_driver;
  const std::string marker = "wendrix-preamble-channel-probe-7f3c9a";
  EXPECT_FALSE(ed::probe_preamble_channel(BuiltinEngineId::Antigravity)) << "agy gets model and mode only";
  EXPECT_FALSE(ed::receives_launch_preamble(BuiltinEngineId::Antigravity));

  std::string where;
  std::filesystem::path seen_cwd;
  ed::register_launch_driver(BuiltinEngineId::Grok,
                             [&](const ed::LaunchRequest& r) -> tl::expected<ed::LaunchSpec, std::string> {
                               seen_cwd = r.cwd;
                               ed::LaunchSpec l;
                               l.argv = {"grok"};
                               if (where == "fail") return tl::unexpected(std::string("cannot parse config"));
                               if (where == "argv") l.argv.push_back("--rules=" + r.preamble);
                               if (where == "env") l.env = {{"X", "a" + r.preamble}};
                               if (where == "file") l.files = {{"/f", "[" + r.preamble + "]"}};
                               if (where == "names") {
                                 l.env = {{r.preamble, "x"}};
                                 l.files = {{"/" + r.preamble, "x"}};
                                 l.first_prompt_argv = {r.preamble};
                                 l.first_prompt = r.preamble;
                               }
                               return l;
                             });
  const std::pair<const char*, bool> cases[] = {
      {"argv", true}, {"env", true}, {"file", true}, {"names", false}, {"fail", false}, {"", false}};
  for (const auto& [w, expected] : cases) {
    where = w;
    EXPECT_EQ(ed::probe_preamble_channel(BuiltinEngineId::Grok), expected) << w;
  }
  EXPECT_TRUE(seen_cwd.is_absolute());
  EXPECT_FALSE(std::filesystem::exists(seen_cwd));
  ed::register_launch_driver(BuiltinEngineId::Grok, nullptr);
}

}  // namespace
