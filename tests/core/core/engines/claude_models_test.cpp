// Claude Code's model names, labels and effort levels, and its model list
// from the built-in table, the user's settings and a fake Claude program
// answering the "list_models" control request.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engines/engines.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace engines = core::engines;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using Strings = std::vector<std::string>;

const Strings kSix{"low", "medium", "high", "xhigh", "max", "ultracode"};
const Strings kThree{"low", "medium", "high"};
const Strings kFour{"low", "medium", "high", "max"};

Strings ids(const std::vector<Json>& list) {
  Strings out;
  for (const auto& e : list) out.push_back(e["id"]);
  return out;
}

const Json& row(const std::vector<Json>& list, const std::string& id) {
  for (const auto& e : list)
    if (e["id"] == id) return e;
  static const Json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

std::size_t index_of(const std::vector<Json>& list, const std::string& id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i]["id"] == id) return i;
  ADD_FAILURE() << "no row " << id;
  return list.size();
}

fs::path fixture(const std::string& name) {
  return test_support::source_dir() / "tests/fixtures/engines/models" / name;
}

std::size_t lines_in(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

TEST(ClaudeNames, IdentifierGrammar) {
  struct Case {
    std::string name;
    std::optional<engines::ClaudeModelName> want;
  };
  const Case cases[] = {
      {"claude-sonnet-4-5-20250929", engines::ClaudeModelName{"Sonnet", "4.5", std::nullopt}},
      {"Claude-Opus-4-7", engines::ClaudeModelName{"Opus", "4.7", std::nullopt}},
      {"CLAUDE-OPUS-4", engines::ClaudeModelName{"Opus", "4", std::nullopt}},
      {"claude-3-5-sonnet-20241022", engines::ClaudeModelName{"Sonnet", "3.5", std::nullopt}},
      {"claude-opus-20250101-4", engines::ClaudeModelName{"Opus", "4", std::nullopt}},
      {"claude-opus-1234567", engines::ClaudeModelName{"Opus", "1234567", std::nullopt}},
      {"claude-opus-123456789", engines::ClaudeModelName{"Opus", "123456789", std::nullopt}},
      {"claude-opus-05", engines::ClaudeModelName{"Opus", "05", std::nullopt}},
      {"claude-opus", engines::ClaudeModelName{"Opus", "", std::nullopt}},
      {"claude-opus-5[1m]", engines::ClaudeModelName{"Opus", "5", "1M"}},
      {" claude-opus-5 [ 1M ] ", engines::ClaudeModelName{"Opus", "5", "1M"}},
      {"claude-big-model-2", engines::ClaudeModelName{"Big Model", "2", std::nullopt}},
      {"claude-opus-4o", std::nullopt},
      {"claude-opus--4", std::nullopt},
      {"claude-opus-", std::nullopt},
      {"claude-", std::nullopt},
      {"claude-4-5", std::nullopt},
      {"gpt-5", std::nullopt},
      {"opus", std::nullopt},
      {"claude-opus-5[beta]", std::nullopt},
      {"claude-opus-5[1m", std::nullopt},
      {"claude-opus-5[m]", std::nullopt},
      {"claude-opus-5[1.5m]", std::nullopt},
      {"claude-opus-5[]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engines::parse_claude_model_id(c.name), c.want) << c.name;
    if (!c.want) EXPECT_EQ(engines::claude_model_label(c.name), std::nullopt) << c.name;
  }
  EXPECT_EQ(engines::split_claude_context("opus"), (engines::ClaudeContextSplit{"opus", std::nullopt}));
  EXPECT_EQ(engines::split_claude_context(" opus[1m] "), (engines::ClaudeContextSplit{"opus", "1M"}));
  EXPECT_EQ(engines::split_claude_context("opus["), std::nullopt);
}

TEST(ClaudeNames, Labels) {
  const std::pair<std::string, std::string> ids_[] = {
      {"claude-opus-4-5", "Claude Opus 4.5"},
      {"claude-haiku-4-5-20251001", "Claude Haiku 4.5"},
      {"claude-opus-5[1m]", "Claude Opus 5 · 1M context"},
      {"claude-fable-5-1[1m]", "Claude Fable 5.1 · 1M context"},
      {"claude-opus-4-1-20250805", "Claude Opus 4.1"},
      {"claude-opus", "Claude Opus"},
  };
  for (const auto& [id, want] : ids_) EXPECT_EQ(engines::claude_model_label(id), want) << id;

  struct Alias {
    std::string alias;
    std::optional<std::string> resolved;
    std::string want;
  };
  const Alias aliases[] = {
      {"opus", std::nullopt, "Claude Opus · latest"},
      {"opus", "claude-opus-5", "Claude Opus 5 · latest"},
      {"opus[1m]", "claude-opus-5", "Claude Opus 5 · latest · 1M context"},
      {"opus[1m]", std::nullopt, "Claude Opus · latest · 1M context"},
      {"sonnet[1m]", std::nullopt, "Claude Sonnet · latest · 1M context"},
      {"opusplan", "claude-opus-5", "Claude Opus plan · Sonnet execute"},
      {"opusplan[1m]", std::nullopt, "Claude Opus plan · Sonnet execute · 1M context"},
      {"Default", "claude-opus-5", "Claude Default"},
      {"best", std::nullopt, "Claude Best"},
      {"opus", "gpt-5", "Claude Opus · latest"},
      // A malformed suffix: the alias as received, untrimmed.
      {" opus[beta]", std::nullopt, "Claude  opus[beta] · latest"},
      {"\u00DFig", std::nullopt, "Claude SSig · latest"},
  };
  for (const auto& a : aliases) EXPECT_EQ(engines::claude_alias_label(a.alias, a.resolved), a.want) << a.alias;
}

TEST(ClaudeNames, EffortLevelsMergeAndVersionOrder) {
  const std::pair<std::string, Strings> levels[] = {
      {"claude-sonnet-4-5-20250929", kThree}, {"Claude-Opus-4-7", kSix},       {"claude-opus-4-6", kFour},
      {"claude-sonnet-4-6[1m]", kFour},       {"claude-opus-5[beta]", kSix},   {"claude-3-7-sonnet", kThree},
      {"claude-opus-4-1-20250805", kThree},   {"claude-opus-4-0", kThree},     {"claude-haiku-4-5-20251001", kThree},
      {"haiku", kThree},                      {"HAIKU[1m]", kThree},           {"opus", kSix},
      {"opusplan", kSix},                     {"sonnet", kSix},                {"fable", kSix},
      {"default", kSix},                      {"best", kSix},                  {"gpt-5", kSix},
      {"claude-opus-4-1-2025080", kSix},      {"my-gateway-model", kSix},
  };
  for (const auto& [name, want] : levels) EXPECT_EQ(engines::claude_effort_levels(name), want) << name;

  EXPECT_EQ(engines::merge_claude_efforts({"low", "high", "xhigh"}, kThree),
            (Strings{"low", "high", "xhigh", "ultracode"}));
  EXPECT_EQ(engines::merge_claude_efforts({"low", "xhigh", "ultracode"}, kThree),
            (Strings{"low", "xhigh", "ultracode"}));
  EXPECT_EQ(engines::merge_claude_efforts({"low"}, kThree), Strings{"low"});
  EXPECT_EQ(engines::merge_claude_efforts({"XHIGH", "low", "low"}, kThree), (Strings{"XHIGH", "low", "low"}));
  EXPECT_EQ(engines::merge_claude_efforts({}, kThree), kThree);

  using Key = std::vector<std::uint32_t>;
  EXPECT_EQ(engines::claude_version_key("4.10"), (Key{4, 10}));
  EXPECT_GT(engines::claude_version_key("4.10"), engines::claude_version_key("4.9"));
  EXPECT_LT(engines::claude_version_key("4.9"), engines::claude_version_key("5"));
  EXPECT_LT(engines::claude_version_key("5"), engines::claude_version_key("5.1"));
  EXPECT_EQ(engines::claude_version_key(""), Key{0});
  EXPECT_EQ(engines::claude_version_key("4.x.4294967296.4294967295."), (Key{4, 0, 0, 4294967295u, 0}));
}

TEST(ClaudeNames, CacheEntriesReadBack) {
  const engines::ClaudeListedModel m{"opus", " Most capable", "claude-opus-5", {"low", "xhigh"}};
  const Json v = engines::claude_listed_model_to_value(m);
  EXPECT_EQ(v.dump(), R"({"id":"opus","description":" Most capable","resolved":"claude-opus-5","efforts":["low","xhigh"]})");
  EXPECT_EQ(engines::claude_listed_model_from_value(v), m);
  EXPECT_EQ(engines::claude_listed_model_from_value(Json::parse(R"({"id":"x","description":3,"efforts":["a",1]})")),
            (engines::ClaudeListedModel{"x", "", "", {"a"}}));
  EXPECT_EQ(engines::claude_listed_model_from_value(Json::parse(R"({"id":1})")), std::nullopt);
  EXPECT_EQ(engines::claude_listed_model_from_value(Json::parse(R"({"description":"x"})")), std::nullopt);
}

class ClaudeCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    engines::invalidate_model_cache("claude-code");
    test_support::install_fake_as("engine_cli", cli_, "claude");
  }
  void TearDown() override { engines::invalidate_model_cache("claude-code"); }
  void script(const std::string& steps) { test_support::write_file(script_, steps); }
  std::uint32_t empty_probes() {
    return engines::CLAUDE_MODELS_CACHE().with([](engines::ModelDiscoveryCache& c) { return c.empty_probes; });
  }

  const fs::path cli_ = test_support::sandbox() / "cli";
  const fs::path script_ = test_support::sandbox() / "claude.script";
  const fs::path count_ = test_support::sandbox() / "count";
  const fs::path stdin_ = test_support::sandbox() / "stdin";
  const fs::path record_ = test_support::sandbox() / "record.json";
  ScopedEnv cli_home_{"WENDRIX_CLI_HOME", cli_.string()};
  ScopedEnv script_env_{"ENGINE_CLI_SCRIPT", script_.string()};
  ScopedEnv count_env_{"ENGINE_CLI_COUNT", count_.string()};
  ScopedEnv stdin_env_{"ENGINE_CLI_STDIN", stdin_.string()};
  ScopedEnv record_env_{"ENGINE_CLI_RECORD", record_.string()};
  ScopedEnv e1_{"ANTHROPIC_DEFAULT_FABLE_MODEL", std::nullopt}, e2_{"ANTHROPIC_DEFAULT_OPUS_MODEL", "opus"},
      e3_{"ANTHROPIC_DEFAULT_SONNET_MODEL", " claude-sonnet-9 "}, e4_{"ANTHROPIC_DEFAULT_HAIKU_MODEL", "  "},
      e5_{"ANTHROPIC_CUSTOM_MODEL_OPTION", "gateway/custom"};
};

