// Starting one agent's pane: the start order, the build map with real panes
// from a fake core's launch specs, and the launch confirmation loop on a
// manual clock against a scripted core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "proc/backend/proc_util.hpp"
#include "browser/panes/pane_start.hpp"
#include "client/launch.hpp"
#include "panic.hpp"
#include "core/panes/manual_clock.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeCore;
using Json = nlohmann::ordered_json;

namespace {

// Waits for the condition, long enough for a loaded machine.
template <class F>
bool eventually(F f) {
  return proc_util::eventually(f, std::chrono::milliseconds(20000));
}

model::AppState snapshot_of(std::vector<std::pair<std::string, std::string>> agent_workspaces) {
  model::AppState s;
  for (auto& [id, ws] : agent_workspaces) {
    model::Agent a;
    a.id = id;
    a.workspace_id = ws;
    s.agents.push_back(a);
  }
  return s;
}

}  // namespace

// ---- start order -----------------------------------------------------------

TEST(OrderPaneStarts, SelectedWorkspaceFirstThenById) {
  const auto state = snapshot_of({{"b1", "sel"}, {"a9", "other"}, {"b0", "sel"}});
  struct Case {
    std::vector<std::string> in;
    std::optional<std::string> selected;
    std::vector<std::string> out;
  } cases[] = {
      {{"b1", "a9", "b0", "zz"}, "sel", {"b0", "b1", "a9", "zz"}},
      {{"b1", "a9", "b0", "zz"}, std::nullopt, {"a9", "b0", "b1", "zz"}},
      {{"b1", "a9", "b0"}, "other", {"a9", "b0", "b1"}},
      {{"ab", "a", "b"}, std::nullopt, {"a", "ab", "b"}},  // a prefix first
  };
  for (auto& c : cases) {
    auto ids = c.in;
    browser::order_pane_starts(ids, c.selected, state);
    EXPECT_EQ(ids, c.out);
  }
}

// ---- the launch confirmation loop ---------------------------------------

namespace {

// A registered pane handle on a manual clock, ready or not, and the failures
// its loop reported.
class Confirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ManualClock>();
    handle = make_handle();
    agent_pty::PANE_REGISTRY.insert(agent, *handle);
    (void)browser::take_pane_confirmation_failures();
  }
  void TearDown() override {
    agent_pty::unregister_pane(agent, handle->created_at());
    (void)browser::take_pane_confirmation_failures();
  }
  std::optional<agent_pty::AgentInjectHandle> make_handle() {
    auto ends = agent_pty::make_inject_channel();
    const auto now = clock->now();
    return agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{ends.sender}, now,
                                        agent_pty::PaneSlots::make(agent_pty::ActivityTracker::for_terminal(now, "x"), now),
                                        clock);
  }
  void ready_now() { handle->slots().startup_ready_at->set(clock->now()); }
  browser::ConfirmationJob job(const FakeCore& core) {
    return {*handle, "Ada", agent, "claude-code", {core.base(), "control"}, "gen-1", true, [this] { ++wakes; }};
  }
  // The virtual instants of the core's pane-ready calls.
  FakeCore::Handler scripted(std::vector<unsigned> statuses) {
    return [this, statuses](const FakeCore::Request& r) {
      std::lock_guard lock(mu);
      if (r.target != "/api/agents/a1/pane-ready") return FakeCore::Reply{404, "{}"};
      calls.push_back(clock->now());
      const unsigned status = calls.size() <= statuses.size() ? statuses[calls.size() - 1] : 200;
      return FakeCore::Reply{status, status >= 400 && status != 425 ? R"({"detail":"store busy"})" : "{}"};
    };
  }
  std::vector<agent_pty::Instant> call_times() {
    std::lock_guard lock(mu);
    return calls;
  }

  const std::string agent = "a1";
  std::shared_ptr<ManualClock> clock;
  std::optional<agent_pty::AgentInjectHandle> handle;
  std::mutex mu;
  std::vector<agent_pty::Instant> calls;
  std::atomic<int> wakes{0};
};

}  // namespace

TEST_F(Confirmation, TheFirstCallComesOnceTheCliWasReadyForOneAndAHalfSeconds) {
  FakeCore core(scripted({}));
  ready_now();
  const auto ready = clock->now();
  browser::run_pane_confirmation(job(core));
  const auto times = call_times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0] - ready, 1500ms);  // nothing at 1.4 s
  EXPECT_LT(times[0] - ready, 1540ms);  // the first poll past 1.5 s
  EXPECT_TRUE(browser::take_pane_confirmation_failures().empty());
  const auto body = Json::parse(core.requests().at(0).body);
  EXPECT_EQ(body["session_generation"], "gen-1");
  EXPECT_EQ(body["first_prompt_delivered"], true);
}

