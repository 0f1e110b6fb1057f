// The window's pane start-up service frame by frame: stops, exit reports,
// clean restarts, restore gathering and confirmation failures, with real
// children in real PTYs and a scripted core on loopback; and the reading of
// a CLI that quit at start.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "proc/backend/proc_util.hpp"
#include "browser/browser.hpp"
#include "browser/panes/pane_lifecycle.hpp"
#include "client/launch.hpp"
#include "core/panes/pane_helpers.hpp"
#include "support/fake_core.hpp"
#include "support/main_window.hpp"

using namespace std::chrono_literals;
using test_support::FakeCore;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using browser::ExitClass;

namespace {
// Waits for the condition, long enough for a loaded machine.
template <class F>
bool eventually(F f) {
  return proc_util::eventually(f, std::chrono::milliseconds(20000));
}
}  // namespace

// ---- the exit classification ------------------------------------------------

TEST(ExitClassification, FirstMatchingPhraseThenTheEngineKind) {
  struct Case {
    std::string screen;
    std::string engine;
    bool update_known;
    ExitClass cls;
  } cases[] = {
      {"Claude Code is NEWER  THAN the\nmaximum version allowed", "claude-code", true, ExitClass::PolicyBlocked},
      {"Error: Cannot find module 'x'\nneeds an update", "claude-code", false, ExitClass::Reinstall},
      {"The system cannot find the path specified.", "my-cli", false, ExitClass::Reinstall},
      {"STATUS_DLL_NOT_FOUND", "codex", true, ExitClass::Reinstall},
      {"This version is older than the\n  minimum version", "codex", false, ExitClass::NeedsUpdate},
      {"To update, please run:\n  claude update", "claude-code", false, ExitClass::NeedsUpdate},
      {"Auto-updater failed", "opencode", false, ExitClass::NeedsUpdate},
      {"Can't auto-update", "my-cli", false, ExitClass::NeedsUpdate},
      {"segfault", "claude-code", false, ExitClass::UnknownExit},
      {"segfault", "claude-code", true, ExitClass::NeedsUpdate},
      {"segfault", "my-cli", false, ExitClass::Reinstall},
      {"segfault", "my-cli", true, ExitClass::NeedsUpdate},
      {"", "grok", false, ExitClass::UnknownExit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::classify_exit(c.screen, c.engine, c.update_known), c.cls) << c.screen << " / " << c.engine;
  }
  EXPECT_EQ(browser::normalize_exit_text("  A\tB \n\n C  "), "a b c");
}

TEST(ExitClassification, AnUpdateIsKnownFromTheCatalogue) {
  auto engine = [](std::string installed, std::string latest, bool flag) {
    model::EngineInfo e;
    e.id = "codex";
    e.installed_version = std::move(installed);
    e.latest_version = std::move(latest);
    e.update_available = flag;
    return std::vector<model::EngineInfo>{e};
  };
  EXPECT_TRUE(browser::engine_update_known(engine("1.0", "", true), "codex"));
  EXPECT_TRUE(browser::engine_update_known(engine(" 1.0 ", "1.1", false), "codex"));
  EXPECT_FALSE(browser::engine_update_known(engine("1.0 ", " 1.0", false), "codex"));
  EXPECT_FALSE(browser::engine_update_known(engine("  ", "1.1", true), "codex"));
  EXPECT_FALSE(browser::engine_update_known(engine("1.0", "1.1", true), "grok"));
}

TEST(ExitClassification, MessagesAndPromptKinds) {
  struct Case {
    ExitClass cls;
    std::string engine;
    std::string message;
    std::optional<std::uint8_t> prompt;
  } cases[] = {
      {ExitClass::PolicyBlocked, "claude-code",
       "This agent couldn't start: this Claude Code version isn't allowed to run. Install a version your policy "
       "allows, then start it again.",
       std::nullopt},
      {ExitClass::NeedsUpdate, "my-cli",
       "This agent exited before its saved session was initialized. Check the terminal settings, then start it again.",
       std::nullopt},
      {ExitClass::NeedsUpdate, "antigravity",  // nothing Wendrix can install
       "This agent exited before its saved session was initialized. Check the terminal settings, then start it again.",
       std::nullopt},
      {ExitClass::NeedsUpdate, "codex",
       "This agent couldn't start: Codex CLI needs an update. Update it, then start the agent again.", 0},
      {ExitClass::UnknownExit, "grok",
       "This agent exited before its saved session was initialized — its pane below still shows what Grok Build "
       "printed. Updating Grok Build usually fixes this, then start it again.",
       1},
      {ExitClass::Reinstall, "kimi-code",
       "This agent exited before its saved session was initialized. Reinstall the Kimi Code CLI engine to fix this, "
       "then start it again.",
       2},
  };
  for (const auto& c : cases) {
    const auto v = browser::exit_verdict(c.cls, c.engine);
    EXPECT_EQ(v.message, c.message);
    EXPECT_EQ(v.prompt_kind, c.prompt) << c.engine;
  }
}

