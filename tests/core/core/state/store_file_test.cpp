#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::Json;
using core::store::RawState;
using core::store::Store;
using test_support::read_file;
using test_support::write_file;

std::string fixture(const std::string& name) {
  return read_file(test_support::source_dir() / "tests/fixtures/store" / name);
}

fs::path state_file() { return test_support::program_root() / "state.json"; }

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(StateFile, GoldenRoundTripReproducesTheFileByteForByte) {
  const std::string text = fixture("roundtrip.json");
  write_file(state_file(), text);
  Store store = Store::load_from(state_file());
  EXPECT_EQ(store.write_path, test_support::program_root() / Store::ALTERNATE_SAVE_NAME);
  ASSERT_TRUE(store.write_to_disk());
  EXPECT_EQ(read_file(store.write_path), text);
  // The loaded file is never the target of a freshly loaded store.
  EXPECT_EQ(read_file(state_file()), text);
  EXPECT_EQ(mode_of(store.write_path), 0600u);
  EXPECT_FALSE(fs::exists(core::store::sibling_with_suffix(store.write_path, ".tmp")));
  EXPECT_EQ(store.writes(), 1u);
}

TEST(StateFile, MigrationFixtureGivesTheExpectedRecords) {
  RawState s = core::store::build_raw_state(fixture("migrate_in.json"));
  EXPECT_EQ(s.to_compact(), fixture("migrate_out.json"));
}

TEST(StateFile, FalsyUe5LeavesTheWorkspaceAloneApartFromCategory) {
  for (const char* ue5 : {"0", "\"\"", "false", "null", "[]"}) {
    std::string text = std::string(R"({"workspaces":{"w":{"ue5":)") + ue5 + R"(,"engine":"5.4"}}})";
    RawState s = core::store::build_raw_state(text);
    EXPECT_EQ(s.workspaces["w"].dump(), std::string(R"({"ue5":)") + ue5 + R"(,"engine":"5.4","category":"General"})")
        << ue5;
  }
}

TEST(StateFile, AgentSpeedFollowsTheMigratedWorkspaceEngine) {
  RawState s = core::store::build_raw_state(
      R"({"workspaces":{"u":{"ue5":true,"engine":"5.4"},"c":{"engine":"codex"}},)"
      R"("agents":{"a":{"workspace_id":"u"},"b":{"workspace_id":"c"},"n":{"workspace_id":"none"}}})");
  EXPECT_EQ(s.agents["a"]["speed"], "standard");
  EXPECT_EQ(s.agents["b"]["speed"], "fast");
  EXPECT_EQ(s.agents["n"]["speed"], "standard");
}

TEST(StateFile, PermissionModeMigrationTable) {
  struct Case {
    const char* engine;
    const char* stored;
    const char* expected;
  } cases[] = {{"grok", "yolo", "always-approve"}, {"grok", "default", "ask"}, {"grok", "sandbox", "ask"},
               {"kimi-code", "default", "manual"}, {"opencode", "build", "ask"},  {"codex", "yolo", "yolo"},
               {"grok", "ask", "ask"}};
  for (const auto& c : cases) {
    Json rec = {{"permission_mode", c.stored}};
    core::store::migrate_permission_mode(rec, std::string(c.engine));
    EXPECT_EQ(rec["permission_mode"], c.expected) << c.engine << " " << c.stored;
  }
  Json rec = {{"permission_mode", "yolo"}};
  core::store::migrate_permission_mode(rec, std::nullopt);
  EXPECT_EQ(rec["permission_mode"], "yolo");
}

TEST(StateFile, TopLevelExtrasAreDroppedAndMissingMapsLoadEmpty) {
  RawState s = core::store::build_raw_state(R"({"zzz":1,"agents":{}})");
  EXPECT_EQ(s.to_compact(), R"({"workspaces":{},"agents":{},"goals":{},"schedules":{},"companion":{}})");
  EXPECT_EQ(core::store::build_raw_state(std::nullopt).entry_count(), 0u);
}

TEST(StateFile, MissingFileIsAnEmptyStateWithoutSideEffects) {
  RawState s = core::store::recover_state(state_file());
  EXPECT_EQ(s.entry_count(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(test_support::program_root()), fs::directory_iterator()), 0);
}

struct LadderCase {
  const char* name;
  std::string content;
  bool with_backup;
};

