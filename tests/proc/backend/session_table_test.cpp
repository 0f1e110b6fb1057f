// Session-id checks and first-prompt arguments of the built-in engines.
#include <gtest/gtest.h>

#include "backend/session.hpp"
#include "backend/session_table.hpp"

namespace {

using backend::engine_driver::BuiltinEngineId;
using namespace backend::session_table;
using V = std::vector<std::string>;

TEST(SessionTable, NormalisesSessionIds) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
    bool hygienic;
  } cases[] = {
      {"  abc  ", "abc", false},
      {"abc", "abc", true},
      {"-abc", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"", std::nullopt, false},
      {std::string(512, 'a'), std::string(512, 'a'), true},
      {std::string(513, 'a'), std::nullopt, false},
      {"a\u0085b", std::nullopt, false},
      {"a\tb", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_session_id(c.in), c.out) << c.in;
    EXPECT_EQ(is_hygienic_session_id(c.in), c.hygienic) << c.in;
  }
}

TEST(SessionTable, SessionArguments) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(rules(BuiltinEngineId::ClaudeCode).fresh_argv(" " + uuid + " "), (V{"--session-id", uuid}));
  EXPECT_EQ(rules(BuiltinEngineId::Grok).fresh_argv(uuid), (V{"--session-id", uuid}));
  for (auto e : {BuiltinEngineId::OpenCode, BuiltinEngineId::Codex, BuiltinEngineId::KimiCode,
                 BuiltinEngineId::Antigravity, BuiltinEngineId::Muse})
    EXPECT_EQ(rules(e).fresh_argv(uuid), std::nullopt);
  EXPECT_EQ(rules(BuiltinEngineId::Codex).resume_argv("x"), (V{"resume", "x"}));
  EXPECT_EQ(rules(BuiltinEngineId::Antigravity).resume_argv("x"), (V{"--conversation", "x"}));
  EXPECT_EQ(resume_id_from_argv("codex", {"codex", "resume", " id1 "}), "id1");
  EXPECT_EQ(resume_id_from_argv("codex", {"codex", "resume"}), std::nullopt);
  EXPECT_EQ(resume_id_from_argv("nope", {"resume", "x"}), std::nullopt);
}

TEST(SessionTable, FirstPromptArguments) {
  auto of = [](BuiltinEngineId e, const std::string& p) { return prompt_rules(e).first_prompt_argv(p); };
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, "help"), std::nullopt);
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, "  HELP "), std::nullopt);
  EXPECT_EQ(of(BuiltinEngineId::Muse, "help"), (V{"help"}));
  EXPECT_EQ(of(BuiltinEngineId::Muse, "resume"), std::nullopt);
  EXPECT_EQ(of(BuiltinEngineId::OpenCode, "p"), (V{"--prompt", "p"}));
  EXPECT_EQ(of(BuiltinEngineId::Antigravity, "p"), (V{"--prompt-interactive", "p"}));
  for (auto e : {BuiltinEngineId::Codex, BuiltinEngineId::KimiCode, BuiltinEngineId::Grok})
    EXPECT_EQ(of(e, "p"), std::nullopt);
  for (auto e : {BuiltinEngineId::ClaudeCode, BuiltinEngineId::OpenCode, BuiltinEngineId::Muse})
    EXPECT_EQ(of(e, "-x"), std::nullopt);
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, " -x"), (V{" -x"}));
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, std::string(28000, 'a'))->size(), 1u);
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, std::string(28001, 'a')), std::nullopt);
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, "a\nb\tc"), (V{"a\nb\tc"}));
  EXPECT_EQ(of(BuiltinEngineId::ClaudeCode, "a\rb"), std::nullopt);
}

TEST(SessionTable, QuotedLengths) {
  EXPECT_EQ(quoted_utf16_len("a b"), 5u);
  EXPECT_EQ(quoted_utf16_len("a\"b"), 6u);
  EXPECT_EQ(quoted_utf16_len("a\\ b\\"), 8u);
  EXPECT_EQ(quoted_utf16_len("abc"), 3u);
  EXPECT_EQ(quoted_utf16_len(""), 2u);
}

TEST(SessionIds, EngineShapes) {
  struct Case {
    BuiltinEngineId engine;
    std::string id;
    bool ok;
  } cases[] = {
      {BuiltinEngineId::OpenCode, "ses_ab-c_9", true},
      {BuiltinEngineId::OpenCode, "ses_", false},
      {BuiltinEngineId::OpenCode, "ses_a b", false},
      {BuiltinEngineId::KimiCode, "session_x1", true},
      {BuiltinEngineId::KimiCode, "x1", false},
      {BuiltinEngineId::ClaudeCode, "0f8fad5bd9cb469fa16570867728950e", true},
      {BuiltinEngineId::ClaudeCode, "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {BuiltinEngineId::ClaudeCode, "{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {BuiltinEngineId::ClaudeCode, "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {BuiltinEngineId::ClaudeCode, "ab-cd_ef", false},
      {BuiltinEngineId::Codex, " 0f8fad5b-d9cb-469f-a165-70867728950e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::session::valid_session_id(c.engine, c.id), c.ok) << c.id;
  EXPECT_TRUE(backend::session::valid_nonce("0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(backend::session::valid_nonce(std::string(31, 'a')));
  EXPECT_FALSE(backend::session::valid_nonce(std::string(33, 'a')));
  EXPECT_EQ(backend::session::truncate_preview(" a\r\nb "), "a  b");
  EXPECT_EQ(backend::session::truncate_preview(std::string(121, 'x')), std::string(120, 'x') + "\u2026");
}

}  // namespace
