// The key store: its file's shape and mode, what reads as empty, what a save
// refuses to replace, and saves racing from two processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "backend/keys.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace keys = backend::keys;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::write_file;

fs::path key_file() { return test_support::program_root() / ".keys.json"; }

TEST(Keys, SavesCompactSortedOwnerOnly) {
  EXPECT_EQ(keys::resolve_entry("grok"), std::nullopt);
  auto first = keys::save_entry("grok", "  xai-1 \n");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(key_file()), R"({"grok":"xai-1"})");
  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(keys::save_entry("codex", "sk-2"));
  ASSERT_TRUE(keys::save_entry(" b ", "é"));
  const std::string before = read_file(key_file());
  EXPECT_EQ(before, R"({" b ":"é","codex":"sk-2","grok":"xai-1"})");
  ASSERT_TRUE(keys::save_entry("codex", "sk-2"));
  EXPECT_EQ(read_file(key_file()), before) << "the same save twice leaves the same bytes";
  ASSERT_TRUE(keys::save_entry("codex", "   "));
  EXPECT_EQ(read_file(key_file()), R"({" b ":"é","grok":"xai-1"})");
  for (const auto& e : fs::directory_iterator(test_support::program_root()))
    EXPECT_FALSE(e.path().filename().string().find(".tmp") != std::string::npos) << e.path();
}

TEST(Keys, AFileThatIsNotAKeyFileReadsEmptyAndIsNeverReplaced) {
  for (const char* text : {R"({"grok":"k","n":1})", "not json", R"(["k"])"}) {
    write_file(key_file(), text);
    EXPECT_TRUE(keys::load_string_map(test_support::program_root()).empty()) << text;
    EXPECT_EQ(keys::resolve_in(test_support::program_root(), "grok"), std::nullopt);
    auto saved = keys::save_entry("codex", "sk-secret-value");
    ASSERT_FALSE(saved) << text;
    EXPECT_TRUE(saved.error().starts_with("read keys: ")) << saved.error();
    EXPECT_EQ(saved.error().find("sk-secret-value"), std::string::npos);
    EXPECT_EQ(saved.error().find("\"k\""), std::string::npos) << "no byte of the file in the error";
    EXPECT_EQ(read_file(key_file()), text);
  }
}

TEST(Keys, ProviderLookups) {
  write_file(key_file(), R"({"claude-code":" ant ","grok":"  ","kimi-code":"kk","opencode-alibaba":"ali"})");
  const auto root = test_support::program_root();
  EXPECT_EQ(keys::resolve_in(root, "claude-code"), std::pair(std::string("ANTHROPIC_API_KEY"), std::string("ant")));
  for (const char* p : {"grok", "codex", "kimi-code", "opencode"}) EXPECT_EQ(keys::resolve_in(root, p), std::nullopt) << p;
  EXPECT_EQ(keys::auth_env("muse"), "META_API_KEY");
  EXPECT_EQ(keys::auth_env("antigravity"), std::nullopt);

  EXPECT_EQ(keys::resolve_for_model("opencode", "bailian-token-plan/qwen"),
            std::pair(std::string("DASHSCOPE_API_KEY"), std::string("ali")));
  write_file(key_file(), R"({"codex":"sk"})");
  {
    ScopedEnv d("DASHSCOPE_API_KEY", " dash ");
    EXPECT_EQ(keys::resolve_for_model("codex", "qwen3.8-max-preview"),
              std::pair(std::string("OPENAI_API_KEY"), std::string("dash")));
  }
  ScopedEnv d("DASHSCOPE_API_KEY", std::nullopt);
  EXPECT_EQ(keys::resolve_for_model("codex", "alibaba-token-plan/qwen3.8-max-preview"), std::nullopt);
  EXPECT_EQ(keys::resolve_for_model("codex", "gpt-5"), std::pair(std::string("OPENAI_API_KEY"), std::string("sk")));
  EXPECT_EQ(keys::resolve_for_model("codex", std::nullopt), std::pair(std::string("OPENAI_API_KEY"), std::string("sk")));
}

TEST(Keys, AlibabaBaseAddress) {
  EXPECT_EQ(keys::alibaba_base_url(), keys::DEFAULT_ALIBABA_BASE_URL);
  ASSERT_TRUE(keys::save_entry("opencode-alibaba-base-url", " https://example.test/v1/// "));
  EXPECT_EQ(keys::alibaba_base_url(), "https://example.test/v1");
  ASSERT_TRUE(keys::save_entry("opencode-alibaba-base-url", "http://example.test/v1"));
  EXPECT_EQ(keys::alibaba_base_url(), keys::DEFAULT_ALIBABA_BASE_URL);
}

TEST(Keys, TwoProcessesSavingAtOnceLoseNoEntry) {
  ASSERT_TRUE(keys::save_entry("seed", "s"));
  constexpr int ROUNDS = 40;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < ROUNDS; ++i) ok = keys::save_entry("child-" + std::to_string(i), "c") && ok;
    ::_exit(ok ? 0 : 1);
  }
  for (int i = 0; i < ROUNDS; ++i) EXPECT_TRUE(keys::save_entry("parent-" + std::to_string(i), "p"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto map = keys::load_string_map(test_support::program_root());
  for (int i = 0; i < ROUNDS; ++i) {
    EXPECT_EQ(map["child-" + std::to_string(i)], "c") << i;
    EXPECT_EQ(map["parent-" + std::to_string(i)], "p") << i;
  }
  EXPECT_EQ(map["seed"], "s");
}

}  // namespace
