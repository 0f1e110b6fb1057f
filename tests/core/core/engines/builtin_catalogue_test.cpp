// The built-in catalogue's pure rules (de-duplication, defaults, helpers),
// the model-list parsers and the sign-in state read from fixture homes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engines/engines.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace engines = core::engines;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
using test_support::ScopedEnv;

std::vector<std::string> ids(const std::vector<Json>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["id"]);
  return out;
}

std::vector<Json> models(std::initializer_list<const char*> list) {
  std::vector<Json> out;
  for (const char* id : list) out.push_back(Json{{"id", id}});
  return out;
}

TEST(BuiltinCatalogue, DedupeKeepsFirstObjectPerNonEmptyId) {
  std::vector<Json> list = {Json{{"id", "a"}, {"label", "first"}}, Json{{"id", ""}}, Json{{"label", "no id"}},
                            Json{{"id", "a"}, {"label", "second"}}, Json{{"id", "b"}}, Json{{"id", 3}}, Json("a"),
                            Json{{"id", "A"}}};
  auto out = engines::dedupe_models(std::move(list));
  EXPECT_EQ(ids(out), (std::vector<std::string>{"a", "b", "A"}));
  EXPECT_EQ(out[0]["label"], "first");
}

TEST(BuiltinCatalogue, DefaultModelRule) {
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Codex, models({"gpt-5.6-terra", "gpt-5.6-sol"})),
            "gpt-5.6-sol");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Codex, models({"gpt-5.6-terra"})), "gpt-5.6-terra");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Codex, models({"", "x"})), "gpt-5.6-sol");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Codex, {Json{{"id", 1}}, Json{{"id", "x"}}}), "x");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Codex, {Json{{"label", "no id"}}}), "gpt-5.6-sol");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Antigravity, {}), "");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Antigravity, models({"g1", "g2"})), "g1");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::Muse, engines::muse_models()), "muse-spark-1.3");

  // OpenCode's configured model wins without looking at the list.
  test_support::write_file(test_support::home_dir() / ".config/opencode/opencode.json", R"({"model": " my/model "})");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::OpenCode, models({"x/y"})), " my/model ");
  test_support::write_file(test_support::home_dir() / ".config/opencode/opencode.json", R"({"model": "  "})");
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::OpenCode, {}), "lmstudio/qwen/qwen3.6-35b-a3b");
}

TEST(BuiltinCatalogue, KimiConfiguredDefault) {
  const fs::path cfg = test_support::home_dir() / ".kimi-code" / "config.toml";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"default_model = \"kimi-k2.7-code\"\n", "kimi-code/kimi-for-coding"},
      {"default_model=\"kimi-k3\"\n", std::nullopt},
      {"default_model = \"kimi-k3\"\r\n", "kimi-code/k3"},
      {"default_model = \"kimi-for-coding\"", "kimi-code/kimi-for-coding"},
      {"default_model = \"kimi-k2.7-code-highspeed\"", "kimi-code/kimi-for-coding-highspeed"},
      {"default_model = \"\"\ndefault_model = \"  \"\n  default_model =  \"mine\"  \n", "mine"},
      {"default_model = \" spaced \"", " spaced "},
      {"default_model = unquoted\n", std::nullopt},
      {"[models.x]\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    test_support::write_file(cfg, text);
    EXPECT_EQ(engines::kimi_configured_default(), want) << text;
  }
  test_support::write_file(cfg, "default_model = \"kimi-k2.7-code\"\n");
  // Configured default even when no such model is listed.
  EXPECT_EQ(engines::preferred_default_model(BuiltinEngineId::KimiCode, models({"other"})),
            "kimi-code/kimi-for-coding");
  // KIMI_CODE_HOME moves the file; empty means the home folder.
  const fs::path kh = test_support::sandbox() / "kh";
  test_support::write_file(kh / "config.toml", "default_model = \"kimi-k3\"\n");
  {
    ScopedEnv k("KIMI_CODE_HOME", kh.string());
    EXPECT_EQ(engines::kimi_configured_default(), "kimi-code/k3");
  }
  ScopedEnv k("KIMI_CODE_HOME", "");
  EXPECT_EQ(engines::kimi_configured_default(), "kimi-code/kimi-for-coding");
}