TEST_F(Confirmation, NotYetAnswersWaitTwoSecondsAndErrorsUpToFourteenAreForgiven) {
  struct Case {
    std::vector<unsigned> statuses;
    bool reported;
  } cases[] = {
      {{425, 425, 425}, false},
      {std::vector<unsigned>(14, 500), false},
      {[] {
         std::vector<unsigned> v{500, 425};
         v.insert(v.end(), 14, 500);
         return v;
       }(),
       false},
      {std::vector<unsigned>(15, 500), true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      calls.clear();
    }
    FakeCore core(scripted(c.statuses));
    ready_now();
    browser::run_pane_confirmation(job(core));
    const auto times = call_times();
    auto failures = browser::take_pane_confirmation_failures();
    if (!c.reported) {
      EXPECT_EQ(times.size(), c.statuses.size() + 1);
      EXPECT_TRUE(failures.empty());
    } else {
      EXPECT_EQ(times.size(), 15u);
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].agent_id, agent);
      EXPECT_EQ(failures[0].registration, handle->created_at());
      EXPECT_EQ(failures[0].outcome.kind, browser::PaneConfirmationOutcome::Kind::Failed);
      EXPECT_EQ(failures[0].outcome.message,
                "Wendrix couldn't save this CLI session: store busy It was stopped to protect its history. Start the "
                "agent again.");
      EXPECT_GT(wakes.load(), 0);
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
      const auto gap = times[i] - times[i - 1];
      if (c.statuses[i - 1] == 425) {
        EXPECT_EQ(gap, 2s);
      } else {
        EXPECT_EQ(gap, 150ms);
      }
    }
  }
}

TEST_F(Confirmation, AReplacedRegistrationEndsTheThreadSilently) {
  FakeCore core(scripted({425, 425, 425, 425, 425, 425}));
  ready_now();
  std::optional<agent_pty::AgentInjectHandle> newer;
  clock->on_sleep([&](agent_pty::Instant, agent_pty::Duration slept) {
    if (slept == 2s && call_times().size() == 2 && !newer) {
      clock->advance(1ms);  // a later creation instant
      newer = make_handle();
      agent_pty::PANE_REGISTRY.insert(agent, *newer);
    }
  });
  browser::run_pane_confirmation(job(core));
  EXPECT_EQ(call_times().size(), 2u);
  EXPECT_TRUE(browser::take_pane_confirmation_failures().empty());
  agent_pty::unregister_pane(agent, newer->created_at());
}

TEST_F(Confirmation, APaneThatNeverGetsReadyIsNotWatchedAfterItIsGone) {
  FakeCore core(scripted({}));
  int polls = 0;
  clock->on_sleep([&](agent_pty::Instant, agent_pty::Duration) {
    if (++polls == 50) agent_pty::unregister_pane(agent, handle->created_at());
  });
  browser::run_pane_confirmation(job(core));
  EXPECT_EQ(polls, 50);
  EXPECT_TRUE(call_times().empty());
  EXPECT_TRUE(browser::take_pane_confirmation_failures().empty());
}

TEST_F(Confirmation, AnExitBeforeReadyOrDuringTheCallsIsAnEarlyExit) {
  for (bool after_ready : {false, true}) {
    {
      std::lock_guard lock(mu);
      calls.clear();
    }
    FakeCore core(scripted({425, 425}));
    if (after_ready) {
      ready_now();
      clock->on_sleep([&](agent_pty::Instant, agent_pty::Duration slept) {
        if (slept == 2s) handle->set_alive(false);
      });
    } else {
      handle->set_alive(false);
    }
    browser::run_pane_confirmation(job(core));
    auto failures = browser::take_pane_confirmation_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].outcome.kind, browser::PaneConfirmationOutcome::Kind::ExitedBeforeReady);
    EXPECT_EQ(failures[0].outcome.agent_name, "Ada");
    EXPECT_EQ(failures[0].outcome.engine, "claude-code");
    EXPECT_EQ(call_times().size(), after_ready ? 1u : 0u);
    handle->set_alive(true);
    clock->on_sleep({});
  }
}