TEST(StateFile, RecoveryLadderSetsDamagedFilesAsideAndUsesTheBackup) {
  const std::string backup = R"({"workspaces":{"w":{"id":"w","category":"B"}}})";
  const LadderCase cases[] = {
      {"empty file", "", false},
      {"truncated", R"({"workspaces":{"w":{"id":)", true},
      {"array", "[1,2,3]", true},
      {"number", "42", false},
      {"map of wrong type", R"({"agents":[{"id":"a"}]})", true},
      {"invalid utf-8", std::string("{\"workspaces\":{\"w\":{\"name\":\"\xff\xfe\"}}}"), true},
      // Well-formed but nested past the bound: copying it would run out of stack.
      {"nested 100000 deep",
       R"({"workspaces":{"w":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(test_support::program_root());
    fs::create_directories(test_support::program_root());
    write_file(state_file(), c.content);
    if (c.with_backup) write_file(core::store::sibling_with_suffix(state_file(), ".bak"), backup);

    testing::internal::CaptureStderr();
    RawState s = core::store::recover_state(state_file());
    std::string err = testing::internal::GetCapturedStderr();

    // The damaged file is kept byte for byte, never overwritten.
    auto aside = core::store::sibling_with_suffix(state_file(), ".corrupt");
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(read_file(aside), c.content);
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_NE(err.find("core store: corrupt state file " + state_file().string() + " preserved as " + aside.string()),
              std::string::npos);
    if (c.with_backup) {
      EXPECT_EQ(s.workspaces["w"]["category"], "B");
      EXPECT_NE(err.find("primary state corrupt; recovered from backup"), std::string::npos);
      EXPECT_EQ(read_file(core::store::sibling_with_suffix(state_file(), ".bak")), backup);
    } else {
      EXPECT_EQ(s.entry_count(), 0u);
      EXPECT_NE(err.find("primary state corrupt and no usable backup at"), std::string::npos);
    }
  }
}

TEST(StateFile, CorruptNamesAreNumberedAfterTheTakenOnes) {
  write_file(state_file(), "{oops");
  write_file(core::store::sibling_with_suffix(state_file(), ".corrupt"), "old");
  write_file(core::store::sibling_with_suffix(state_file(), ".corrupt.1"), "older");
  write_file(core::store::sibling_with_suffix(state_file(), ".bak"), "also broken");
  testing::internal::CaptureStderr();
  RawState s = core::store::recover_state(state_file());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.entry_count(), 0u);
  EXPECT_EQ(read_file(core::store::sibling_with_suffix(state_file(), ".corrupt.2")), "{oops");
  EXPECT_EQ(read_file(core::store::sibling_with_suffix(state_file(), ".corrupt")), "old");
  // A backup that does not parse is left where it is.
  EXPECT_EQ(read_file(core::store::sibling_with_suffix(state_file(), ".bak")), "also broken");
}

TEST(StateFile, BackupIsRefreshedOnlyFromAParseableFileWithEntries) {
  const auto bak = core::store::sibling_with_suffix(state_file(), ".bak");
  const std::string text = fixture("roundtrip.json");
  write_file(state_file(), text);
  Store store = Store::load_from(state_file());
  store.refresh_backup();
  EXPECT_EQ(read_file(bak), text);
  EXPECT_EQ(mode_of(bak), 0600u);

  write_file(state_file(), R"({"workspaces":{},"agents":{},"goals":{},"schedules":{},"companion":{}})");
  store.refresh_backup();
  EXPECT_EQ(read_file(bak), text);

  write_file(state_file(), "not json");
  store.refresh_backup();
  EXPECT_EQ(read_file(bak), text);

  // Companion settings count as entries.
  write_file(state_file(), R"({"companion":{"enabled":true}})");
  store.refresh_backup();
  EXPECT_EQ(read_file(bak), R"({"companion":{"enabled":true}})");
}

TEST(StateFile, TokenIndexFromAgents) {
  Json agents = Json::parse(R"({"k1":{"id":"a1","mcp_token":"t"},"k2":{"id":"a2","mcp_token":"t"},)"
                            R"("k3":{"mcp_token":"u"},"k4":{"id":"a4","mcp_token":""},"k5":"x","k6":{"id":7,"mcp_token":"v"}})");
  auto idx = core::store::rebuild_tokens(agents);
  EXPECT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx["t"], "a2");
  EXPECT_EQ(idx["u"], "k3");
  EXPECT_EQ(idx["v"], "k6");
}

TEST(StateFile, SiblingNamesAndStorePaths) {
  EXPECT_EQ(core::store::sibling_with_suffix("/a/b/state.json", ".bak"), fs::path("/a/b/state.json.bak"));
  EXPECT_EQ(core::store::sibling_with_suffix("state.json", ".corrupt.3"), fs::path("state.json.corrupt.3"));
  ::setenv("CLAUDE_CONFIG_DIR", "/cfg/claude", 1);
  Store s = Store::load_from(state_file());
  ::unsetenv("CLAUDE_CONFIG_DIR");
  EXPECT_EQ(s.keys_path, test_support::program_root() / ".keys.json");
  EXPECT_EQ(s.mcp_cache_path, test_support::program_root() / ".mcp_cache");
  EXPECT_EQ(s.claude_projects_dir, fs::path("/cfg/claude/projects"));
  EXPECT_TRUE(s.core_url.empty());
  EXPECT_FALSE(s.port.has_value());
  EXPECT_EQ(s.feed_len(), 0u);
  EXPECT_FALSE(s.dirty());
}

TEST(StateFile, TokensResolveByConstantTimeLookup) {
  write_file(state_file(), R"({"agents":{"a":{"id":"a","mcp_token":"0123456789abcdef0123456789abcdef"}}})");
  Store s = Store::load_from(state_file());
  EXPECT_EQ(s.agent_for_token("0123456789abcdef0123456789abcdef"), "a");
  EXPECT_FALSE(s.agent_for_token("0123456789abcdef0123456789abcdee"));
  EXPECT_FALSE(s.agent_for_token(""));
  s.register_token("ffffffffffffffffffffffffffffffff", "b");
  EXPECT_EQ(s.tokens().size(), 2u);
  EXPECT_EQ(s.agent_for_token("ffffffffffffffffffffffffffffffff"), "b");
}

}  // namespace
