// Kimi's configured models and effort profiles, Grok's cached models and
// the Grok launch effort.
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
