#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/team/board.hpp"
#include "core/team/feed.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::Json;
using core::store::Store;

Store store_with(const std::string& state_text) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state_text);
  return Store::load_from(path);
}

TEST(Feed, RingKeepsTheNewest500) {
  Store s = store_with("{}");
  for (int i = 0; i < 501; ++i) s.push_feed(Json{{"n", i}, {"workspace_id", "w"}});
  EXPECT_EQ(s.feed_len(), 500u);
  auto entries = s.feed_for_workspace("w");
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front()["n"], 1);
  EXPECT_EQ(entries.back()["n"], 500);
}

TEST(Feed, EntriesAreFilteredByExactWorkspaceId) {
  Store s = store_with("{}");
  core::feed::record_feed_by(s, "message", "Ada", std::nullopt, "Bo", "hi", true, "w1");
  core::feed::record_feed_by(s, "board", "Bo", std::string("a2"), "board", "note", false, "w2");
  s.push_feed(Json{{"kind", "x"}});
  s.push_feed(Json{{"workspace_id", 7}});
  s.push_feed(Json::array());
  EXPECT_EQ(s.feed_for_workspace("w1").size(), 1u);
  EXPECT_EQ(s.feed_for_workspace("W1").size(), 0u);
  EXPECT_TRUE(s.feed_for_workspace("nobody").empty());
  EXPECT_EQ(s.feed_len(), 5u);
}

TEST(Feed, EntryShapeAndKeyOrder) {
  Store s = store_with("{}");
  Json plain = core::feed::record_feed_by(s, "message", "Ada", std::nullopt, "Bo", "hi ✓", true, "w");
  std::vector<std::string> keys;
  for (const auto& [k, v] : plain.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "kind", "from", "to", "text", "delivered", "workspace_id"}));
  EXPECT_TRUE(std::regex_match(plain["id"].get<std::string>(), std::regex("[0-9a-f]{8}")));
  EXPECT_TRUE(plain["ts"].is_number_float());
  EXPECT_GT(plain["ts"].get<double>(), 1.7e9);
  EXPECT_EQ(plain["text"], "hi ✓");

  Json by = core::feed::record_feed_by(s, "assign", "Ada", std::string("a1"), "Bo", "t", false, "w");
  EXPECT_EQ(by.back(), "a1");
  EXPECT_EQ(std::prev(by.end()).key(), "from_id");
  EXPECT_EQ(s.feed_for_workspace("w").back(), by);
}

TEST(Board, PathOutcomes) {
  Store s = store_with(R"({"workspaces":{"w":{"id":"w","path":"/tmp/x"},"n":{"id":"n"},"b":5}})");
  // Loading gives every workspace a category, so the empty record is made here.
  s.with_write([](core::store::RawState& st) { st.workspaces["e"] = Json::object(); });
  auto p = s.board_path_for("w");
  ASSERT_TRUE(std::holds_alternative<fs::path>(p));
  EXPECT_EQ(std::get<fs::path>(p), fs::path("/tmp/x/.wendrix_board.md"));
  EXPECT_TRUE(std::holds_alternative<core::store::WorkspaceWithoutFolder>(s.board_path_for("n")));
  for (const char* id : {"e", "b", "missing"})
    EXPECT_TRUE(std::holds_alternative<core::store::NoSuchWorkspace>(s.board_path_for(id))) << id;
}

TEST(Board, FirstNoteCreatesTheHeaderAndLaterNotesAppend) {
  const fs::path dir = test_support::sandbox() / "ws";
  fs::create_directories(dir);
  EXPECT_EQ(core::board::read_board(dir), "");
  core::board::board_append(dir, "Team ✓", "Ada", "first");
  core::board::board_append(dir, "Team ✓", "Bo", "second\nline");
  const std::string text = core::board::read_board(dir);
  std::regex shape("# Team board — Team ✓\n\n- \\[Ada @ \\d\\d:\\d\\d\\] first\n- \\[Bo @ \\d\\d:\\d\\d\\] second\nline\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(Board, UserTextIsKeptAndNotesFollowIt) {
  const fs::path dir = test_support::sandbox() / "ws";
  fs::create_directories(dir);
  test_support::write_file(dir / ".wendrix_board.md", "my own plan");
  core::board::board_append(dir, "W", "Ada", "note");
  const std::string text = core::board::read_board(dir);
  EXPECT_EQ(text.rfind("my own plan- [Ada @ ", 0), 0u) << text;
}

TEST(Board, SecretsAreRedactedBeforeTheyAreWritten) {
  const fs::path dir = test_support::sandbox() / "ws";
  fs::create_directories(dir);
  const std::string key = "sk-ant-" + std::string(40, 'a');
  core::board::board_append(dir, "W", "Ada", "use " + key + " now");
  const std::string text = core::board::read_board(dir);
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_NE(text.find("use [redacted"), std::string::npos) << text;
}

TEST(Board, MissingFolderAndUnreadableBoardAreLeftAlone) {
  core::board::board_append(test_support::sandbox() / "nope", "W", "Ada", "x");
  EXPECT_FALSE(fs::exists(test_support::sandbox() / "nope"));

  // A board path that cannot be read as a file is not replaced by the note.
  const fs::path dir = test_support::sandbox() / "ws";
  fs::create_directories(dir / ".wendrix_board.md" / "inner");
  core::board::board_append(dir, "W", "Ada", "x");
  EXPECT_TRUE(fs::is_directory(dir / ".wendrix_board.md" / "inner"));
}

TEST(Board, AppendsFromTwoThreadsAllSurvive) {
  const fs::path dir = test_support::sandbox() / "ws";
  fs::create_directories(dir);
  const std::string secret = "ghp_" + std::string(36, '9');
  auto writer = [&](const std::string& who) {
    for (int i = 0; i < 100; ++i) core::board::board_append(dir, "W", who, "note " + std::to_string(i) + " " + secret);
  };
  std::thread a(writer, "Ada"), b(writer, "Bo");
  a.join();
  b.join();
  const std::string text = core::board::read_board(dir);
  EXPECT_EQ(text.find(secret), std::string::npos);
  std::set<std::string> lines;
  std::size_t pos = 0, count = 0;
  while ((pos = text.find("- [", pos)) != std::string::npos) {
    auto end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    std::string who = line.substr(3, line.find(" @ ") - 3);
    std::string rest = line.substr(line.find("] ") + 2);
    lines.insert(who + ":" + rest.substr(0, rest.find(' ', 5)));
    ++count;
    pos = end;
  }
  EXPECT_EQ(count, 200u);
  EXPECT_EQ(lines.size(), 200u);
}

}  // namespace