const Strings kBuiltinIds{"default",
                          "best",
                          "fable",
                          "opus",
                          "sonnet",
                          "haiku",
                          "opus[1m]",
                          "sonnet[1m]",
                          "opusplan",
                          "claude-fable-5-1[1m]",
                          "claude-fable-5",
                          "claude-opus-5",
                          "claude-opus-5[1m]",
                          "claude-sonnet-5",
                          "claude-haiku-4-5-20251001",
                          "claude-opus-4-8",
                          "claude-opus-4-7",
                          "claude-opus-4-6",
                          "claude-sonnet-4-6",
                          "claude-opus-4-5",
                          "claude-sonnet-4-5-20250929",
                          "claude-opus-4-1-20250805"};

TEST_F(ClaudeCatalogue, WithoutAListingTheTableAndTheUsersRowsStay) {
  script("claude-list-models " + fixture("claude/list_models_empty.json").string() + "\n");
  test_support::write_file(test_support::home_dir() / ".claude/settings.json",
                           test_support::read_file(fixture("claude/settings.json")));
  const auto rows = engines::claude_catalogue();
  Strings want = kBuiltinIds;
  for (const char* id : {"claude-opus-4-1", "my-gateway-model", "claude-sonnet-4-7[1m]", "claude-sonnet-9",
                         "gateway/custom"})
    want.push_back(id);
  EXPECT_EQ(ids(rows), want);
  EXPECT_EQ(rows[0].dump(), R"({"id":"default","label":"Claude Default","kind":"cloud","tier":"alias","efforts":)"
                            R"(["low","medium","high","xhigh","max","ultracode"]})");
  EXPECT_EQ(row(rows, "opus[1m]")["label"], "Claude Opus · latest · 1M context");
  EXPECT_EQ(row(rows, "opusplan")["label"], "Claude Opus plan · Sonnet execute");
  EXPECT_EQ(row(rows, "claude-opus-4-6")["efforts"], Json(kFour));
  EXPECT_EQ(row(rows, "claude-haiku-4-5-20251001")["label"], "Claude Haiku 4.5");
  EXPECT_EQ(row(rows, "claude-opus-4-1").dump(),
            R"({"id":"claude-opus-4-1","label":"Claude Opus 4.1","kind":"cloud","efforts":["low","medium","high"]})");
  EXPECT_EQ(row(rows, "claude-sonnet-4-7[1m]")["label"], "Claude Sonnet 4.7 · 1M context");
  EXPECT_EQ(row(rows, "gateway/custom")["label"], "gateway/custom");
  for (const auto& r : rows) {
    EXPECT_FALSE(r.contains("source")) << r.dump();
    EXPECT_FALSE(r.contains("description")) << r.dump();
  }
  // Asked once: the empty answer stays until the slot is emptied.
  EXPECT_EQ(engines::claude_catalogue(), rows);
  EXPECT_EQ(lines_in(count_), 1u);
  EXPECT_EQ(empty_probes(), 1u);
  EXPECT_EQ(test_support::read_file(stdin_), engines::CLAUDE_LIST_MODELS_REQUEST);
  // The default rule never waits for the program.
  EXPECT_EQ(engines::effective_default_model(backend::engine_driver::BuiltinEngineId::ClaudeCode), "opus");
  EXPECT_EQ(lines_in(count_), 1u);

  engines::invalidate_model_cache("claude-code");
  EXPECT_EQ(empty_probes(), 0u);
  script("exit 0\n");  // reads nothing, answers nothing
  EXPECT_EQ(ids(engines::claude_catalogue()), want);
  EXPECT_EQ(lines_in(count_), 2u);
  EXPECT_EQ(empty_probes(), 1u);
}

