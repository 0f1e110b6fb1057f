// Kimi's configured models and effort profiles, Codex's cached models, Grok's
// cached and listed models and the Grok launch effort.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engines/engines.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace engines = core::engines;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;

std::vector<std::string> ids(const std::vector<Json>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["id"]);
  return out;
}

TEST(KimiModels, TableHeaderKeys) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[models.k1]", "k1"},        {"  [ models.k1 ]  ", "k1"},  {"[models . k1]", std::nullopt},   {"[models.\"a.b/c\"]", "a.b/c"},
      {"[models]", std::nullopt},   {"[models.]", std::nullopt},      {"[models.a.b]", std::nullopt},
      {"[models.\"a\".b]", std::nullopt}, {"[modelsx.a]", std::nullopt}, {"models.a", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(engines::direct_toml_table_key(line, "models"), want) << line;
}

TEST(KimiModels, ConfigScanAndManagedModels) {
  EXPECT_EQ(ids(engines::parse_kimi_config_models("")),
            (std::vector<std::string>{"kimi-code/kimi-for-coding", "kimi-code/kimi-for-coding-highspeed", "kimi-code/k3"}));
  const std::string text =
      "default_model = \"kimi-code/k3\"\r\n"
      "[providers.box]\nbase_url = \"http://LOCALHOST:1234/v1\"\n"
      "[models.one]\ndisplay_name = \"One\"\nprovider = \"box\"\nsupport_efforts = [\"low\", \"high\"]\n"
      "[models.two]\ndisplay_name=\"ignored\"\nprovider = \"BOX\"\nsupport_efforts = [low, high]\n"
      "[models.three]\nprovider = \"My-LMStudio\"\nsupport_efforts = []\ndefault_effort = \"x\"\n"
      "[models.a.b]\ndisplay_name = \"orphan\"\n";
  auto list = engines::parse_kimi_config_models(text);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"kimi-code/k3", "one", "two", "three", "kimi-code/kimi-for-coding",
                                                 "kimi-code/kimi-for-coding-highspeed"}));
  EXPECT_EQ(list[1], Json::parse(R"({"id":"one","label":"One","kind":"local","efforts":["low","high"]})"));
  EXPECT_EQ(list[2], Json::parse(R"({"id":"two","label":"two","kind":"cloud"})"));
  EXPECT_EQ(list[3], Json::parse(R"({"id":"three","label":"three","kind":"local","default_effort":"x"})"));
  // A default naming no entry leaves the order alone.
  EXPECT_EQ(ids(engines::parse_kimi_config_models("default_model = \"nope\"\n")).front(), "kimi-code/kimi-for-coding");
}

TEST(KimiModels, EffortProfileFromTheConfig) {
  const fs::path kh = test_support::sandbox() / "kimi";
  ScopedEnv home("KIMI_CODE_HOME", kh.string());
  auto k3 = engines::kimi_model_effort_profile("kimi-code/k3");
  ASSERT_TRUE(k3);
  EXPECT_EQ(k3->efforts, (std::vector<std::string>{"low", "high", "max"}));
  EXPECT_EQ(k3->default_effort, "high");
  EXPECT_FALSE(engines::kimi_model_effort_profile("kimi-code/kimi-for-coding"));
  EXPECT_FALSE(engines::kimi_model_effort_profile("unknown"));

  test_support::write_file(kh / "config.toml",
                           "[models.m1]\nsupport_efforts = [\"low\", \"medium\", \"high\"]\n"
                           "[models.m2]\nsupport_efforts = [\"high\", \"max\"]\ndefault_effort = \"medium\"\n"
                           "[models.\"kimi-code/k3\"]\ndisplay_name = \"mine\"\n");
  EXPECT_EQ(engines::kimi_model_effort_profile("m1")->default_effort, "medium");
  EXPECT_EQ(engines::kimi_model_effort_profile("m2")->default_effort, "high");
  // A configured k3 without efforts replaces the managed one.
  EXPECT_FALSE(engines::kimi_model_effort_profile("kimi-code/k3"));
}

