// Folder pre-trust in the CLIs' own files on a temporary home.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "backend/engines/trust.hpp"
#include "storage.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace trust = backend::engines::trust;
using backend::engine_driver::BuiltinEngineId;
using test_support::read_file;
using test_support::write_file;

std::string note(BuiltinEngineId e, const fs::path& dir) { return trust::preflight_trust_for_launch(e, dir).note(); }

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::sandbox() / "proj";
    fs::create_directories(dir_);
    claude_ = test_support::home_dir() / ".claude.json";
  }
  fs::path dir_, claude_;
  test_support::ScopedEnv codex_home_{"CODEX_HOME", (test_support::sandbox() / "codex").string()};
};

TEST_F(Trust, SkipReasonsWordForWord) {
  EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), "no folder pre-trust: Claude Code has not written its config yet");
  EXPECT_FALSE(fs::exists(claude_));
  const std::pair<BuiltinEngineId, const char*> others[] = {
      {BuiltinEngineId::OpenCode, "this CLI has no known trusted-folder file"},
      {BuiltinEngineId::KimiCode, "this CLI has no known trusted-folder file"},
      {BuiltinEngineId::Grok, "Grok's folder trust is granted on its command line"},
      {BuiltinEngineId::Antigravity, "Wendrix does not write Antigravity's global settings file"},
      {BuiltinEngineId::Muse, "Duza Rovi's workspace trust is granted on its command line"}};
  for (const auto& [e, reason] : others) EXPECT_EQ(note(e, dir_), std::string("no folder pre-trust: ") + reason);
  EXPECT_EQ(note(BuiltinEngineId::Codex, "relative/x"), "no folder pre-trust: the agent's folder is not an absolute path");

  const std::pair<const char*, const char*> claude_cases[] = {
      {"{nope", "Claude Code's config is not readable JSON"},
      {"[1]", "Claude Code's config is not a JSON object"},
      {R"({"projects":[]})", "Claude Code's config keeps projects in an unexpected shape"},
      {R"({"projects":{"DIR":{"hasTrustDialogAccepted":false},"DIR/":{"hasTrustDialogAccepted":true}}})",
       "the user answered no to Claude Code's trust prompt"},
      {R"({"projects":{"DIR":{"hasTrustDialogAccepted":"yes"}}})", "Claude Code's trust flag is not a boolean"},
      {R"({"projects":{"DIR":7}})", "that folder's entry is not a JSON object"}};
  for (const auto& [text, reason] : claude_cases) {
    std::string t = text;
    for (auto at = t.find("DIR"); at != std::string::npos; at = t.find("DIR")) t.replace(at, 3, dir_.string());
    write_file(claude_, t);
    EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), std::string("no folder pre-trust: ") + reason) << text;
    EXPECT_EQ(read_file(claude_), t);
  }

  fs::create_directories(test_support::sandbox() / "prefs");
  write_file(test_support::sandbox() / "prefs/ui.json", R"({"wendrix.pre-trust-folders": false})");
  storage::set_pref_path(test_support::sandbox() / "prefs/ui.json");
  EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), "no folder pre-trust: turned off in Settings");
  storage::set_pref_path(std::nullopt);
}

TEST_F(Trust, ClaudeEntryIsMarkedInPlaceWithABackup) {
  const std::string old = "{\"z\": 1, \"projects\": {\"" + dir_.string() + "/\": {\"x\": 1}}, \"a\": [1]}";
  write_file(claude_, old);
  ::chmod(claude_.c_str(), 0640);
  EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), "pre-trusted this folder in " + claude_.string());
  EXPECT_EQ(read_file(claude_), "{\n  \"z\": 1,\n  \"projects\": {\n    \"" + dir_.string() +
                                    "/\": {\n      \"x\": 1,\n      \"hasTrustDialogAccepted\": true\n    }\n  },\n"
                                    "  \"a\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(read_file(claude_.string() + ".wendrix-trust.bak"), old);
  struct stat st{};
  ::stat(claude_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
  EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), "folder already trusted");
}