TEST(BuiltinCatalogue, Helpers) {
  EXPECT_EQ(engines::pairs_to_obj({{"z", "Z"}, {"a", "A"}}).dump(), R"({"z":"Z","a":"A"})");
  EXPECT_EQ(engines::capitalised("opus"), "Opus");
  EXPECT_EQ(engines::capitalised("\u00DFtra\u00DFe"), "SStra\u00DFe");
  EXPECT_EQ(engines::capitalised("\u00E9t\u00E9"), "\u00C9t\u00E9");
  EXPECT_EQ(engines::capitalised(""), "");
  EXPECT_EQ(engines::capitalised("1x"), "1x");

  const std::pair<std::string, std::string> strip[] = {
      {"\x1b[1;32mword\x1b[0m", "word"},
      {"a\x1b]0;title", "a\x1b]0;title"},
      {"keep\x1b[12;3", "keep"},
      {"end\x1b", "end\x1b"},
      {"\x1b[?25lx", "x"},
      {"\x1b\x1b[1mx", "\x1b\x1b[1mx"},
      {"caf\u00e9 \x1b[31m\u00fc\x1b[m", "caf\u00e9 \u00fc"},
  };
  for (const auto& [in, want] : strip) EXPECT_EQ(engines::strip_ansi(in), want) << in;
}

TEST(BuiltinCatalogue, MuseAndCodexAndGrokLists) {
  EXPECT_EQ(Json(engines::muse_models()).dump(),
            R"([{"id":"muse-spark-1.3","label":"Muse Spark 1.3","kind":"cloud"},)"
            R"({"id":"muse-spark-1.2","label":"Muse Spark 1.2","kind":"cloud"},)"
            R"({"id":"muse-spark-1.1","label":"Muse Spark 1.1","kind":"cloud"}])");
  auto codex = engines::engine_models("codex", {"qwen/qwen3-8b"});
  EXPECT_EQ(ids(codex), (std::vector<std::string>{"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna",
                                                  "alibaba-token-plan/qwen3.8-max-preview"}));
  EXPECT_EQ(codex[0]["default_effort"], "low");
  EXPECT_EQ(codex[2]["efforts"].size(), 5u);
  EXPECT_EQ(codex[3].dump(), R"({"id":"alibaba-token-plan/qwen3.8-max-preview","label":"Alibaba Token Plan · Qwen3.8 )"
                             R"(Max Preview","kind":"cloud","efforts":["medium"],"default_effort":"medium"})");
  EXPECT_EQ(ids(engines::engine_models("grok", {"x"})), (std::vector<std::string>{"grok-4.6", "grok-4.5"}));
  EXPECT_EQ(ids(engines::engine_models("kimi-code", {"qwen/qwen3-8b", "kimi-code/k3"})),
            (std::vector<std::string>{"kimi-code/kimi-for-coding", "kimi-code/kimi-for-coding-highspeed",
                                      "kimi-code/k3", "qwen/qwen3-8b"}));
  // Claude's list is not de-duplicated after the local entries.
  auto claude = engines::engine_models("claude-code", {"m", "m", "opus"});
  ASSERT_EQ(claude.size(), 22u + 3u);
  EXPECT_EQ(claude[3]["id"], "opus");
  EXPECT_EQ(Json(std::vector<Json>(claude.begin() + 22, claude.end())).dump(),
            R"([{"id":"m","label":"Local · m","kind":"local"},{"id":"m","label":"Local · m","kind":"local"},)"
            R"({"id":"opus","label":"Local · opus","kind":"local"}])");
  EXPECT_TRUE(engines::engine_models("custom:x", {"m"}).empty());
}