TEST(GrokModels, CacheFileAndLaunchEffort) {
  const fs::path gh = test_support::sandbox() / "grok";
  ScopedEnv home("GROK_HOME", gh.string());
  // No cache: the effort tables of the model ids.
  EXPECT_TRUE(engines::grok_cached_models().empty());
  EXPECT_EQ(engines::grok_launch_effort("grok-4.5", " low "), "low");
  EXPECT_EQ(engines::grok_launch_effort("grok-4.5", "xhigh"), "high");
  EXPECT_EQ(engines::grok_launch_effort("grok-4.6", "max"), "xhigh");
  EXPECT_EQ(engines::grok_launch_effort("grok-build-x", ""), "high");
  EXPECT_EQ(engines::grok_row_for_id("grok-build")["efforts"], Json::parse(R"(["xhigh","high","medium","low"])"));
  EXPECT_EQ(engines::grok_row_for_id("grok-4.6-fast")["default_effort"], "xhigh");
  EXPECT_EQ(engines::grok_row_for_id("g")["label"], "Grok · g");

  test_support::write_file(gh / "models_cache.json", R"({"models": [{"id": "grok-4.5"}]})");
  EXPECT_TRUE(engines::grok_cached_models().empty());

  test_support::write_file(gh / "models_cache.json", R"({"models": {
    "hidden": {"info": {"id": "grok-h", "hidden": true}},
    "grok-key": {"info": {"id": "  ", "reasoning_efforts": [{"value": "low"}, {"value": "high", "default": true}]}},
    "m2": {"id": " grok-two ", "reasoning_efforts": [{"id": "low"}, "high", {"value": "mid"}]},
    "m3": {"id": "grok-4.5-x"},
    "m4": {"id": "grok-odd", "reasoning_efforts": [{"value": "low"}, {"value": " ", "default": true}]},
    "dup": {"id": "grok-two"}
  }})");
  auto list = engines::grok_cached_models();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"grok-key", "grok-two", "grok-4.5-x", "grok-odd"}));
  EXPECT_EQ(list[0]["efforts"], Json::parse(R"(["low","high"])"));
  EXPECT_EQ(list[0]["default_effort"], "high");
  EXPECT_EQ(list[1]["efforts"], Json::parse(R"(["low","mid"])"));
  EXPECT_EQ(list[1]["default_effort"], "low");
  EXPECT_EQ(list[2]["efforts"], Json::parse(R"(["high","medium","low"])"));
  EXPECT_EQ(list[2]["default_effort"], "high");

  EXPECT_EQ(engines::grok_launch_effort("grok-two", "mid"), "mid");
  EXPECT_EQ(engines::grok_launch_effort("grok-two", "xhigh"), "low");
  // The cached default is not listed: the model id's table decides.
  EXPECT_EQ(engines::grok_launch_effort("grok-odd", "medium"), "medium");
  EXPECT_EQ(engines::grok_launch_effort("grok-odd", "zzz"), "high");
}

}  // namespace

