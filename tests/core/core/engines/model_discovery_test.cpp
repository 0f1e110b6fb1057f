// The bounded runner against real child processes, the discovery slots and
// the catalogue refresh flag.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engines/engines.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace engines = core::engines;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The fake engine program playing the given script steps.
engines::PreparedCommand fake(const std::string& steps, std::vector<std::string> args = {}) {
  static int n = 0;
  const fs::path script = test_support::sandbox() / ("script" + std::to_string(++n));
  test_support::write_file(script, steps);
  engines::PreparedCommand c;
  c.argv.push_back(test_support::fake_exe("engine_cli").string());
  for (auto& a : args) c.argv.push_back(std::move(a));
  c.env["ENGINE_CLI_SCRIPT"] = script.string();
  return c;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t lines_in(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

TEST(BoundedRunner, OutputOfAnyExitStatusAndInput) {
  EXPECT_EQ(engines::command_stdout_with_input(fake("print one\nstderr hidden\nprint two\nexit 3\n"), std::nullopt,
                                               engines::NO_OUTPUT_LIMIT),
            "one\ntwo\n");
  engines::PreparedCommand cat{{"cat"}, {}};
  EXPECT_EQ(engines::command_stdout_with_input(cat, std::string("request line\n"), engines::NO_OUTPUT_LIMIT),
            "request line\n");
  // Without input the program reads an empty standard input.
  EXPECT_EQ(engines::command_stdout_with_input(cat, std::nullopt, engines::NO_OUTPUT_LIMIT), "");
  EXPECT_FALSE(engines::command_stdout_with_input({{"/no/such/program"}, {}}, std::nullopt, 10));
  EXPECT_FALSE(engines::command_stdout_with_input({}, std::nullopt, 10));
  // Invalid UTF-8 is replaced, not dropped.
  engines::PreparedCommand printf_cmd{{"printf", "a\\377b"}, {}};
  EXPECT_EQ(engines::command_stdout_with_input(printf_cmd, std::nullopt, 100), "a\uFFFDb");
}

TEST(BoundedRunner, ByteLimitsAndTheHardCap) {
  auto out = engines::command_stdout_with_input(fake("flood 5000000\n"), std::nullopt, 4194304);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 4194304u);
  // A caller without a limit still gets no more than the cap; the flooding
  // program meets a closed pipe and ends.
  const auto t = Clock::now();
  out = engines::command_stdout_with_input(fake("flood 20971520\n"), std::nullopt, engines::NO_OUTPUT_LIMIT);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), engines::OUTPUT_CAP);
  EXPECT_LT(seconds_since(t), 11.0);
}

TEST(BoundedRunner, DeadlineKillsTheWholeGroup) {
  const fs::path count = test_support::sandbox() / "count";
  auto cmd = fake("print early\nfork-hold 30000\nsleep 30000\n");
  cmd.env["ENGINE_CLI_COUNT"] = count.string();
  const auto t = Clock::now();
  EXPECT_FALSE(engines::command_stdout_with_input(cmd, std::nullopt, engines::NO_OUTPUT_LIMIT, {1500ms, 1000ms}));
  const double took = seconds_since(t);
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(lines_in(count), 1u);
}

TEST(BoundedRunner, EarlyExitWithAChildHoldingTheOutputGivesNoneAfterTheGrace) {
  const auto t = Clock::now();
  // The child keeps the pipe for 20 s; the run gives up one second after
  // the program's own exit and ends the child with its group.
  EXPECT_FALSE(engines::command_stdout_with_input(fake("print listed\nfork-hold 20000\nexit 0\n"), std::nullopt,
                                                  engines::NO_OUTPUT_LIMIT));
  const double took = seconds_since(t);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
  // A child that lets go within the second does not spoil the answer.
  EXPECT_EQ(engines::command_stdout_with_input(fake("print listed\nfork-hold 200\nexit 0\n"), std::nullopt,
                                               engines::NO_OUTPUT_LIMIT),
            "listed\n");
}

TEST(ModelSlots, OneRunPerEmptyingAndInvalidation) {
  const fs::path count = test_support::sandbox() / "count";
  const fs::path script = test_support::sandbox() / "agy.script";
  test_support::write_file(script, "sleep 300\nagy-models gemini-3-pro flash-2\n");
  const fs::path bin = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "agy");
  ScopedEnv path("WENDRIX_ANTIGRAVITY_PATH", bin.string()), s("ENGINE_CLI_SCRIPT", script.string()),
      c("ENGINE_CLI_COUNT", count.string());
  engines::invalidate_model_cache("antigravity");

  auto a = std::async(std::launch::async, [] { return engines::antigravity_live_models(); });
  auto b = std::async(std::launch::async, [] { return engines::antigravity_live_models(); });
  const auto la = a.get(), lb = b.get();
  EXPECT_EQ(Json(la).dump(), R"([{"id":"gemini-3-pro","label":"Antigravity · gemini-3-pro","kind":"cloud"},)"
                             R"({"id":"flash-2","label":"Antigravity · flash-2","kind":"cloud"}])");
  EXPECT_EQ(la, lb);
  EXPECT_EQ(engines::antigravity_live_models(), la);
  EXPECT_EQ(lines_in(count), 1u);
  EXPECT_EQ(engines::effective_default_model(backend::engine_driver::BuiltinEngineId::Antigravity), "gemini-3-pro");

  // Keys outside the four, and slots never created, are left alone.
  for (const char* key : {"codex", "kimi-code", "muse", "other", ""}) engines::invalidate_model_cache(key);
  EXPECT_EQ(engines::antigravity_live_models(), la);
  EXPECT_EQ(lines_in(count), 1u);
  if (!engines::existing_model_slot("grok")) {
    engines::invalidate_model_cache("grok");
    EXPECT_EQ(engines::existing_model_slot("grok"), nullptr);
  }

  // An emptied slot asks again; a run that finds nothing is kept too.
  test_support::write_file(script, "print nothing here\n");
  engines::invalidate_model_cache("antigravity");
  EXPECT_TRUE(engines::antigravity_live_models().empty());
  EXPECT_TRUE(engines::antigravity_live_models().empty());
  EXPECT_EQ(lines_in(count), 2u);
  engines::invalidate_model_cache("antigravity");
}