TEST(BuiltinCatalogue, OpenCodeListing) {
  const std::string listing =
      "Models:\n"
      "anthropic/claude-x\n"
      "{\n  \"name\": \"Claude X\",\n  \"limit\": {\"nested\": {\"a\": 1}},\n"
      "  \"variants\": {\"low\": {\"b\": 1}, \"medium\": {\"b\": 2}, \"high\": {\"b\": 3}}\n}\n"
      "openai/gpt-y\n{\n\"variants\": {\"minimal\": {}, \"max\": {\"e\": 1}}\n}\n"
      "no/brace\nnot a brace\n"
      "one/line\n{\"name\": \"x\"}\n"
      "broken/json\n{\n  \"name\": oops\n}\n"
      "lmstudio/q\n{\n\"variants\": {}\n}\n"
      "LMStudio/q\n{\n}\n"
      "unterminated/x\n{\n  \"name\": \"open\"\n"
      "last/line";
  auto list = engines::parse_opencode_listing(listing);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"anthropic/claude-x", "openai/gpt-y", "broken/json", "lmstudio/q",
                                                  "LMStudio/q", "unterminated/x"}));
  EXPECT_EQ(list[0]["label"], "Claude X");
  EXPECT_EQ(list[0]["efforts"], Json::parse(R"(["low","medium","high"])"));
  EXPECT_EQ(list[0]["default_effort"], "medium");
  EXPECT_EQ(list[0]["variants"]["high"], Json::parse(R"({"b":3})"));
  EXPECT_EQ(list[1]["label"], "openai/gpt-y");
  EXPECT_EQ(list[1]["default_effort"], "minimal");
  EXPECT_EQ(list[2].dump(), R"({"id":"broken/json","label":"broken/json","kind":"cloud"})");
  EXPECT_EQ(list[3].dump(), R"({"id":"lmstudio/q","label":"lmstudio/q","kind":"local"})");
  EXPECT_EQ(list[4]["kind"], "cloud");

  // The configured model comes first, without variants, and wins the
  // de-duplication.
  test_support::write_file(test_support::home_dir() / ".config/opencode/opencode.json",
                           R"({"model": "anthropic/claude-x"})");
  list = engines::parse_opencode_listing(listing);
  EXPECT_EQ(list[0].dump(), R"({"id":"anthropic/claude-x","label":"anthropic/claude-x","kind":"cloud"})");
  EXPECT_EQ(list.size(), 6u);
}

TEST(BuiltinCatalogue, AntigravityNamesAndLmStudioIds) {
  EXPECT_EQ(engines::parse_agy_models("Available models:\n\n  gemini-3-pro \nflash-2\r\na/b:c_d.e\nready\n"
                                      "two words\nbad,comma\n[x]\n\u00e9t\u00e9\n"),
            (std::vector<std::string>{"gemini-3-pro", "flash-2", "a/b:c_d.e", "ready"}));
  const Json data = Json::parse(
      R"([{"id":"qwen/qwen3-8b"},{"id":"Text-Embedding-x"},{"id":"nomic-EMBED"},{"id":""},{"id":7},"x",{"id":"q"},{"id":"q"}])");
  EXPECT_EQ(engines::lm_studio_locals(data), (std::vector<std::string>{"qwen/qwen3-8b", "q", "q"}));
  EXPECT_TRUE(engines::lm_studio_locals(Json::object()).empty());
}

TEST(EngineAuth, TableAndLoginCommands) {
  EXPECT_EQ(engines::auth_table("grok").env, "XAI_API_KEY");
  EXPECT_EQ(engines::auth_table("antigravity").method, "in-cli");
  auto other = engines::auth_table("custom:x");
  EXPECT_EQ(other.method, "oauth");
  EXPECT_FALSE(other.env);
  EXPECT_FALSE(other.can_login);

  ScopedEnv grok("WENDRIX_GROK_PATH", std::nullopt);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"claude-code", {"auth", "login"}}, {"opencode", {"auth", "login"}}, {"codex", {"login"}},
      {"kimi-code", {"login"}},           {"grok", {"login"}},             {"antigravity", {}},
      {"muse", {"login"}},
  };
  for (const auto& [key, args] : cases) {
    auto cmd = engines::login_cmd(key);
    ASSERT_TRUE(cmd) << key;
    EXPECT_EQ(std::vector<std::string>(cmd->begin() + 1, cmd->end()), args) << key;
  }
  EXPECT_EQ(fs::path(engines::login_cmd("grok")->front()).filename(), "grok");
  EXPECT_FALSE(engines::login_cmd("custom:x"));
  EXPECT_FALSE(engines::login_cmd("Codex"));
}