TEST_F(ClaudeCatalogue, AListingIsMergedIntoTheTable) {
  script("claude-list-models " + fixture("claude/list_models.json").string() + "\n");
  const auto rows = engines::claude_catalogue();

  // The request: the fixed arguments and one line on standard input.
  EXPECT_EQ(test_support::read_file(stdin_), engines::CLAUDE_LIST_MODELS_REQUEST);
  EXPECT_EQ(std::string(engines::CLAUDE_LIST_MODELS_REQUEST),
            R"({"type":"control_request","request_id":"wendrix-model-discovery","request":{"subtype":"list_models"}})");
  const Json rec = Json::parse(test_support::read_file(record_));
  EXPECT_EQ(rec["argv"], Json::parse(R"([")" + (cli_ / "claude").string() +
                                     R"(","--bare","-p","--input-format","stream-json","--output-format",)"
                                     R"("stream-json","--verbose"])"));

  const Json& opus = row(rows, "opus");
  EXPECT_EQ(opus.dump(), R"({"id":"opus","label":"Claude Opus 5 · latest","kind":"cloud","tier":"alias","efforts":)"
                         R"(["low","medium","high","xhigh","ultracode"],"description":"Most capable","source":"probed"})");
  EXPECT_EQ(row(rows, "opus[1m]")["label"], "Claude Opus 5 · latest · 1M context");
  EXPECT_EQ(row(rows, "opus[1m]")["source"], "built-in");
  EXPECT_EQ(row(rows, "default")["label"], "Claude Default");
  EXPECT_EQ(row(rows, "sonnet")["label"], "Claude Sonnet · latest");
  EXPECT_EQ(row(rows, "claude-haiku-4-5-20251001")["source"], "built-in");
  EXPECT_EQ(row(rows, "claude-haiku-4-5-20251001")["efforts"], Json(kThree));
  for (const auto& r : rows) EXPECT_TRUE(r.contains("source")) << r.dump();

  // New alias after "opusplan"; new pinned rows by family and version.
  EXPECT_EQ(index_of(rows, "opusplan[1m]"), index_of(rows, "opusplan") + 1);
  EXPECT_EQ(row(rows, "opusplan[1m]").dump(),
            R"({"id":"opusplan[1m]","label":"Claude Opus plan · Sonnet execute · 1M context","kind":"cloud",)"
            R"("tier":"alias","efforts":["low","medium","high","xhigh","max","ultracode"],"source":"probed"})");
  EXPECT_EQ(index_of(rows, "claude-zeta-1"), index_of(rows, "opusplan[1m]") + 1);
  EXPECT_EQ(row(rows, "claude-zeta-1")["tier"], "pinned");
  EXPECT_EQ(index_of(rows, "claude-opus-5-1") + 1, index_of(rows, "claude-opus-5"));
  EXPECT_EQ(row(rows, "claude-opus-5-1").dump(),
            R"({"id":"claude-opus-5-1","label":"Claude Opus 5.1","kind":"cloud","tier":"pinned","efforts":)"
            R"(["low","high"],"source":"probed"})");
  EXPECT_EQ(index_of(rows, "claude-opus-4-9"), index_of(rows, "claude-opus-5[1m]") + 1);
  EXPECT_EQ(row(rows, "claude-opus-4-9")["efforts"], Json(kSix));
  // A disabled entry hides the later one of the same value.
  for (const auto& r : rows) EXPECT_NE(r["id"], "secret-x");
  EXPECT_EQ(rows.size(), kBuiltinIds.size() + 4 + 2);  // four new rows, two from the environment

  // Stored as listed; asked once until the slot is emptied.
  EXPECT_EQ(empty_probes(), 0u);
  EXPECT_EQ(engines::claude_live_models().size(), 5u);
  EXPECT_EQ(engines::claude_catalogue(), rows);
  EXPECT_EQ(lines_in(count_), 1u);
  engines::invalidate_model_cache("claude-code");
  script("claude-list-models " + fixture("claude/list_models_empty.json").string() + "\n");
  EXPECT_EQ(ids(engines::claude_catalogue()).size(), kBuiltinIds.size() + 2);
  EXPECT_EQ(lines_in(count_), 2u);
}