// ---- the service ----------------------------------------------------------------

namespace {

class PaneService : public ::testing::Test {
 protected:
  void SetUp() override { (void)agent_pty::drain_pane_lifecycle_requests(); }
  void TearDown() override {
    if (b) b->panes.clear();
    (void)browser::take_pane_confirmation_failures();
    for (const char* id : {"a1", "a2", "a3"}) {
      browser::forget_pane_build(id);
      client::forget_launch_spec(id);
    }
  }
  // The window with a scripted core (or none); the stop deadlines on the test's clock.
  void open_window(bool with_core = true) {
    if (with_core) {
      core.emplace([this](const FakeCore::Request& r) {
        std::lock_guard lock(mu);
        if (r.target.rfind("/api/agents/", 0) != 0) return FakeCore::Reply{404, R"({"detail":"not here"})"};
        calls.push_back(r.target.substr(std::string("/api/agents/").size()) + " " + generation_of(r.body));
        return script(r);
      });
      b = w.make(core->base(), "control");
    } else {
      b = w.make();
    }
    b->lifecycle.now = [this] { return now; };
  }
  static std::string generation_of(const std::string& body) {
    auto v = Json::parse(body, nullptr, false);
    return v.is_object() && v.contains("session_generation") ? v["session_generation"].dump() : "-";
  }
  std::vector<std::string> agent_calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void run(const model::AppState& state) { b->service_pane_lifecycle(state, true, w.frame); }

  // A live (or finished) pane of a /bin/sh script, generation "gen-1".
  void add_pane(const std::string& id, const std::string& script = "exec sleep 30") {
    auto pane = pane_helpers::open(pane_helpers::sh_spec(script), id);
    ASSERT_TRUE(pane);
    b->panes.insert_or_assign(id, pane::AgentPane(std::unique_ptr<pane::TermPaneView>(pane.release())));
  }
  bool alive(const std::string& id) {
    auto it = b->panes.find(id);
    return it != b->panes.end() && it->second.terminal()->is_alive();
  }
  static model::AppState state_of(std::vector<std::tuple<std::string, std::string, std::string>> agents) {
    model::AppState s;
    std::set<std::string> seen;
    for (auto& [id, ws, status] : agents) {
      model::Agent a;
      a.id = id;
      a.name = "Agent " + id;
      a.workspace_id = ws;
      a.status = status;
      a.engine = "claude-code";
      s.agents.push_back(a);
      if (seen.insert(ws).second) {
        model::Workspace w;
        w.id = ws;
        s.workspaces.push_back(w);
      }
    }
    return s;
  }
  static FakeCore::Reply reply(unsigned status, std::string detail = {}) {
    return {status, detail.empty() ? "{}" : Json{{"detail", detail}}.dump()};
  }

  test_support::MainWindow w;
  std::mutex mu;
  std::vector<std::string> calls;  // "{agent}/{route} {generation}"
  std::function<FakeCore::Reply(const FakeCore::Request&)> script = [](const FakeCore::Request&) { return reply(200); };
  std::optional<FakeCore> core;
  std::unique_ptr<browser::Browser> b;
  agent_pty::Instant now = std::chrono::steady_clock::now();
};

}  // namespace

