// Launch specs of built-in engines through the real route, with the engine
// programs stood in for by the engine_cli fake.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/core_fixture.hpp"
#include "support/env.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test_support::ScopedEnv;

class BuiltinLaunch : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    empty_bin_ = test_support::sandbox() / "emptybin";
    fs::create_directories(ws_);
    fs::create_directories(empty_bin_);
    path_.emplace("PATH", empty_bin_.string());
  }

  // Starts a core whose workspace "w1" holds the given agents.
  void start_with(const Json& agents) {
    Json all = Json::object();
    for (const auto& a : agents) {
      Json rec = a;
      rec["workspace_id"] = "w1";
      rec["name"] = rec["id"];
      all[rec["id"].get<std::string>()] = rec;
    }
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws_.string()}}}}},
                  {"agents", all},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  Json spec_ok(const std::string& id) {
    auto r = client_->get("/api/agents/" + id + "/launch-spec", {token_});
    EXPECT_EQ(r.status, 200) << id << ": " << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json();
  }

  fs::path ws_, empty_bin_;
  std::optional<ScopedEnv> path_;
};

TEST_F(BuiltinLaunch, AntigravityModelAndModeFlags) {
  const fs::path agy = test_support::install_fake_as("engine_cli", test_support::sandbox() / "tools", "agy-bin");
  ScopedEnv o("WENDRIX_ANTIGRAVITY_PATH", agy.string());
  ASSERT_NO_FATAL_FAILURE(start_with(Json::array({
      {{"id", "plan"}, {"engine", "antigravity"}, {"model", " m "}, {"permission_mode", "plan"}},
      {{"id", "yolo"}, {"engine", "antigravity"}, {"model", "m"}, {"permission_mode", "yolo"}},
      {{"id", "edits"}, {"engine", "antigravity"}, {"model", "m"}, {"permission_mode", " accept-edits "}},
      {{"id", "cap"}, {"engine", "antigravity"}, {"model", ""}, {"permission_mode", "Plan"}},
  })));
  const std::string p = agy.string();
  const std::pair<const char*, Json> cases[] = {
      {"plan", Json::array({p, "--model", "m", "--mode", "plan"})},
      {"yolo", Json::array({p, "--model", "m", "--dangerously-skip-permissions"})},
      {"edits", Json::array({p, "--model", "m", "--mode", "accept-edits"})},
      {"cap", Json::array({p})},
  };
  for (const auto& [id, argv] : cases) {
    Json j = spec_ok(id);
    EXPECT_EQ(j["argv"], argv) << id;
    EXPECT_EQ(j["files"], Json::object()) << id;
  }
}

TEST_F(BuiltinLaunch, AntigravityProgramIsSearchedInOrder) {
  ASSERT_NO_FATAL_FAILURE(
      start_with(Json::array({{{"id", "ag"}, {"engine", "antigravity"}, {"model", ""}, {"permission_mode", ""}}})));
  // Nothing anywhere: the bare name, and the launch is still prepared.
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({"agy"}));

  const fs::path local = test_support::install_fake_as("engine_cli", test_support::home_dir() / ".local/bin", "agy");
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({local.string()}));

  const fs::path cli = test_support::sandbox() / "cli";
  ScopedEnv home("WENDRIX_CLI_HOME", cli.string());
  test_support::write_file(cli / "bin/agy", "not executable");
  ScopedEnv o("WENDRIX_ANTIGRAVITY_PATH", (test_support::sandbox() / "missing/agy").string());
  EXPECT_EQ(spec_ok("ag")["argv"], Json::array({(cli / "bin/agy").string()}));
}

}  // namespace
