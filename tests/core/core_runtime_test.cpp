// Start-up and shutdown of the core: run marker, control token, temporary
// root of smoke runs, start-up hook, clean and unclean exits of a real
// process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path marker() { return test_support::program_root() / "state.json.running"; }

using test_support::Harness;

TEST(CoreRuntime, SmokeArgumentForms) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"--smoke", true},       {"--native-smoke", true}, {"--x-smoke", true},   {"-native-smoke", false},
      {"--smoke-x", false},    {"smoke", false},         {"--smok", false},     {"---smoke", true},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(core::is_smoke_arg(arg), want) << arg;
}

TEST(CoreRuntime, NormalStartClaimsMarkerAndCleanShutdownSaves) {
  auto h = core::spawn_core_full();
  ASSERT_TRUE(h) << h.error();
  EXPECT_FALSE(h->previous_run_unclean());
  EXPECT_FALSE(h->temporary_data_root());
  ASSERT_TRUE(fs::exists(marker()));
  auto m = Json::parse(test_support::read_file(marker()));
  EXPECT_EQ(m["pid"], ::getpid());
  const std::string tok = h->control_token();
  EXPECT_EQ(tok.size(), 64u);
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h->store().core_url, h->base_url());
  EXPECT_EQ(h->base_url(), "http://127.0.0.1:" + std::to_string(h->port()));

  test_support::http::Client c(h->port());
  c.set_default_headers({"x-wendrix-control-token: " + tok});
  EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
  h->shutdown();
  h->join();
  EXPECT_FALSE(fs::exists(marker()));
  auto saved = Json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  EXPECT_EQ(saved["workspaces"].size(), 1u);
  // The server has stopped.
  EXPECT_EQ(c.get("/health").status, 0);

  auto again = core::spawn_core_full();
  ASSERT_TRUE(again);
  EXPECT_NE(again->control_token(), tok);
  EXPECT_FALSE(again->previous_run_unclean());
  again->shutdown();
  again->join();
}

TEST(CoreRuntime, MarkerOfAVanishedProcessMeansUncleanExit) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  test_support::write_file(marker(), "{\"pid\":" + std::to_string(child) + ",\"started_unix\":1}");
  auto h = core::spawn_core_full();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->previous_run_unclean());
  h->shutdown();
  h->join();
}

TEST(CoreRuntime, StartHookSeedsTheStoreAndSkipsTheMarker) {
  bool called = false;
  auto h = core::spawn_core_full([&](core::store::Store& s) {
    called = true;
    s.write_path = test_support::sandbox() / "hooked.json";
    s.with_write([](core::store::RawState& st) { st.workspaces["seed"] = {{"id", "seed"}, {"name", "Seeded"}}; });
  });
  ASSERT_TRUE(h);
  EXPECT_TRUE(called);
  EXPECT_FALSE(fs::exists(marker()));
  test_support::http::Client c(h->port());
  auto state = Json::parse(c.get("/api/state", {"x-wendrix-control-token: " + h->control_token()}).body);
  ASSERT_EQ(state["workspaces"].size(), 1u);
  EXPECT_EQ(state["workspaces"][0]["name"], "Seeded");
  h->shutdown();
  h->join();
  EXPECT_TRUE(fs::exists(test_support::sandbox() / "hooked.json"));
}

TEST(CoreRuntime, AppProcessLeavesMarkerOnCrashAndRemovesItOnCleanExit) {
  {
    Harness app;
    ASSERT_FALSE(app["port"].empty());
    EXPECT_EQ(app["unclean"], "0");
    EXPECT_TRUE(fs::exists(marker()));
    test_support::http::Client c(app.port());
    EXPECT_EQ(c.get("/health").body, "ok");
    EXPECT_EQ(app.send_and_wait("crash"), 3);
  }
  EXPECT_TRUE(fs::exists(marker()));
  {
    Harness app;
    EXPECT_EQ(app["unclean"], "1");
    test_support::http::Client c(app.port());
    c.set_default_headers({"x-wendrix-control-token: " + app["token"]});
    EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
    EXPECT_EQ(app.send_and_wait("quit"), 0);
  }
  EXPECT_FALSE(fs::exists(marker()));
  auto saved = Json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  EXPECT_EQ(saved["workspaces"].size(), 1u);
}

TEST(CoreRuntime, SmokeRunUsesThrowawayRoot) {
  fs::path root;
  {
    Harness app({"--harness-smoke"});
    root = app["temp_root"];
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.filename().string().rfind("wendrix-native-smoke-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(root / ".mcp_cache"));
    EXPECT_FALSE(fs::exists(marker()));
    test_support::http::Client c(app.port());
    c.set_default_headers({"x-wendrix-control-token: " + app["token"]});
    EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
    EXPECT_EQ(app.send_and_wait("quit"), 0);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(test_support::program_root() / "state.json"));
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace

namespace {

// The load benchmark of "/api/state" keeps working (a short run).
TEST(CoreRuntime, StateBenchmarkRuns) {
  std::string cmd = test_support::fake_exe("state_bench").string() + " --agents 200 --seconds 0.5 --connections 2 --writers 8 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("failures=0"), std::string::npos) << out;
}

// Substitute panes: prompts waiting on an agent record are typed into its
// pane after the pane-ready report, oldest first, not before the pane is 3 s
// old, and the saved state shows them settled.
class HarnessPrompts : public ::testing::Test {
 protected:
  static constexpr const char* NONCE = "11111111111111111111111111111111";

  void write_state(const Json& pending_a2, const Json& pending_a3 = Json::array()) {
    const std::string ws = (test_support::sandbox() / "ws").string();
    fs::create_directories(ws);
    auto agent = [&](const char* id, const Json& pending) {
      Json a = {{"id", id},
                {"workspace_id", "w1"},
                {"engine", "claude-code"},
                {"status", "idle"},
                {"_pending_prompts", pending}};
      a.update(test_support::pending_launch(NONCE, ws));
      return a;
    };
    Json tasks = Json::array({Json{{"id", "t1"}, {"status", "queued"}}});
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws}}}}},
                  {"agents", {{"a2", agent("a2", pending_a2)}, {"a3", agent("a3", pending_a3)}}},
                  {"goals", {{"g1", {{"id", "g1"}, {"tasks", tasks}}}}},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
  }
  static Json saved() { return Json::parse(test_support::read_file(test_support::program_root() / "state.json")); }
  static int pane_ready(Harness& h, const std::string& aid, bool delivered = false) {
    test_support::http::Client c(h.port());
    c.set_default_headers({"x-wendrix-control-token: " + h["token"]});
    Json body = {{"session_generation", NONCE}, {"first_prompt_delivered", delivered}};
    return c.post("/api/agents/" + aid + "/pane-ready", body.dump()).status;
  }
};