TEST_F(PaneService, AStopAnsweredTooEarlyKeepsThePaneThreeSecondsThenDropsIt) {
  script = [](const FakeCore::Request& r) { return r.body.find("gen-1") != std::string::npos ? reply(425) : reply(200); };
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  const auto state = state_of({{"a1", "w1", "idle"}});
  agent_pty::request_pane_stop("a1");
  agent_pty::request_pane_start("a1");  // dropped: the stop is postponed
  run(state);
  EXPECT_TRUE(alive("a1"));
  EXPECT_EQ(b->lifecycle.stop_deadlines.count("a1"), 1u);
  EXPECT_EQ(b->lifecycle.pending_starts.count("a1"), 0u);
  EXPECT_TRUE(w.frame.repaint_at());
  now += 1s;
  run(state);
  EXPECT_TRUE(alive("a1"));
  now += 2s;
  run(state);
  EXPECT_EQ(b->panes.count("a1"), 0u);
  EXPECT_TRUE(b->lifecycle.stop_deadlines.empty());
  EXPECT_EQ(b->pane_errors.count("a1"), 0u);
  EXPECT_EQ(agent_calls(), (std::vector<std::string>{"a1/pane-stopped \"gen-1\"", "a1/pane-stopped \"gen-1\"",
                                                     "a1/pane-stopped \"\""}));
}

TEST_F(PaneService, AStopThatSucceedsAtOnceLetsAStartOfTheSameFrameThrough) {
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  agent_pty::request_pane_stop("a1");
  agent_pty::request_pane_start("a1");
  run(state_of({{"a1", "w1", "idle"}}));
  EXPECT_EQ(b->panes.count("a1"), 0u);
  // Started again: its launch spec is on its way.
  EXPECT_TRUE(eventually([&] {
    auto c = agent_calls();
    return std::find(c.begin(), c.end(), "a1/launch-spec -") != c.end();
  }));
}

TEST_F(PaneService, ARestartToApplyStartsTheAgentAgainOnceItsStopIsRecorded) {
  script = [](const FakeCore::Request& r) { return r.body.find("gen-1") != std::string::npos ? reply(425) : reply(200); };
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  // As the core records it once the stop is asked for.
  const auto state = state_of({{"a1", "w1", "idle"}});
  b->restart_offers["a1"] = browser::RestartOffer{"Model → opus", false};
  b->row = {};
  b->row.restart_to_apply = "a1";
  b->apply_row_requests(state);
  EXPECT_TRUE(b->restart_offers.empty());
  // The stop is postponed while the pane lives: no start yet.
  run(state);
  EXPECT_TRUE(alive("a1"));
  EXPECT_EQ(b->lifecycle.apply_restarts.count("a1"), 1u);
  EXPECT_EQ(b->lifecycle.pending_starts.count("a1"), 0u);
  now += 3s;
  run(state);
  EXPECT_TRUE(b->lifecycle.apply_restarts.empty());
  // Started again: a fresh launch spec is asked for after the stop.
  ASSERT_TRUE(eventually([&] {
    auto c = agent_calls();
    return std::find(c.begin(), c.end(), "a1/launch-spec -") != c.end();
  }));
  const auto calls = agent_calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"a1/pane-stopped \"gen-1\"", "a1/pane-stopped \"\"", "a1/launch-spec -"}));
}

TEST_F(PaneService, ARestartToApplyWhoseStopFailsIsNotStarted) {
  open_window(false);
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  b->row = {};
  b->row.restart_to_apply = "a1";
  b->apply_row_requests(state_of({{"a1", "w1", "running"}}));
  run(state_of({{"a1", "w1", "running"}}));
  EXPECT_TRUE(alive("a1"));
  EXPECT_TRUE(b->lifecycle.apply_restarts.empty());
  EXPECT_TRUE(b->lifecycle.pending_starts.empty());
  EXPECT_EQ(b->pane_errors["a1"].rfind("Couldn't stop this agent: ", 0), 0u);
}