namespace {

namespace fs = std::filesystem;
namespace engines = core::engines;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using Strings = std::vector<std::string>;

fs::path model_fixture(const std::string& name) {
  return test_support::source_dir() / "tests/fixtures/engines/models" / name;
}

Strings ids_of(const std::vector<Json>& list) {
  Strings out;
  for (const auto& e : list) out.push_back(e["id"]);
  return out;
}

std::string dump(const std::vector<Json>& list) { return Json(list).dump(); }

std::size_t lines_in(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

TEST(CodexModels, CacheFileThroughTheLaunchDriversReader) {
  const fs::path ch = test_support::sandbox() / "codex";
  ScopedEnv home("CODEX_HOME", ch.string());
  // No file: the built-in list.
  auto list = engines::codex_cached_models();
  EXPECT_EQ(ids_of(list), (Strings{"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna"}));
  EXPECT_EQ(list[0]["default_effort"], "low");
  EXPECT_EQ(list[2]["efforts"], Json::parse(R"(["low","medium","high","xhigh","max"])"));

  test_support::write_file(ch / "models_cache.json", test_support::read_file(model_fixture("codex/models_cache.json")));
  EXPECT_EQ(dump(engines::codex_cached_models()),
            R"([{"id":"gpt-x","label":"GPT X","kind":"cloud","efforts":["low","high","max"],"default_effort":"high"},)"
            R"({"id":"gpt-plain","label":"gpt-plain","kind":"cloud"}])");
  EXPECT_EQ(ids_of(engines::engine_models("codex", {"qwen/qwen3-8b"})),
            (Strings{"gpt-x", "gpt-plain", "alibaba-token-plan/qwen3.8-max-preview"}));
  // The launch driver reads the same file.
  EXPECT_EQ(backend::engine_driver::codex_effort("gpt-x", "max"), "max");
  EXPECT_EQ(backend::engine_driver::codex_effort("gpt-x", "ultra"), "high");

  // Only hidden models, or "models" of another type: the built-in list.
  for (const char* text : {R"({"models":[{"slug":"h","visibility":"hide"}]})", R"({"models":{"slug":"x"}})", "not json"}) {
    test_support::write_file(ch / "models_cache.json", text);
    EXPECT_EQ(engines::codex_cached_models().front()["id"], "gpt-5.6-sol") << text;
  }
  // The token-plan entry is dropped when the cache lists its id.
  test_support::write_file(ch / "models_cache.json",
                           R"({"models":[{"slug":"alibaba-token-plan/qwen3.8-max-preview","display_name":"Mine"}]})");
  EXPECT_EQ(dump(engines::engine_models("codex", {})),
            R"([{"id":"alibaba-token-plan/qwen3.8-max-preview","label":"Mine","kind":"cloud"}])");
  EXPECT_EQ(engines::effective_default_model(backend::engine_driver::BuiltinEngineId::Codex),
            "alibaba-token-plan/qwen3.8-max-preview");
}

TEST(GrokModels, CacheFileFixture) {
  const fs::path gh = test_support::sandbox() / "grok";
  ScopedEnv home("GROK_HOME", gh.string());
  test_support::write_file(gh / "models_cache.json", test_support::read_file(model_fixture("grok/models_cache.json")));
  EXPECT_EQ(dump(engines::grok_cached_models()),
            R"([{"id":"grok-4.5-fast","label":"Grok · grok-4.5-fast","kind":"cloud","efforts":["low","high"],)"
            R"("default_effort":"high"},)"
            R"({"id":"grok-keyed","label":"Grok · grok-keyed","kind":"cloud","efforts":["medium"],"default_effort":"medium"},)"
            R"({"id":"grok-4.5-mini","label":"Grok · grok-4.5-mini","kind":"cloud","efforts":["high","medium","low"],)"
            R"("default_effort":"high"},)"
            R"({"id":"grok-4.6-heavy","label":"Grok · grok-4.6-heavy","kind":"cloud","efforts":["low"],)"
            R"("default_effort":"low"}])");
  EXPECT_EQ(engines::grok_launch_effort("grok-4.5-fast", "xhigh"), "high");
  EXPECT_EQ(engines::grok_launch_effort("grok-4.6-heavy", " low "), "low");
  EXPECT_EQ(engines::grok_launch_effort("grok-4.6-heavy", "xhigh"), "low");

  const std::pair<std::string, Strings> table[] = {
      {"grok-build", {"xhigh", "high", "medium", "low"}},    {"grok-build-2", {"low", "medium", "high", "xhigh"}},
      {"grok-4.6", {"xhigh", "high", "medium", "low"}},      {"grok-4.60-x", {"xhigh", "high", "medium", "low"}},
      {"grok-4.5", {"high", "medium", "low"}},               {"grok-4", {"low", "medium", "high", "xhigh"}},
      {"grok-5-mini", {"low", "medium", "high", "xhigh"}},
  };
  for (const auto& [id, efforts] : table) EXPECT_EQ(engines::grok_row_for_id(id)["efforts"], Json(efforts)) << id;
  EXPECT_EQ(engines::grok_row_for_id("grok-build-2")["default_effort"], "high");
  EXPECT_EQ(engines::grok_row_for_id("grok-build")["default_effort"], "xhigh");
}

TEST(GrokModels, ListingNames) {
  EXPECT_EQ(engines::grok_names_from_listing("Available models:\n\x1b[1m* grok-4.6 (new)\x1b[0m\n* grok-4.5-fast "
                                             "(default)\n* grok-code-1 (beta, grok-)\n* grok- (short)\n"
                                             "\tgrok-4.6,\n(grok-x_1.2)"),
            (Strings{"grok-4.6", "grok-4.5-fast", "grok-code-1", "grok-x_1.2"}));
  EXPECT_TRUE(engines::grok_names_from_listing("").empty());
  EXPECT_TRUE(engines::grok_names_from_listing("Grok-4.6 xgrok-4.6").empty());
}

class GrokLive : public ::testing::Test {
 protected:
  void SetUp() override { engines::invalidate_model_cache("grok"); }
  void TearDown() override { engines::invalidate_model_cache("grok"); }
  void script(const std::string& steps) { test_support::write_file(script_, steps); }
  void cache(const std::string& fixture_name) {
    test_support::write_file(gh_ / "models_cache.json", test_support::read_file(model_fixture(fixture_name)));
  }
  const fs::path gh_ = test_support::sandbox() / "grok-home";
  const fs::path script_ = test_support::sandbox() / "grok.script";
  const fs::path count_ = test_support::sandbox() / "count";
  const fs::path record_ = test_support::sandbox() / "record.json";
  const fs::path grok_ = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "grok");
  ScopedEnv home_{"GROK_HOME", gh_.string()};
  ScopedEnv path_{"WENDRIX_GROK_PATH", grok_.string()};
  ScopedEnv script_env_{"ENGINE_CLI_SCRIPT", script_.string()};
  ScopedEnv count_env_{"ENGINE_CLI_COUNT", count_.string()};
  ScopedEnv record_env_{"ENGINE_CLI_RECORD", record_.string()};
};

TEST_F(GrokLive, TheProgramIsAskedOnlyWhenTheFileGivesNothing) {
  script("grok-models\n");
  cache("grok/models_cache.json");
  EXPECT_EQ(ids_of(engines::grok_live_models()), (Strings{"grok-4.5-fast", "grok-keyed", "grok-4.5-mini", "grok-4.6-heavy"}));
  EXPECT_FALSE(fs::exists(count_));

  engines::invalidate_model_cache("grok");
  cache("grok-array/models_cache.json");
  // Two callers at once start the program once.
  auto one = std::async(std::launch::async, [] { return engines::grok_live_models(); });
  auto two = std::async(std::launch::async, [] { return engines::grok_live_models(); });
  const auto a = one.get(), b = two.get();
  EXPECT_EQ(ids_of(a), (Strings{"grok-4.6", "grok-4.5-fast", "grok-code-1"}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0]["efforts"], Json::parse(R"(["xhigh","high","medium","low"])"));
  EXPECT_EQ(a[2]["default_effort"], "high");
  EXPECT_EQ(engines::engine_models("grok", {"qwen/qwen3-8b"}), a);
  EXPECT_EQ(lines_in(count_), 1u);
  EXPECT_EQ(Json::parse(test_support::read_file(record_))["argv"], Json::parse("[\"" + grok_.string() + "\",\"models\"]"));
  // The default rule takes the slot's list without asking anything.
  EXPECT_EQ(engines::effective_default_model(backend::engine_driver::BuiltinEngineId::Grok), "grok-4.6");

  // Neither file nor listing: the two built-in rows.
  engines::invalidate_model_cache("grok");
  script("print nothing here\n");
  EXPECT_EQ(engines::grok_live_models(), engines::grok_fallback_models());
  EXPECT_EQ(ids_of(engines::grok_fallback_models()), (Strings{"grok-4.6", "grok-4.5"}));
  EXPECT_EQ(lines_in(count_), 2u);
}

TEST(KimiModels, ConfigFixtures) {
  const auto edge = engines::parse_kimi_config_models(test_support::read_file(model_fixture("kimi/edge_cases.toml")));
  EXPECT_EQ(dump(edge),
            R"([{"id":"kimi-code/k3","label":"K3 · managed · 1M ctx","kind":"cloud","efforts":["low","high","max"],)"
            R"("default_effort":"high"},)"
            R"({"id":"boxed","label":"Boxed","kind":"local","efforts":["low","high"]},)"
            R"({"id":"wrong-case","label":"wrong-case","kind":"cloud"},)"
            R"({"id":"studio","label":"studio","kind":"local"},)"
            R"({"id":"on-cloud","label":"on-cloud","kind":"cloud","efforts":["high",""],"default_effort":"max"},)"
            R"({"id":"quoted.key","label":"quoted.key","kind":"local","default_effort":"low"},)"
            R"({"id":"kimi-code/kimi-for-coding","label":"K2.7 Coding · managed","kind":"cloud"},)"
            R"({"id":"kimi-code/kimi-for-coding-highspeed","label":"K2.7 Coding Highspeed · managed","kind":"cloud"}])");

  const auto crlf = engines::parse_kimi_config_models(test_support::read_file(model_fixture("kimi/crlf.toml")));
  EXPECT_EQ(ids_of(crlf), (Strings{"mine", "kimi-code/kimi-for-coding", "kimi-code/kimi-for-coding-highspeed",
                                   "kimi-code/k3"}));
  EXPECT_EQ(crlf[0].dump(), R"({"id":"mine","label":"Mine","kind":"cloud","efforts":["low","medium"]})");

  const auto managed =
      engines::parse_kimi_config_models(test_support::read_file(model_fixture("kimi/managed_override.toml")));
  EXPECT_EQ(dump(managed), R"([{"id":"kimi-code/k3","label":"My K3","kind":"cloud"},{"id":"lm","label":"lm","kind":"local"},)"
                           R"({"id":"kimi-code/kimi-for-coding","label":"K2.7 Coding · managed","kind":"cloud"},)"
                           R"({"id":"kimi-code/kimi-for-coding-highspeed","label":"K2.7 Coding Highspeed · managed",)"
                           R"("kind":"cloud"}])");

  // Profiles read the file afresh.
  const fs::path kh = test_support::sandbox() / "kimi";
  ScopedEnv home("KIMI_CODE_HOME", kh.string());
  test_support::write_file(kh / "config.toml", test_support::read_file(model_fixture("kimi/edge_cases.toml")));
  auto p = engines::kimi_model_effort_profile("on-cloud");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->efforts, (Strings{"high", ""}));
  EXPECT_EQ(p->default_effort, "high");
  EXPECT_FALSE(engines::kimi_model_effort_profile("quoted.key"));
  EXPECT_EQ(engines::kimi_model_effort_profile("boxed")->default_effort, "low");
  test_support::write_file(kh / "config.toml", test_support::read_file(model_fixture("kimi/crlf.toml")));
  EXPECT_EQ(engines::kimi_model_effort_profile("mine")->default_effort, "medium");
  EXPECT_EQ(ids_of(engines::kimi_config_models()).front(), "mine");
  // An empty quoted key names no model.
  EXPECT_EQ(ids_of(engines::parse_kimi_config_models("[models.\"\"]\ndisplay_name = \"x\"\n")).size(), 3u);
}

}  // namespace