TEST_F(Trust, ARewriteDuringTheMergeIsKept) {
  write_file(claude_, R"({"projects":{}})");
  int calls = 0;
  trust::set_before_replace_for_tests([&] {
    if (calls++ == 0) write_file(claude_, R"({"projects":{},"written_by_cli":true})");
  });
  EXPECT_EQ(note(BuiltinEngineId::ClaudeCode, dir_), "pre-trusted this folder in " + claude_.string());
  trust::set_before_replace_for_tests(nullptr);
  const std::string now = read_file(claude_);
  EXPECT_NE(now.find("\"written_by_cli\": true"), std::string::npos) << now;
  EXPECT_NE(now.find("\"hasTrustDialogAccepted\": true"), std::string::npos) << now;
}

TEST_F(Trust, CodexBlocks) {
  const fs::path toml = test_support::sandbox() / "codex/config.toml";
  EXPECT_EQ(note(BuiltinEngineId::Codex, dir_), "pre-trusted this folder in " + toml.string());
  const std::string block = "[projects.'" + dir_.string() + "']\ntrust_level = \"trusted\"\n";
  EXPECT_EQ(read_file(toml), block);
  struct stat st{};
  ::stat(toml.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(note(BuiltinEngineId::Codex, dir_), "folder already trusted");

  const std::pair<std::string, std::string> appends[] = {
      {"model = \"x\"", "model = \"x\"\n\n" + block},
      {"model = \"x\"\n", "model = \"x\"\n\n" + block},
      {"model = \"x\"\n\n", "model = \"x\"\n\n" + block},
      {"[projects." + dir_.string() + "]\ntrust_level = \"no\"\n",
       "[projects." + dir_.string() + "]\ntrust_level = \"no\"\n\n" + block},
      {"a = 1\r\nb = 2", "a = 1\r\nb = 2\r\n\r\n[projects.'" + dir_.string() + "']\r\ntrust_level = \"trusted\"\r\n"}};
  for (const auto& [before, after] : appends) {
    write_file(toml, before);
    EXPECT_EQ(note(BuiltinEngineId::Codex, dir_), "pre-trusted this folder in " + toml.string()) << before;
    EXPECT_EQ(read_file(toml), after) << before;
  }
  const std::pair<std::string, std::string> kept[] = {
      {"[projects.\"" + dir_.string() + "/\"]\ntrust_level = \"untrusted\"\n",
       "no folder pre-trust: Codex's config already sets this folder's trust level"},
      {"[projects.\"" + dir_.string() + "\"]\ntrust_level = 'trusted'\n", "folder already trusted"},
      {"[projects.'" + dir_.string() + "']\nother = 1\n[x]\ntrust_level = \"trusted\"\n",
       "no folder pre-trust: Codex's config already has a block for this folder, with no trust level"},
      {"s = '''\nmulti\n'''\n", "no folder pre-trust: Codex's config uses multi-line strings"}};
  for (const auto& [before, outcome] : kept) {
    write_file(toml, before);
    EXPECT_EQ(note(BuiltinEngineId::Codex, dir_), outcome) << before;
    EXPECT_EQ(read_file(toml), before);
  }

  fs::remove(toml);
  const fs::path quote = test_support::sandbox() / "it's";
  fs::create_directories(quote);
  note(BuiltinEngineId::Codex, quote);
  EXPECT_EQ(read_file(toml), "[projects.\"" + quote.string() + "\"]\ntrust_level = \"trusted\"\n");
  const fs::path tab = test_support::sandbox() / "a\tb";
  fs::create_directories(tab);
  EXPECT_EQ(note(BuiltinEngineId::Codex, tab), "no folder pre-trust: the folder name cannot be written as a TOML key");
}

}  // namespace