TEST_F(PaneService, AStartRequestForARunningPaneOnlyLeavesThePendingSet) {
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  agent_pty::request_pane_start("a1");
  run(state_of({{"a1", "w1", "idle"}}));
  EXPECT_TRUE(b->lifecycle.pending_starts.empty());
  EXPECT_TRUE(alive("a1"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(agent_calls().empty());
}

TEST_F(PaneService, ADeadRunningPaneIsReportedOncePerDeathAndRetriedAfterAFailure) {
  int answered = 0;
  script = [&](const FakeCore::Request&) { return ++answered == 1 ? reply(500, "disk full") : reply(200); };
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1", "exit 0"));
  ASSERT_TRUE(eventually([&] { return !alive("a1"); }));
  const auto state = state_of({{"a1", "w1", "running"}});
  run(state);
  EXPECT_EQ(b->pane_errors["a1"], "Couldn't save this exited agent: disk full");
  run(state);
  run(state);
  EXPECT_EQ(agent_calls(), (std::vector<std::string>{"a1/pane-stopped \"gen-1\"", "a1/pane-stopped \"gen-1\""}));
  EXPECT_EQ(b->lifecycle.reported_exits.count("a1"), 1u);
}

TEST_F(PaneService, ACleanRestartWaitsForTheStopThenDiscardsThenStarts) {
  script = [](const FakeCore::Request& r) {
    if (r.target.find("pane-stopped") != std::string::npos && r.body.find("gen-1") != std::string::npos) return reply(425);
    if (r.target.find("launch-spec") != std::string::npos) return reply(409, "no launch driver");
    return reply(200);
  };
  open_window();
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  const auto state = state_of({{"a1", "w1", "idle"}});
  agent_pty::request_clean_restart("a1");
  run(state);
  EXPECT_TRUE(alive("a1"));
  EXPECT_EQ(b->lifecycle.clean_restarts.count("a1"), 1u);
  now += 3s;
  run(state);
  EXPECT_EQ(b->panes.count("a1"), 0u);
  EXPECT_TRUE(b->lifecycle.clean_restarts.empty());
  ASSERT_TRUE(eventually([&] { return agent_calls().size() == 4; }));
  EXPECT_EQ(agent_calls(), (std::vector<std::string>{"a1/pane-stopped \"gen-1\"", "a1/pane-stopped \"\"",
                                                     "a1/session-discard -", "a1/launch-spec -"}));
  // The refused launch spec is shown with the agent's name on a later frame.
  ASSERT_TRUE(eventually([&] {
    run(state);
    return b->pane_errors.count("a1") > 0;
  }));
  EXPECT_EQ(b->pane_errors["a1"], "Could not prepare Agent a1: no launch driver");
}

TEST_F(PaneService, WithoutACoreStopsFailAndCleanRestartsAreAbandoned) {
  open_window(false);
  ASSERT_NO_FATAL_FAILURE(add_pane("a1"));
  const auto state = state_of({{"a1", "w1", "idle"}, {"a2", "w1", "idle"}});
  agent_pty::request_pane_stop("a1");
  agent_pty::request_clean_restart("a2");
  agent_pty::request_pane_start("a3");
  run(state);
  EXPECT_TRUE(alive("a1"));
  EXPECT_EQ(b->pane_errors["a1"], "Couldn't stop this agent: The native backend is disconnected");
  EXPECT_EQ(b->pane_errors["a2"], "Can't clear this agent's conversation while the backend is disconnected.");
  EXPECT_EQ(b->lifecycle.pending_starts.count("a3"), 1u);  // not in the snapshot: it waits
}

TEST_F(PaneService, RunningAgentsWaitForTheRestoreAnswerUnlessThisRunIsARelaunch) {
  for (bool relaunch : {false, true}) {
    calls.clear();
    open_window();
    if (relaunch) b->relaunch_reason = ReopenReason::Relaunched;
    const auto state = state_of({{"a1", "w1", "running"}, {"a2", "w2", "idle"}});
    run(state);
    EXPECT_EQ(b->lifecycle.startup_restore.by_workspace,
              (std::map<std::string, std::vector<std::string>>{{"w1", {"a1"}}}));
    agent_pty::request_pane_start("a1");
    run(state);
    if (!relaunch) {
      EXPECT_EQ(b->lifecycle.pending_starts, std::set<std::string>{"a1"});
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(agent_calls().empty());
    } else {
      EXPECT_EQ(b->lifecycle.startup_restore.settled_workspaces, std::set<std::string>{"w1"});
      EXPECT_TRUE(eventually([&] { return !agent_calls().empty(); }));
      EXPECT_EQ(agent_calls().front(), "a1/launch-spec -");
    }
    client::forget_launch_spec("a1");
    b.reset();
  }
}

TEST_F(PaneService, AnAgentWhoseEngineIsBeingInstalledWaits) {
  open_window();
  b->updating.insert("claude-code");
  agent_pty::request_pane_start("a1");
  run(state_of({{"a1", "w1", "idle"}}));
  EXPECT_EQ(b->pane_notices["a1"], "Waiting for this engine's install to finish, then starting.");
  EXPECT_EQ(b->lifecycle.pending_starts.count("a1"), 1u);
}

TEST_F(PaneService, StartUpFailuresSetErrorsAndOpenOnePromptAtMost) {
  open_window();
  // a1: a pane whose CLI printed a policy refusal; a2, a3: no pane left.
  ASSERT_NO_FATAL_FAILURE(add_pane("a1", "printf 'Claude Code is NEWER  THAN the\\nmaximum version\\n'; exit 3"));
  ASSERT_TRUE(eventually([&] { return !alive("a1"); }));
  std::vector<agent_pty::AgentInjectHandle> handles;
  for (const char* id : {"a2", "a3", "a4"}) {
    handles.push_back(agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{}, std::chrono::steady_clock::now()));
    agent_pty::PANE_REGISTRY.insert(id, handles.back());
  }
  const auto a1_token = agent_pty::PANE_REGISTRY.get("a1")->created_at();
  using Outcome = browser::PaneConfirmationOutcome;
  browser::report_pane_confirmation_failure("a1", a1_token, Outcome::exited("Ada", "claude-code"), {});
  browser::report_pane_confirmation_failure("a2", handles[0].created_at(), Outcome::exited("Bo", "codex"), {});
  browser::report_pane_confirmation_failure("a3", handles[1].created_at(), Outcome::exited("Cy", "grok"), {});
  browser::report_pane_confirmation_failure("a4", handles[2].created_at() - 1ms, Outcome::exited("Di", "grok"), {});
  const auto state = state_of({{"a1", "w1", "idle"}, {"a2", "w1", "idle"}, {"a3", "w1", "idle"}});
  run(state);
  EXPECT_EQ(b->pane_errors["a1"],
            "This agent couldn't start: this Claude Code version isn't allowed to run. Install a version your policy "
            "allows, then start it again.");
  EXPECT_EQ(b->panes.count("a1"), 1u);  // it still shows what the CLI printed
  EXPECT_EQ(b->pane_errors["a2"].rfind("This agent exited before its saved session was initialized — ", 0), 0u);
  EXPECT_EQ(b->pane_errors["a3"].rfind("This agent exited before its saved session was initialized — ", 0), 0u);
  EXPECT_EQ(b->pane_errors.count("a4"), 0u);  // a replaced registration
  ASSERT_TRUE(b->engine_recovery);
  EXPECT_EQ(b->engine_recovery->agent_id, "a2");
  EXPECT_EQ(b->engine_recovery->engine_name, "Codex CLI");
  EXPECT_EQ(b->engine_recovery->agent_name, "Bo");
  EXPECT_EQ(b->engine_recovery->kind, 1);

  // A later failure never replaces the open prompt; a Failed outcome ends the pane.
  ASSERT_NO_FATAL_FAILURE(add_pane("a3"));
  const auto a3_token = agent_pty::PANE_REGISTRY.get("a3")->created_at();
  browser::report_pane_confirmation_failure("a3", a3_token, Outcome::failed("could not save"), {});
  browser::report_pane_confirmation_failure("a2", handles[0].created_at(), Outcome::exited("Bo", "grok"), {});
  run(state);
  EXPECT_EQ(b->panes.count("a3"), 0u);
  EXPECT_EQ(b->pane_errors["a3"], "could not save");
  EXPECT_EQ(b->engine_recovery->agent_id, "a2");
  EXPECT_EQ(b->engine_recovery->engine, "codex");
  for (std::size_t i = 0; i < handles.size(); ++i)
    agent_pty::unregister_pane(i == 0 ? "a2" : i == 1 ? "a3" : "a4", handles[i].created_at());
}

// ---- a real core and a fake engine program --------------------------------

#include "support/core_fixture.hpp"

namespace {

class PaneStartCore : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    (void)agent_pty::drain_pane_lifecycle_requests();
    claude.emplace();
    const fs::path script = test_support::sandbox() / "claude-script.txt";
    test_support::write_file(script, "print ENGINE-SAYS-HELLO\nhang\n");
    script_env.emplace("ENGINE_CLI_SCRIPT", script.string());
    fs::create_directories(test_support::sandbox() / "project");
  }
  void TearDown() override {
    if (b) b->panes.clear();
    b.reset();
    CoreFixture::TearDown();
    script_env.reset();
    claude.reset();
  }
  Json state() const {
    return {{"workspaces",
             {{"w1", {{"id", "w1"}, {"name", "Demo"}, {"path", (test_support::sandbox() / "project").string()}}}}},
            {"agents",
             {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}, {"engine", "claude-code"}, {"status", "idle"}}}}}};
  }
  template <class F>
  bool frames_until(F done) {
    return w.frames_until(*b, done);
  }
  std::optional<test_support::FakeClaudeOnPath> claude;
  std::optional<test_support::ScopedEnv> script_env;
  test_support::MainWindow w;
  std::unique_ptr<browser::Browser> b;
};

}  // namespace