TEST(ModelSlots, OpenCodeListingThroughItsProgram) {
  const fs::path script = test_support::sandbox() / "oc.script";
  test_support::write_file(script, "opencode-listing\n");
  const fs::path rec = test_support::sandbox() / "rec.json";
  const fs::path bin = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "opencode");
  ScopedEnv path("WENDRIX_OPENCODE_PATH", bin.string()), s("ENGINE_CLI_SCRIPT", script.string()),
      r("ENGINE_CLI_RECORD", rec.string());
  engines::invalidate_model_cache("opencode");
  auto list = engines::opencode_live_models();
  EXPECT_EQ(Json::parse(test_support::read_file(rec))["argv"], Json::parse(R"([")" + bin.string() +
                                                                           R"(","models","--verbose"])"));
  std::vector<std::string> got;
  for (const auto& e : list) got.push_back(e["id"]);
  EXPECT_EQ(got, (std::vector<std::string>{"anthropic/claude-x", "openai/gpt-y", "lmstudio/qwen/qwen3-8b",
                                           "broken/model", "LMStudio/upper"}));
  EXPECT_EQ(engines::opencode_variant_options("anthropic/claude-x", "high"), Json::parse(R"({"thinking":{"budget":3}})"));
  EXPECT_FALSE(engines::opencode_variant_options("anthropic/claude-x", "xhigh"));
  EXPECT_FALSE(engines::opencode_variant_options("lmstudio/qwen/qwen3-8b", "medium"));

  // The local entry made from LM Studio's id wins over the listed one.
  auto models = engines::engine_models("opencode", {"qwen/qwen3-8b"});
  EXPECT_EQ(models[0].dump(), R"({"id":"lmstudio/qwen/qwen3-8b","label":"Local · qwen/qwen3-8b","kind":"local"})");
  EXPECT_EQ(models[1]["id"], "bailian-token-plan/qwen3.8-max-preview");
  EXPECT_EQ(models.size(), 6u);
  engines::invalidate_model_cache("opencode");
}

TEST(ModelSlots, DefaultsWithoutWaitingForABusySlot) {
  using backend::engine_driver::BuiltinEngineId;
  engines::invalidate_model_cache("opencode");
  engines::OPENCODE_MODELS_CACHE().with([](engines::ModelDiscoveryCache& c) {
    c.models = {Json{{"id", "listed/model"}}};
    c.fetched_at = Clock::now();
  });
  EXPECT_EQ(engines::effective_default_model(BuiltinEngineId::OpenCode), "listed/model");
  std::promise<void> held, release;
  std::thread discovery([&] {
    engines::OPENCODE_MODELS_CACHE().with([&](engines::ModelDiscoveryCache&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  // A discovery holds the slot: the candidate, at once.
  EXPECT_EQ(engines::effective_default_model(BuiltinEngineId::OpenCode), "lmstudio/qwen/qwen3.6-35b-a3b");
  release.set_value();
  discovery.join();
  EXPECT_EQ(engines::effective_default_model(BuiltinEngineId::Codex), "gpt-5.6-sol");
  EXPECT_EQ(engines::effective_default_model(BuiltinEngineId::Muse), "muse-spark-1.3");
  EXPECT_EQ(engines::effective_default_model(BuiltinEngineId::ClaudeCode), "opus");
  engines::invalidate_model_cache("opencode");
}

TEST(CatalogueRefresh, OneAtATime) {
  const fs::path script = test_support::sandbox() / "agy.script";
  test_support::write_file(script, "sleep 1000\nagy-models fresh-model\n");
  const fs::path bin = test_support::install_fake_as("engine_cli", test_support::sandbox() / "bin", "agy");
  ScopedEnv path("WENDRIX_ANTIGRAVITY_PATH", bin.string()), s("ENGINE_CLI_SCRIPT", script.string()),
      lms("LMS_BASE", "http://127.0.0.1:9");
  // A list stored before the refresh is replaced by what the program says now.
  engines::invalidate_model_cache("antigravity");
  engines::ANTIGRAVITY_MODELS_CACHE().with([](engines::ModelDiscoveryCache& c) {
    c.models = {Json{{"id", "stale"}}};
    c.fetched_at = Clock::now();
  });
  ASSERT_TRUE(engines::spawn_model_catalogue_refresh());
  EXPECT_TRUE(engines::CATALOGUE_REFRESH_IN_FLIGHT.load());
  EXPECT_FALSE(engines::spawn_model_catalogue_refresh());
  const auto t = Clock::now();
  while (engines::CATALOGUE_REFRESH_IN_FLIGHT.load() && seconds_since(t) < 20) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(engines::CATALOGUE_REFRESH_IN_FLIGHT.load());
  EXPECT_EQ(engines::antigravity_live_models()[0]["id"], "fresh-model");
  ASSERT_TRUE(engines::spawn_model_catalogue_refresh());
  while (engines::CATALOGUE_REFRESH_IN_FLIGHT.load() && seconds_since(t) < 40) std::this_thread::sleep_for(20ms);
  engines::invalidate_model_cache("antigravity");
}

}  // namespace