TEST_F(HarnessPrompts, PendingPromptsAreTypedAfterPaneReady) {
  write_state(Json::array({Json{{"key", "chat:Conductor:a2:abcd1234"}, {"text", "PROMPT-ONE"}, {"created_at", 0}},
                           Json{{"key", "task:t1"}, {"text", "PROMPT-TWO"}},
                           Json{{"key", "goal:g1:plan-retry-1"}, {"text", "PLAN"}}}),
              Json::array({Json{{"key", "k"}, {"text", "NO-PANE"}, {"created_at", 1}}}));
  Harness h;
  h.command("pane a2");
  const auto paned = std::chrono::steady_clock::now();
  EXPECT_EQ(pane_ready(h, "a2"), 200);
  EXPECT_EQ(pane_ready(h, "a3"), 200);
  std::vector<std::string> typed;
  while (typed.size() < 3) {
    auto line = h.next_line(std::chrono::seconds(30));
    ASSERT_TRUE(line) << "typed so far: " << typed.size();
    if (line->rfind("typed ", 0) != 0) continue;
    if (typed.empty()) {
      EXPECT_GE(std::chrono::steady_clock::now() - paned, std::chrono::seconds(2));
    }
    typed.push_back(*line);
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"typed a2 line \"[queued 1970-01-01 00:00:00 UTC] PROMPT-ONE\"",
                                             "typed a2 line \"PROMPT-TWO\"", "typed a2 line \"PLAN\""}));
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  Json st = saved();
  EXPECT_EQ(st["agents"]["a2"]["_pending_prompts"], Json::array());
  EXPECT_EQ(st["goals"]["g1"]["tasks"][0]["status"], "dispatched");
  EXPECT_TRUE(st["goals"]["g1"]["tasks"][0]["dispatched_at"].is_number());
  EXPECT_EQ(st["goals"]["g1"]["prompt_attempts"], 1);
  EXPECT_TRUE(st["goals"]["g1"]["last_prompt_at"].is_number());
  // No pane: its prompt is kept across the restart.
  EXPECT_EQ(st["agents"]["a3"]["_pending_prompts"].size(), 1u);
  EXPECT_EQ(st["agents"]["a3"]["_pending_prompts"][0]["text"], "NO-PANE");
}

TEST_F(HarnessPrompts, LaunchCarriedPromptIsSettledByPaneReady) {
  Json carried = {{"key", "task:t1"}, {"text", "CARRIED"}, {"created_at", 1}, {"argv_launch", NONCE}};
  Json other = {{"key", "chat:b:a2:1"}, {"text", "LATER"}, {"created_at", 1}};
  write_state(Json::array({carried, other}), Json::array({carried}));
  Harness h;
  EXPECT_EQ(pane_ready(h, "a2", true), 200);
  EXPECT_EQ(pane_ready(h, "a3", false), 200);
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  Json st = saved();
  ASSERT_EQ(st["agents"]["a2"]["_pending_prompts"].size(), 1u);
  EXPECT_EQ(st["agents"]["a2"]["_pending_prompts"][0]["key"], "chat:b:a2:1");
  EXPECT_EQ(st["goals"]["g1"]["tasks"][0]["status"], "dispatched");
  ASSERT_EQ(st["agents"]["a3"]["_pending_prompts"].size(), 1u);
  EXPECT_FALSE(st["agents"]["a3"]["_pending_prompts"][0].contains("argv_launch"));
}

TEST_F(HarnessPrompts, NoisyWorkingPaneGetsNothingUntilQuiet) {
  write_state(Json::array({Json{{"key", "k"}, {"text", "WAIT"}, {"created_at", 1}}}));
  Harness h;
  h.command("pane a2");
  h.command("activity a2 working");
  h.command("output a2");
  EXPECT_EQ(pane_ready(h, "a2"), 200);
  // Five seconds of output several times a second: past the 3 s floor,
  // never quiet for 1.25 s.
  const auto noisy_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < noisy_until) {
    h.send("output a2");
    auto line = h.next_line(std::chrono::milliseconds(250));
    if (line) {
      EXPECT_NE(line->rfind("typed ", 0), 0u) << *line;
    }
  }
  std::optional<std::string> line;
  do line = h.next_line(std::chrono::seconds(20));
  while (line && line->rfind("typed ", 0) != 0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "typed a2 line \"WAIT\"");
  EXPECT_EQ(h.send_and_wait("quit"), 0);
}

}  // namespace