TEST_F(PaneStartCore, AStartRequestBringsUpTheEnginesTerminalAndTheCoreRecordsItReady) {
  ASSERT_NO_FATAL_FAILURE(start_core(state()));
  browser::CreateOptions options;
  options.poll_timing.interval = 50ms;
  b = w.make(core_->base_url(), core_->control_token(), options);
  ASSERT_TRUE(frames_until([&] { return b->poll->state_received.load(); }));
  agent_pty::request_pane_start("a1");
  ASSERT_TRUE(frames_until([&] {
    auto it = b->panes.find("a1");
    return it != b->panes.end() && it->second.screen_text().find("ENGINE-SAYS-HELLO") != std::string::npos;
  })) << (b->pane_errors.count("a1") ? b->pane_errors["a1"] : "no error");
  EXPECT_EQ(b->lifecycle.started_panes, std::set<std::string>{"a1"});
  EXPECT_EQ(b->pane_errors.count("a1"), 0u);
  // Once the CLI has been ready for a moment the core hears of it.
  EXPECT_TRUE(frames_until([&] { return agent("a1").value("status", "") == "running"; })) << agent("a1").dump();
  EXPECT_TRUE(b->panes.at("a1").terminal()->is_alive());

  // The window closes with the agent running and opens again: the agent
  // waits for the restore answer, unless this run is a relaunch.
  b.reset();
  EXPECT_EQ(agent("a1").value("status", ""), "running");
  b = w.make(core_->base_url(), core_->control_token(), options);
  ASSERT_TRUE(frames_until([&] { return b->lifecycle.startup_restore.gathered; }));
  EXPECT_EQ(b->lifecycle.startup_restore.by_workspace, (std::map<std::string, std::vector<std::string>>{{"w1", {"a1"}}}));
  agent_pty::request_pane_start("a1");
  for (int i = 0; i < 20; ++i) w.run_frame(*b);
  EXPECT_TRUE(b->panes.empty());
  EXPECT_EQ(b->lifecycle.pending_starts, std::set<std::string>{"a1"});

  b.reset();
  b = w.make(core_->base_url(), core_->control_token(), options);
  b->relaunch_reason = ReopenReason::Relaunched;
  ASSERT_TRUE(frames_until([&] {
    auto it = b->panes.find("a1");
    return it != b->panes.end() && it->second.screen_text().find("ENGINE-SAYS-HELLO") != std::string::npos;
  })) << (b->pane_errors.count("a1") ? b->pane_errors["a1"] : "no error");
  EXPECT_EQ(b->pane_notices["a1"], "Reopened after the update.");
}