TEST(EngineAuth, SignInStateFromFilesEnvironmentAndKeyStore) {
  ScopedEnv a("ANTHROPIC_API_KEY", std::nullopt), o("OPENAI_API_KEY", std::nullopt), d("DASHSCOPE_API_KEY", "   ");
  const fs::path home = test_support::home_dir();
  EXPECT_EQ(engines::engine_auth("claude-code")->dump(),
            R"({"linked":false,"method":"oauth","env":"ANTHROPIC_API_KEY","can_login":true,"can_key":true,)"
            R"("installed":false})");
  test_support::write_file(home / ".claude.json", R"({"x": "has oauthAccount inside"})");
  EXPECT_EQ((*engines::engine_auth("claude-code"))["linked"], true);
  EXPECT_EQ((*engines::engine_auth("claude-code"))["method"], "oauth");
  {
    ScopedEnv empty("ANTHROPIC_API_KEY", "");
    EXPECT_EQ((*engines::engine_auth("claude-code"))["method"], "oauth");
  }
  fs::remove(home / ".claude.json");
  fs::create_directories(home / ".claude.json");  // unreadable as a file
  EXPECT_EQ((*engines::engine_auth("claude-code"))["linked"], false);
  {
    ScopedEnv set("ANTHROPIC_API_KEY", "sk-secret-value");
    auto j = *engines::engine_auth("claude-code");
    EXPECT_EQ(j["linked"], true);
    EXPECT_EQ(j["method"], "apikey");
    EXPECT_EQ(j.dump().find("sk-secret-value"), std::string::npos);
  }

  // Key store entries: empty values do not count.
  const fs::path keys = test_support::program_root() / ".keys.json";
  test_support::write_file(keys, R"({"codex": "", "grok": 0, "muse": [], "opencode-alibaba": ""})");
  EXPECT_EQ((*engines::engine_auth("codex"))["linked"], false);
  EXPECT_EQ((*engines::engine_auth("grok"))["method"], "oauth");
  EXPECT_EQ((*engines::engine_auth("opencode"))["provider_key_linked"], false);
  test_support::write_file(keys, R"({"codex": "sk-stored-secret", "grok": true, "opencode-alibaba": "sk-sp-secret"})");
  auto codex = *engines::engine_auth("codex");
  EXPECT_EQ(codex.dump(), R"({"linked":true,"method":"apikey","env":"OPENAI_API_KEY","can_login":true,)"
                          R"("can_key":true,"installed":false})");
  EXPECT_EQ((*engines::engine_auth("grok"))["method"], "apikey");
  auto oc = *engines::engine_auth("opencode");
  EXPECT_EQ(oc.dump(), R"({"linked":true,"method":"providers","env":null,"can_login":true,"can_key":false,)"
                       R"("provider_key_linked":true,"provider_key_saved":true,)"
                       R"J("provider_key_label":"Alibaba Token Plan API key (sk-sp-…)","provider_profile":)J"
                       R"("token-plan","provider_base_url":"https://dashscope-intl.aliyuncs.com/apps/anthropic/v1",)"
                       R"("installed":false})");
  EXPECT_EQ(oc.dump().find("secret"), std::string::npos);
  EXPECT_EQ(engines::load_keys()["grok"], true);
  test_support::write_file(keys, "[1]");
  EXPECT_TRUE(engines::load_keys().empty());

  // Presence of the engines' own files.
  EXPECT_EQ((*engines::engine_auth("kimi-code"))["linked"], false);
  const fs::path kh = test_support::sandbox() / "kh";
  test_support::write_file(kh / "config.toml", "");
  {
    ScopedEnv k("KIMI_CODE_HOME", kh.string());
    EXPECT_EQ((*engines::engine_auth("kimi-code"))["linked"], true);
  }
  fs::create_directories(home / ".grok" / "config.toml");
  EXPECT_EQ((*engines::engine_auth("grok"))["linked"], true);
  // Duza Rovi's own sign-in record.
  ScopedEnv meta("META_API_KEY", std::nullopt);
  EXPECT_EQ((*engines::engine_auth("muse"))["linked"], false);
  test_support::write_file(home / ".config" / "muse" / "auth.json",
                           test_support::read_file(test_support::source_dir() /
                                                   "tests/fixtures/engines/muse/auth-signed-in.json"));
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (home / ".config").string());
    EXPECT_EQ((*engines::engine_auth("muse"))["linked"], true);
    EXPECT_EQ((*engines::engine_auth("muse"))["method"], "oauth");
  }
  EXPECT_FALSE(engines::engine_auth("custom:x"));
  EXPECT_FALSE(engines::engine_auth("registry-agent"));
}

}  // namespace