TEST_F(Confirmation, AConfirmationThreadThatCannotStartReportsAFailure) {
  FakeCore core(scripted({}));
  auto old = agent_pty::set_thread_starter(
      [](std::string, std::function<void()>) -> tl::expected<void, std::string> { return tl::unexpected(std::string("no threads")); });
  browser::confirm_pane_after_startup(job(core));
  agent_pty::set_thread_starter(old);
  auto failures = browser::take_pane_confirmation_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].outcome.kind, browser::PaneConfirmationOutcome::Kind::Failed);
  EXPECT_NE(failures[0].outcome.message.find("no threads"), std::string::npos);
  EXPECT_TRUE(browser::pane_registration_is_current(agent, failures[0].registration));
  EXPECT_FALSE(browser::pane_registration_is_current("other", failures[0].registration));
}

// ---- start_agent_pane and the build map ------------------------------------

namespace {

// A fake core whose launch specs start /bin/sh scripts that log each start.
class PaneStart : public ::testing::Test {
 protected:
  void SetUp() override {
    log = test_support::sandbox() / "starts.log";
    core.emplace([this](const FakeCore::Request& r) {
      if (r.method == "GET" && r.target.find("/launch-spec") != std::string::npos) {
        Json spec = {{"argv", Json::array({"/bin/sh", "-c", "echo started >> '" + log.string() + "'; echo READY-MARK; exec sleep 30"})},
                     {"cwd", (test_support::sandbox() / "work").string()},
                     {"engine", "claude-code"},
                     {"session_generation", "gen-7"},
                     {"token", "agent-token-secret"},
                     {"resume_strategy", resume_strategy}};
        return FakeCore::Reply{200, spec.dump()};
      }
      return FakeCore::Reply{425, "{}"};  // pane-ready: not yet
    });
    base = core->base();
    agent.id = "a1";
    agent.name = "Ada";
    agent.workspace_id = "w1";
    workspace.id = "w1";
  }
  void TearDown() override {
    browser::forget_pane_build(agent.id);
    client::forget_launch_spec(agent.id);
    panes.clear();
  }
  browser::PaneStartTarget target() {
    return {panes, notices, started, base, token, [this] { ++wakes; }};
  }
  std::size_t launch_spec_gets() { return core->count("GET", "/api/agents/a1/launch-spec"); }
  bool has_build() {
    auto ids = browser::agents_with_pane_builds();
    return std::find(ids.begin(), ids.end(), agent.id) != ids.end();
  }
  bool build_finished() {
    auto& b = browser::pane_builds();
    std::lock_guard lock(b.mu);
    auto it = b.builds.find(agent.id);
    return it != b.builds.end() && it->second.result != nullptr;
  }
  // Until the launch spec has arrived.
  void fetch_spec() {
    EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
    ASSERT_TRUE(eventually([&] {
      auto ready = client::agents_with_ready_launch_specs();
      return std::find(ready.begin(), ready.end(), agent.id) != ready.end();
    }));
  }

  fs::path log;
  std::string resume_strategy = "resume";
  std::optional<FakeCore> core;
  std::optional<std::string> base, token = std::string("control");
  model::Agent agent;
  model::Workspace workspace;
  std::map<std::string, pane::AgentPane> panes;
  std::map<std::string, std::string> notices;
  std::set<std::string> started;
  std::atomic<int> wakes{0};
};

}  // namespace

TEST_F(PaneStart, OneBuildPerAgentThenThePaneIsInstalledAndConfirmed) {
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);  // build starts
  EXPECT_TRUE(has_build());
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);  // still building
  ASSERT_TRUE(eventually([&] { return build_finished(); }));
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);  // installed
  EXPECT_FALSE(has_build());
  ASSERT_EQ(panes.count("a1"), 1u);
  EXPECT_EQ(started, std::set<std::string>{"a1"});
  auto* view = panes.at("a1").terminal();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->session_generation(), "gen-7");
  EXPECT_TRUE(eventually([&] {
    view->pump();
    return view->screen_text().find("READY-MARK") != std::string::npos;
  }));
  EXPECT_EQ(test_support::read_file(log), "started\n");  // one build, one start
  EXPECT_EQ(launch_spec_gets(), 1u);
  EXPECT_GT(wakes.load(), 0);
}