// ---- the screenshot mode's live pane --------------------------------------

TEST(ShotdumpLivePane, OnlyUnlistedScenesStartTheFirstAgentsPane) {
  EXPECT_TRUE(browser::shotdump_scene_listed("cards"));
  EXPECT_TRUE(browser::shotdump_scene_listed("engine-manager-install"));
  EXPECT_FALSE(browser::shotdump_scene_listed("graph-expanded"));
  EXPECT_FALSE(browser::shotdump_scene_listed("guide-home"));
  EXPECT_FALSE(browser::shotdump_scene_listed("visualizer-no-such-visualizer"));
  EXPECT_FALSE(browser::shotdump_scene_listed("Cards"));

  test_support::MainWindow w;
  auto b = w.make();  // no core: every start is refused
  model::AppState state;
  state.workspaces.push_back(model::Workspace{});
  state.workspaces.back().id = "w1";
  state.agents.push_back(model::Agent{});
  state.agents.back().id = "a1";
  state.agents.back().workspace_id = "w1";
  for (const char* scene : {"cards", "my-own-scene"}) {
    ::setenv("WENDRIX_SHOTDUMP", scene, 1);
    testing::internal::CaptureStdout();
    b->shotdump(w.frame, state);
    const std::string out = testing::internal::GetCapturedStdout();
    if (std::string(scene) == "cards") {
      EXPECT_EQ(out.find("SHOTDUMP pane start error"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("SHOTDUMP pane start error: Backend is disconnected\n"), std::string::npos) << out;
    }
  }
  ::unsetenv("WENDRIX_SHOTDUMP");
}