TEST(ClaudeListing, OnlyTheFirstResponseWithAModelCounts) {
  const std::string out =
      "not json\n"
      "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"response\":{\"models\":[{\"value\":\"a\","
      "\"disabled\":true}]}}}\n"
      "[\"control_response\"]\n"
      "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"response\":{\"models\":[{\"value\":\" b \","
      "\"supportsEffort\":\"yes\",\"supportedEffortLevels\":[\"low\"],\"resolvedModel\":7}]}}}\r\n"
      "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"response\":{\"models\":[{\"value\":\"c\"}]}}}\n";
  const auto listed = engines::parse_claude_list_models(out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (engines::ClaudeListedModel{"b", "", "", {}}));
  EXPECT_TRUE(engines::parse_claude_list_models("").empty());
  EXPECT_TRUE(engines::parse_claude_list_models(
                  R"({"type":"control_response","response":{"subtype":"error","response":{"models":[{"value":"x"}]}}})")
                  .empty());
}

TEST(ClaudeListing, MergeRules) {
  std::vector<Json> rows = {engines::claude_row("opus", "Claude Opus · latest", "alias"),
                            engines::claude_row("claude-opus-5", "Claude Opus 5", "pinned"),
                            engines::claude_row("claude-opus-4-10", "Claude Opus 4.10", "pinned"),
                            engines::claude_row("claude-opus-4-8", "Claude Opus 4.8", "legacy")};
  const std::vector<engines::ClaudeListedModel> listed = {
      {"claude-opus-4-9", "", "", {}}, {"claude-opus-4-10-1", "", "", {}}, {"claude-opus-4-7", "", "", {}}};
  const auto out = engines::merge_claude_catalogue(rows, listed);
  // Inside the pinned run by version; an old model stays out of the legacy rows.
  EXPECT_EQ(ids(out), (Strings{"opus", "claude-opus-5", "claude-opus-4-10-1", "claude-opus-4-10", "claude-opus-4-9",
                               "claude-opus-4-7", "claude-opus-4-8"}));
  // Without pinned rows a new one goes after the alias run.
  const auto bare = engines::merge_claude_catalogue({engines::claude_row("opus", "x", "alias"),
                                                     engines::claude_row("claude-opus-4-8", "y", "legacy")},
                                                    {{"claude-x-1", "", "", {}}, {"newalias", "", "claude-opus-6", {}}});
  EXPECT_EQ(ids(bare), (Strings{"opus", "newalias", "claude-x-1", "claude-opus-4-8"}));
  EXPECT_EQ(bare[1]["label"], "Claude Opus 6 · latest");
  EXPECT_EQ(engines::probed_alias_resolution({{"OPUS[1m]", "", "claude-opus-6", {}}}, "opus"), "claude-opus-6");
  EXPECT_EQ(engines::probed_alias_resolution({{"opus", "", "", {}}}, "opus"), std::nullopt);
  EXPECT_EQ(engines::probed_alias_resolution({{"opus-x", "", "claude-opus-6", {}}}, "opus"), std::nullopt);
}

}  // namespace