TEST_F(PaneStart, AForgottenBuildLeavesNoTraceAndTheNextStartFetchesAgain) {
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  // Hold the build thread until the build has been forgotten.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<bool> built{false};
  auto old = agent_pty::set_thread_starter([&](std::string, std::function<void()> body) {
    std::thread([&, body = std::move(body)] {
      {
        std::unique_lock lock(gate_mu);
        gate_cv.wait(lock, [&] { return open; });
      }
      body();
      built = true;
    }).detach();
    return tl::expected<void, std::string>();
  });
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
  agent_pty::set_thread_starter(old);
  EXPECT_TRUE(has_build());
  browser::forget_pane_build(agent.id);
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  // The build ran (the child it spawned may be ended before it writes
  // anything, so its log proves nothing here).
  ASSERT_TRUE(eventually([&] { return built.load(); }));
  // Its pane is dropped: nothing in the map, nothing registered.
  EXPECT_TRUE(eventually([&] { return !agent_pty::PANE_REGISTRY.get(agent.id); }));
  EXPECT_FALSE(has_build());
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
  EXPECT_TRUE(panes.empty());
  EXPECT_TRUE(eventually([&] { return launch_spec_gets() == 2u; }));
}

TEST_F(PaneStart, ABuildThreadThatCannotStartLeavesNoEntry) {
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  auto old = agent_pty::set_thread_starter(
      [](std::string, std::function<void()>) -> tl::expected<void, std::string> { return tl::unexpected(std::string("no threads")); });
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
  agent_pty::set_thread_starter(old);
  EXPECT_FALSE(has_build());
}

TEST_F(PaneStart, WithoutACoreTheStartIsRefusedEvenWithAFinishedBuild) {
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
  ASSERT_TRUE(eventually([&] { return build_finished(); }));
  base.reset();
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), "Backend is disconnected");
  EXPECT_TRUE(build_finished());
  EXPECT_TRUE(panes.empty());
}

TEST_F(PaneStart, TheStartNoticeFollowsTheResumeStrategyThenTheRelaunch) {
  struct Case {
    std::string resume;
    std::optional<ReopenReason> reason;
    std::optional<std::string> notice;
  } cases[] = {
      {"fresh-unverified", ReopenReason::Relaunched,
       "Started a new conversation because the previous one couldn't be verified."},
      {"resume", ReopenReason::Relaunched, "Reopened after the update."},
      {"resume", ReopenReason::Crashed, "Reopened after Wendrix closed unexpectedly."},
      {"resume", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    resume_strategy = c.resume;
    notices["a1"] = "old note";
    ASSERT_NO_FATAL_FAILURE(fetch_spec());
    EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), c.reason), std::nullopt);
    if (c.notice) {
      EXPECT_EQ(notices["a1"], *c.notice);
    } else {
      EXPECT_EQ(notices.count("a1"), 0u);
    }
    browser::forget_pane_build(agent.id);
  }
}

TEST_F(PaneStart, ALaunchSpecRefusalIsShownWithTheAgentsName) {
  core.emplace([](const FakeCore::Request&) {
    return FakeCore::Reply{409, R"({"detail":"engine claude-code has no launch driver"})"};
  });
  base = core->base();
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt),
            "Could not prepare Ada: engine claude-code has no launch driver");
  EXPECT_FALSE(has_build());
}

TEST_F(PaneStart, TheBuildThreadIsNamedAfterTheAgentCutToFifteenBytes) {
  agent.id = "agent-with-a-long-id";
  ASSERT_NO_FATAL_FAILURE(fetch_spec());
  std::mutex seen_mu;
  std::optional<std::string> asked, named;
  // Records the build thread's name, then starts it the usual way.
  const auto old = agent_pty::set_thread_starter({});
  agent_pty::set_thread_starter([&, inner = old](std::string name, std::function<void()> body) {
    {
      std::lock_guard lock(seen_mu);
      if (!asked) asked = name;
    }
    return inner(name, [&, body = std::move(body)] {
      {
        std::lock_guard lock(seen_mu);
        if (!named) named = panic::current_thread_name();
      }
      body();
    });
  });
  EXPECT_EQ(browser::start_agent_pane(agent, workspace, target(), std::nullopt), std::nullopt);
  agent_pty::set_thread_starter(old);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seen_mu);
    return named.has_value();
  }));
  std::lock_guard lock(seen_mu);
  EXPECT_EQ(asked, "pane-start-agent-with-a-long-id");
  EXPECT_EQ(named, "pane-start-agen");
  browser::forget_pane_build(agent.id);
  client::forget_launch_spec(agent.id);
}
