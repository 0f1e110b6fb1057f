#include <cstdlib>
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

}  // namespace
