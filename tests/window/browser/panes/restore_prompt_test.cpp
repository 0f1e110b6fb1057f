// The start-up questions: the session-restore prompt (rows, variants,
// outcomes, when it is asked) and the PTY-host version-skew prompt (its
// texts, the stop's result, its precedence over the restore prompt).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "proc/backend/proc_util.hpp"
#include "backend/pty_host/client.hpp"
#include "browser/browser.hpp"
#include "browser/panes/restore_prompt.hpp"
#include "client/launch.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"
#include "support/main_window.hpp"

using namespace std::chrono_literals;
using browser::RestoreRow;
using test_support::FakeCore;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

template <class F>
bool eventually(F f) {
  return proc_util::eventually(f, std::chrono::milliseconds(20000));
}

model::Agent agent(std::string id, std::string ws, std::string engine, std::string status = "running") {
  model::Agent a;
  a.id = id;
  a.name = "Agent " + id;
  a.workspace_id = std::move(ws);
  a.engine = std::move(engine);
  a.status = std::move(status);
  return a;
}

model::Workspace workspace(std::string id, std::string engine = {}) {
  model::Workspace w;
  w.id = std::move(id);
  w.engine = std::move(engine);
  return w;
}

model::EngineInfo engine_info(std::string id, std::string name) {
  model::EngineInfo e;
  e.id = std::move(id);
  e.display_name = std::move(name);
  return e;
}

// Services that know what the test says: adoptable panes, restorability
// answers, whether discovery finished; every discarded pane is noted.
struct FakeServices {
  std::set<std::string> adoptable;
  std::map<std::string, bool> restorable;
  bool discovered = true;
  std::optional<std::uint32_t> skewed;
  std::vector<std::string> discarded_panes;
  std::vector<browser::SkewStopReceiver> stops;
  int forgets = 0;
  std::function<void(const std::string&)> on_discard;

  browser::RestoreServices make() {
    browser::RestoreServices s;
    s.begin_discovery = [] {};
    s.discovery_finished = [this] { return discovered; };
    s.pane_adoptable = [this](const std::string& id) { return adoptable.count(id) > 0; };
    s.restorable = [this](const std::string& id) -> std::optional<bool> {
      auto it = restorable.find(id);
      return it == restorable.end() ? std::nullopt : std::optional<bool>(it->second);
    };
    s.discard_pane = [this](const std::string& id) {
      if (on_discard) on_discard(id);
      discarded_panes.push_back(id);
    };
    s.forget_restorable = [this] { ++forgets; };
    s.skewed_protocol = [this] { return skewed; };
    s.begin_stop = [this] {
      stops.push_back(std::make_shared<util::channel::Channel<browser::SkewStopResult>>());
      return stops.back();
    };
    return s;
  }
};

}  // namespace

// ---- rows ------------------------------------------------------------------

TEST(RestoreRows, EngineLabelsAndStatesInTheIdsOrder) {
  model::AppState state;
  state.workspaces = {workspace("w1", "codex"), workspace("w2")};
  state.agents = {agent("a1", "w1", "claude-code"), agent("a2", "w1", "  "), agent("a3", "w1", "my-engine"),
                  agent("a4", "w2", ""),           agent("a5", "w9", ""),   agent("a6", "w1", "blank-name")};
  const std::vector<model::EngineInfo> engines = {engine_info("claude-code", "Claude Code"),
                                                  engine_info("codex", "Codex CLI"), engine_info("blank-name", " ")};
  FakeServices facts;
  facts.adoptable = {"a1"};
  facts.restorable = {{"a1", true}, {"a2", true}, {"a3", false}};
  const auto rows = browser::build_restore_rows({"a6", "gone", "a5", "a4", "a3", "a2", "a1"}, state, engines,
                                                facts.make());
  const std::vector<RestoreRow> want = {
      {"a6", "Agent a6", "blank-name", 2},  // a blank display name gives the id
      {"a5", "Agent a5", "Default engine", 2},  // no workspace, no engine
      {"a4", "Agent a4", "Default engine", 2},
      {"a3", "Agent a3", "my-engine", 2},  // not in the catalogue: the id itself; not restorable
      {"a2", "Agent a2", "Codex CLI", 1},  // a blank engine takes the workspace's
      {"a1", "Agent a1", "Claude Code", 0},  // adoptable wins over restorable
  };
  EXPECT_EQ(rows, want);
}

TEST(RestoreRows, CandidatesAreTheRecordedAgentsStillThereInRecordedOrder) {
  model::AppState state;
  state.agents = {agent("a1", "w1", ""), agent("a3", "w1", "", "idle")};
  EXPECT_EQ(browser::workspace_restore_candidates({"a3", "a2", "a1"}, state), (std::vector<std::string>{"a3", "a1"}));
  EXPECT_TRUE(browser::workspace_restore_candidates({"a2"}, state).empty());
}

TEST(RestoreRows, StateTexts) {
  EXPECT_EQ(browser::restore_state_text(0), "Still running - will reconnect");
  EXPECT_EQ(browser::restore_state_text(1), "Previous conversation found");
  EXPECT_EQ(browser::restore_state_text(2), "No verified conversation - will start fresh");
}

// ---- variants and outcomes ------------------------------------------------------------

TEST(RestoreVariants, ChosenByHowManyRowsAreLive) {
  const std::vector<RestoreRow> all_live = {{"a", "A", "e", 0}, {"b", "B", "e", 0}, {"c", "C", "e", 0}};
  const std::vector<RestoreRow> none_live = {{"a", "A", "e", 1}, {"b", "B", "e", 2}};
  const std::vector<RestoreRow> mixed = {{"a", "A", "e", 0}, {"b", "B", "e", 1}, {"c", "C", "e", 2}};
  EXPECT_EQ(browser::restore_prompt_texts(all_live),
            (browser::RestoreTexts{
                "These agents are still running",
                "Wendrix closed without stopping them, and they kept going. Reconnect to see everything they said "
                "while you were away, or start fresh?",
                "Cancel — leave these agents running", "Reconnect",
                "Take these agents back, with everything they said while you were away",
                "Stop these agents, discard their conversations, and open new ones",
                "Leave these agents running in the background; reconnect later from their cards"}));
  EXPECT_EQ(browser::restore_prompt_texts(none_live),
            (browser::RestoreTexts{
                "Restore agent history?",
                "These agents were running when Wendrix last closed. Restore their previous conversations, or start "
                "fresh?",
                "Cancel — leave these agents stopped", "Restore", "Reopen these agents and resume any saved conversation",
                "Discard the saved conversations and open new ones",
                "Leave these agents stopped; start them later from their cards"}));
  EXPECT_EQ(browser::restore_prompt_texts(mixed),
            (browser::RestoreTexts{
                "Some agents are still running",
                "Some of these agents kept going after Wendrix closed; the rest stopped with it. Reconnect and reopen "
                "them, or start fresh?",
                "Cancel — the running agents keep running", "Reconnect",
                "Rejoin the agents still running, and reopen the rest",
                "Stop the agents still running, discard the conversations, and open new ones",
                "Leave the running agents running and the rest stopped; both wait for their cards"}));
}

TEST(RestoreVariants, OutcomeOfEachChoice) {
  const std::vector<RestoreRow> rows = {{"a", "A", "e", 0}, {"b", "B", "e", 1}, {"c", "C", "e", 2}};
  using V = std::vector<std::string>;
  EXPECT_EQ(browser::resolve_restore_decision(rows, browser::RestoreAll),
            (browser::RestoreOutcome{V{"a", "b", "c"}, {}, {}, V{"c"}, {}}));
  EXPECT_EQ(browser::resolve_restore_decision(rows, browser::StartFresh),
            (browser::RestoreOutcome{V{"a", "b", "c"}, V{"a", "b", "c"}, V{"a"}, {}, {}}));
  EXPECT_EQ(browser::resolve_restore_decision(rows, browser::LeaveAlone),
            (browser::RestoreOutcome{{}, {}, {}, {}, V{"a"}}));
}

TEST(RestoreVariants, DialogWidthAndWaitLimits) {
  struct Case {
    float content, width, min_content;
  } cases[] = {{300, 360, 324}, {500, 452, 416}, {2000, 560, 524}};
  for (const auto& c : cases) {
    EXPECT_EQ(browser::startup_prompt_width(c.content), c.width) << c.content;
    EXPECT_EQ(browser::startup_prompt_min_content(c.width), c.min_content) << c.content;
  }
  EXPECT_EQ(browser::restore_wait_limit(false, false), std::chrono::steady_clock::duration(12s));
  EXPECT_EQ(browser::restore_wait_limit(false, true), std::chrono::steady_clock::duration(12s));
  EXPECT_EQ(browser::restore_wait_limit(true, true), std::chrono::steady_clock::duration(5s));
  EXPECT_EQ(browser::restore_wait_limit(true, false), std::chrono::steady_clock::duration::zero());
}

// ---- the skewed host ----------------------------------------------------------------------

TEST(SkewPrompt, TheSubjectFollowsTheHostsProtocol) {
  struct Case {
    std::uint32_t protocol;
    const char* subject;
  } cases[] = {{0, "An earlier version of Wendrix"},
               {1, "Another copy of Wendrix"},
               {2, "A newer version of Wendrix"},
               {7, "A newer version of Wendrix"}};
  for (const auto& c : cases) {
    const std::string message = browser::skew_message(browser::skew_relation(c.protocol));
    EXPECT_EQ(message.rfind(std::string(c.subject) + " is still running some of your agents in the background.", 0),
              0u)
        << message;
  }
  EXPECT_NE(browser::skew_message(2).find("\n\nThis build speaks a different version of the terminal protocol, so it "
                                          "cannot rejoin them: starting those agents here opens NEW conversations "
                                          "beside the ones already running.\n\nStopping it ends the agents it is "
                                          "holding, and whatever they were part-way through."),
            std::string::npos);
  EXPECT_EQ(browser::skew_stop_error_line("connect: refused"), "It could not be stopped: connect: refused");
}

TEST(SkewPrompt, TheStopsResultIsReadWithoutWaiting) {
  using Channel = util::channel::Channel<browser::SkewStopResult>;
  std::optional<std::string> error = "earlier";
  browser::SkewStopReceiver stop = std::make_shared<Channel>();
  browser::poll_skew_stop(stop, error);  // nothing yet
  EXPECT_TRUE(stop);
  EXPECT_EQ(error, "earlier");

  stop->send(tl::unexpected(std::string("quit: broken pipe")));
  browser::poll_skew_stop(stop, error);
  EXPECT_FALSE(stop);
  EXPECT_EQ(error, "quit: broken pipe");

  stop = std::make_shared<Channel>();
  stop->send({});
  stop->close();
  browser::poll_skew_stop(stop, error);
  EXPECT_FALSE(stop);
  EXPECT_FALSE(error);

  // The stop's thread ended without a word.
  stop = std::make_shared<Channel>();
  stop->close();
  browser::poll_skew_stop(stop, error);
  EXPECT_FALSE(stop);
  EXPECT_EQ(error, "the stop never reported back");
}

TEST(SkewPrompt, TheRealStopReportsOnceThenCloses) {
  // No skewed host is recorded in this process: the stop says so, and only that.
  auto stop = backend::pty_host::client::begin_stop_skewed_host();
  auto first = stop->recv_for(10s);
  ASSERT_TRUE(first);
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error(), "there is no unreachable host to stop");
  EXPECT_FALSE(stop->recv_for(10s));
  EXPECT_TRUE(stop->closed());
}

// ---- the frame phase --------------------------------------------------------------------

namespace {

class StartupPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
    client::forget_session_restorable();
  }
  void TearDown() override {
    client::forget_session_restorable();
    if (sink_) spdlog::default_logger()->sinks().pop_back();
  }
  void open_window(bool with_core = true) {
    if (with_core) {
      core.emplace([this](const FakeCore::Request& r) {
        {
          std::lock_guard lock(mu);
          calls.push_back(r.method + " " + r.target);
        }
        return script(r);
      });
      b = w.make(core->base(), "control");
    } else {
      b = w.make();
    }
    b->lifecycle.now = [this] { return now; };
    b->lifecycle.services = facts.make();
  }
  // The state with agents a1..a3 of w1 running (a3 in w2 when asked), recorded
  // at start-up, and w1 selected.
  void record(model::AppState s) {
    state = std::move(s);
    b->lifecycle.startup_restore.gathered = true;
    for (const auto& a : state.agents)
      if (a.status == "running") b->lifecycle.startup_restore.by_workspace[a.workspace_id].push_back(a.id);
    b->selected_workspace_id = "w1";
  }
  static model::AppState three_running() {
    model::AppState s;
    s.workspaces = {workspace("w1")};
    s.agents = {agent("a1", "w1", "claude-code"), agent("a2", "w1", "claude-code"), agent("a3", "w1", "claude-code")};
    return s;
  }
  // One frame of the drawers' prompts.
  void frame() {
    w.frame.clear_repaint_requests();
    w.gui.frame(0.016f, [&] {
      b->service_startup_prompts(state, w.frame);
      return 0;
    });
  }
  std::vector<std::string> core_calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::size_t calls_with(const std::string& part) {
    auto c = core_calls();
    return std::count_if(c.begin(), c.end(), [&](const auto& s) { return s.find(part) != std::string::npos; });
  }
  std::string capture_log() {
    auto stream = std::make_shared<std::ostringstream>();
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream);
    spdlog::default_logger()->sinks().push_back(sink_);
    log_ = stream;
    return {};
  }
  std::string logged() {
    spdlog::default_logger()->flush();
    return log_ ? log_->str() : std::string();
  }
  bool prompt_shown() const { return b->lifecycle.restore_prompt.has_value(); }
  void press_esc() {
    w.press(GLFW_KEY_ESCAPE, false);
    frame();
    w.release_keys();
  }

  test_support::MainWindow w;
  FakeServices facts;
  std::mutex mu;
  std::vector<std::string> calls;
  std::function<FakeCore::Reply(const FakeCore::Request&)> script = [](const FakeCore::Request&) {
    return FakeCore::Reply{200, "{}"};
  };
  std::optional<FakeCore> core;
  std::unique_ptr<browser::Browser> b;
  model::AppState state;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<std::ostringstream> log_;
};

}  // namespace

TEST_F(StartupPrompts, EverythingKnownShowsThePromptInTheFirstGatheringFrame) {
  facts.restorable = {{"a1", true}, {"a2", false}, {"a3", true}};
  open_window();
  record(three_running());
  frame();
  ASSERT_TRUE(prompt_shown());
  EXPECT_EQ(b->lifecycle.restore_prompt->workspace_id, "w1");
  EXPECT_EQ(b->lifecycle.restore_prompt->rows.size(), 3u);
  EXPECT_FALSE(b->lifecycle.restore_probe);
  EXPECT_EQ(calls_with("session-restorable"), 0u);  // nothing left to ask
  EXPECT_TRUE(b->startup_prompt_open());
}

TEST_F(StartupPrompts, WhileDiscoveryRunsItWaitsUpToTwelveSeconds) {
  facts.restorable = {{"a1", true}, {"a2", true}, {"a3", true}};
  facts.discovered = false;
  open_window();
  record(three_running());
  frame();
  EXPECT_FALSE(prompt_shown());
  EXPECT_TRUE(w.frame.repaint_at());  // it looks again without being woken
  now += 11s;
  frame();
  EXPECT_FALSE(prompt_shown());
  now += 1s;
  frame();
  EXPECT_TRUE(prompt_shown());

  // Shown as soon as discovery finishes, before the twelve seconds.
  b.reset();
  open_window();
  record(three_running());
  frame();
  now += 2s;
  frame();
  EXPECT_FALSE(prompt_shown());
  facts.discovered = true;
  frame();
  EXPECT_TRUE(prompt_shown());
}

TEST_F(StartupPrompts, APendingRestorabilityRequestIsWaitedForFiveSeconds) {
  // The answers never land in the map the prompt reads: every agent stays
  // unknown, so requests stay pending.
  open_window();
  record(three_running());
  frame();
  EXPECT_FALSE(prompt_shown());
  EXPECT_TRUE(eventually([&] { return calls_with("session-restorable") == 3; }));
  now += 4900ms;
  frame();
  EXPECT_FALSE(prompt_shown());
  now += 100ms;
  frame();
  ASSERT_TRUE(prompt_shown());
  for (const auto& row : b->lifecycle.restore_prompt->rows) EXPECT_EQ(row.state, 2) << row.agent_id;
}

TEST_F(StartupPrompts, WithoutACoreNothingIsAskedAndTheRowsAreUnverified) {
  open_window(false);
  record(three_running());
  frame();
  ASSERT_TRUE(prompt_shown());
  for (const auto& row : b->lifecycle.restore_prompt->rows) EXPECT_EQ(row.state, 2) << row.agent_id;
  capture_log();
  b->answer_restore_prompt(browser::StartFresh, false, w.frame);
  EXPECT_EQ(b->lifecycle.pending_starts, (std::set<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(logged().find("could not discard saved session"), std::string::npos);
}

TEST_F(StartupPrompts, AWorkspaceWhoseRecordedAgentsAreAllGoneIsNeverAsked) {
  open_window();
  record(three_running());
  state.agents.clear();
  for (int i = 0; i < 3; ++i) {
    frame();
    now += 20s;
  }
  EXPECT_FALSE(prompt_shown());
  EXPECT_FALSE(b->lifecycle.restore_probe);
  EXPECT_EQ(calls_with("session-restorable"), 0u);
}

TEST_F(StartupPrompts, RestoreStartsAllAndNotesTheUnverifiedOnes) {
  facts.adoptable = {"a1"};
  facts.restorable = {{"a1", false}, {"a2", true}, {"a3", false}};
  open_window();
  record(three_running());
  frame();
  ASSERT_TRUE(prompt_shown());
  EXPECT_EQ(browser::restore_prompt_texts(b->lifecycle.restore_prompt->rows).title, "Some agents are still running");
  b->answer_restore_prompt(browser::RestoreAll, false, w.frame);
  EXPECT_FALSE(prompt_shown());
  EXPECT_EQ(b->lifecycle.pending_starts, (std::set<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(b->pane_notices, (std::map<std::string, std::string>{
                                 {"a3", "Started a new conversation because the previous one couldn't be verified."}}));
  EXPECT_EQ(b->lifecycle.startup_restore.settled_workspaces, std::set<std::string>{"w1"});
  EXPECT_EQ(facts.forgets, 1);
  EXPECT_TRUE(facts.discarded_panes.empty());
  EXPECT_EQ(calls_with("session-discard"), 0u);
  // Settled: never asked again in this run.
  frame();
  EXPECT_FALSE(prompt_shown());
}

TEST_F(StartupPrompts, StartFreshEndsLivePanesFirstAndGoesOnPastAFailedDiscard) {
  facts.adoptable = {"a1", "a2"};
  facts.restorable = {{"a1", true}, {"a2", false}, {"a3", true}};
  script = [](const FakeCore::Request& r) {
    if (r.target.find("/a2/session-discard") != std::string::npos) return FakeCore::Reply{500, R"({"detail":"disk full"})"};
    return FakeCore::Reply{200, "{}"};
  };
  open_window();
  record(three_running());
  facts.on_discard = [&](const std::string& id) {
    EXPECT_TRUE(b->lifecycle.pending_starts.empty()) << id << " ended after a start was queued";
    EXPECT_EQ(calls_with("session-discard"), 0u) << id;
  };
  frame();
  ASSERT_TRUE(prompt_shown());
  capture_log();
  b->answer_restore_prompt(browser::StartFresh, false, w.frame);
  EXPECT_EQ(facts.discarded_panes, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(calls_with("session-discard"), 3u);
  const std::string log = logged();
  EXPECT_NE(log.find("could not discard saved session agent_id=a2 error="), std::string::npos) << log;
  EXPECT_EQ(b->lifecycle.pending_starts, (std::set<std::string>{"a1", "a2", "a3"}));
  EXPECT_TRUE(b->pane_notices.empty());
}

TEST_F(StartupPrompts, EscLeavesTheAgentsAndSettlesTheWorkspace) {
  facts.adoptable = {"a1", "a3"};
  open_window(false);
  record(three_running());
  frame();
  ASSERT_TRUE(prompt_shown());
  frame();  // past the first frame's focus
  press_esc();
  EXPECT_FALSE(prompt_shown());
  EXPECT_TRUE(b->lifecycle.pending_starts.empty());
  const std::string note = "Still running in the background. Start this agent to reconnect to it.";
  EXPECT_EQ(b->pane_notices, (std::map<std::string, std::string>{{"a1", note}, {"a3", note}}));
  EXPECT_EQ(b->lifecycle.startup_restore.settled_workspaces, std::set<std::string>{"w1"});
}

TEST_F(StartupPrompts, ThirtyRowsScrollAndTheButtonsStayInTheDialog) {
  open_window(false);
  model::AppState s;
  s.workspaces = {workspace("w1")};
  for (int i = 0; i < 30; ++i) s.agents.push_back(agent("a" + std::to_string(i), "w1", ""));
  record(s);
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(prompt_shown());
  ImGuiWindow* rows = nullptr;
  ImGuiWindow* dialog = nullptr;
  for (ImGuiWindow* win : GImGui->Windows) {
    const std::string name = win->Name;
    if (name.find("restore-prompt-rows") != std::string::npos) {
      rows = win;
    } else if (name.find("###wendrix-modal-window/restore-agent-history") != std::string::npos) {
      dialog = win;
    }
  }
  ASSERT_TRUE(rows && dialog);
  EXPECT_LE(rows->Size.y, 300.0f);
  EXPECT_GT(rows->ScrollMax.y, 0.0f);       // the rows scroll
  EXPECT_EQ(dialog->ScrollMax.y, 0.0f);     // the rest fits: the buttons show below them
  EXPECT_EQ(dialog->Size.y, 470.0f);
  EXPECT_EQ(dialog->Size.x, 560.0f);
}

TEST_F(StartupPrompts, SwitchingWorkspacesDropsThePromptAndGathersAgainLater) {
  facts.discovered = false;
  open_window(false);
  auto s = three_running();
  s.workspaces.push_back(workspace("w2"));
  s.agents.push_back(agent("b1", "w2", ""));
  record(s);
  frame();
  b->selected_workspace_id = "w2";
  now += 10s;
  frame();
  EXPECT_EQ(b->lifecycle.restore_probe->workspace_id, "w2");
  b->selected_workspace_id = "w1";
  now += 3s;
  frame();
  EXPECT_FALSE(prompt_shown());  // the wait began again
  b->selected_workspace_id.reset();
  frame();
  EXPECT_FALSE(prompt_shown());
}

TEST_F(StartupPrompts, TheSkewPromptHoldsBackTheRestorePromptUntilLeftRunning) {
  facts.skewed = 2;
  open_window(false);
  record(three_running());
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_TRUE(b->skew_prompt_shown);
    EXPECT_FALSE(prompt_shown());
  }
  // "Stop it": the stop runs; the prompt stays and says so.
  b->answer_skew_prompt(browser::StopHost, false, w.frame);
  ASSERT_EQ(facts.stops.size(), 1u);
  frame();
  EXPECT_TRUE(b->skew_stop);
  EXPECT_TRUE(w.frame.repaint_at());
  // A failed stop: the error line, and "Stop it" again.
  facts.stops[0]->send(tl::unexpected(std::string("connect: Connection refused")));
  facts.stops[0]->close();
  frame();
  EXPECT_FALSE(b->skew_stop);
  EXPECT_EQ(b->skew_stop_error, "connect: Connection refused");
  b->answer_skew_prompt(browser::StopHost, false, w.frame);
  EXPECT_FALSE(b->skew_stop_error);
  facts.stops[1]->close();  // the stop's thread ended without a result
  frame();
  EXPECT_EQ(b->skew_stop_error, "the stop never reported back");
  EXPECT_FALSE(prompt_shown());

  // Left running: closed for the run although the host is still recorded;
  // the restore prompt comes on a later frame.
  b->answer_skew_prompt(browser::StopHost, false, w.frame);
  b->answer_skew_prompt(browser::LeaveHostRunning, false, w.frame);
  EXPECT_TRUE(b->skew_prompt_dismissed);
  EXPECT_FALSE(b->skew_stop);  // its result is never read
  frame();
  EXPECT_FALSE(b->skew_prompt_shown);
  EXPECT_TRUE(prompt_shown());
}

TEST_F(StartupPrompts, EscOnTheSkewPromptLeavesItRunning) {
  facts.skewed = 0;
  open_window(false);
  frame();
  frame();
  press_esc();
  EXPECT_TRUE(b->skew_prompt_dismissed);
  EXPECT_TRUE(facts.stops.empty());
  frame();
  EXPECT_FALSE(b->skew_prompt_shown);
}

TEST_F(StartupPrompts, AStopThatSucceedsTakesThePromptAway) {
  facts.skewed = 1;
  open_window(false);
  frame();
  b->answer_skew_prompt(browser::StopHost, false, w.frame);
  facts.stops[0]->send({});
  facts.stops[0]->close();
  facts.skewed.reset();  // the host is no longer recorded
  frame();
  EXPECT_FALSE(b->skew_stop);
  EXPECT_FALSE(b->skew_stop_error);
  EXPECT_FALSE(b->skew_prompt_shown);
}

// ---- a real PTY host ------------------------------------------------------------------

#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/transport.hpp"
#include "support/core_fixture.hpp"
#include "support/run.hpp"

namespace {

// An agent whose pane survived the last run in a real PTY host: the host is
// started by the PTY host client in another process (the fake app), which
// then dies as a crashed window would. Discovery runs once per process, so
// these tests hold only as ctest runs them, one process per test.
class RestoreWithARealHost : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
    claude.emplace();
    fs::create_directories(test_support::sandbox() / "project");
  }
  void TearDown() override {
    if (b) b->panes.clear();
    b.reset();
    CoreFixture::TearDown();
    if (app > 0) {
      ::kill(app, SIGKILL);
      ::waitpid(app, nullptr, 0);
    }
    if (auto d = backend::pty_host::descriptor::read(backend::pty_host::descriptor::descriptor_path());
        d && d->host_pid > 0) {
      ::kill(static_cast<pid_t>(d->host_pid), SIGTERM);
    }
    claude.reset();
  }
  template <class F>
  bool frames_until(F done) {
    return w.frames_until(*b, done);
  }
  std::optional<test_support::FakeClaudeOnPath> claude;
  pid_t app = -1;
  test_support::MainWindow w;
  std::unique_ptr<browser::Browser> b;
};

}  // namespace

TEST_F(RestoreWithARealHost, ASurvivingPaneComesBackThroughReconnectWithItsOutput) {
  constexpr const char* kSaid = "SAID-WHILE-YOU-WERE-AWAY-35";
  const fs::path out = test_support::sandbox() / "app.out";
  app = test_support::spawn_logged({test_support::fake_exe("pty_app").string(), "start",
                                    test_support::wendrix_exe().string(), "60", "a1", "always", "/bin/sh", "-c",
                                    std::string("echo ") + kSaid + "; exec sleep 300"},
                                   out, out);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(eventually([&] { return test_support::read_file(out).find(kSaid) != std::string::npos; }))
      << test_support::read_file(out);
  ASSERT_NE(test_support::read_file(out).find("pane pane-a1 hosted"), std::string::npos) << test_support::read_file(out);
  ::kill(app, SIGKILL);  // the last run ends without a word
  ::waitpid(app, nullptr, 0);
  app = -1;

  ASSERT_NO_FATAL_FAILURE(start_core(
      {{"workspaces",
        {{"w1", {{"id", "w1"}, {"name", "Demo"}, {"path", (test_support::sandbox() / "project").string()}}}}},
       {"agents",
        {{"a1",
          {{"id", "a1"},
           {"workspace_id", "w1"},
           {"name", "Ada"},
           {"engine", "claude-code"},
           {"survival_policy", "online"},
           {"status", "running"}}}}}}));
  browser::CreateOptions options;
  options.poll_timing.interval = 50ms;
  b = w.make(core_->base_url(), core_->control_token(), options);
  ASSERT_TRUE(frames_until([&] { return b->lifecycle.restore_prompt.has_value(); }));
  const auto& rows = b->lifecycle.restore_prompt->rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, 0);
  EXPECT_EQ(browser::restore_prompt_texts(rows).title, "These agents are still running");
  EXPECT_TRUE(b->panes.empty());  // nothing before the answer

  b->answer_restore_prompt(browser::RestoreAll, false, w.frame);
  ASSERT_TRUE(frames_until([&] {
    auto it = b->panes.find("a1");
    return it != b->panes.end() && it->second.screen_text().find(kSaid) != std::string::npos;
  })) << (b->pane_errors.count("a1") ? b->pane_errors["a1"] : "no error");
  EXPECT_FALSE(b->pane_notices.count("a1"));
}

TEST(SkewStopThroughTheSocket, StopItSaysHelloAndQuitAndSignalsNoRecordedProcess) {
  // The recorded pid is a bystander: the stop must never signal it.
  const fs::path sleeper_out = test_support::sandbox() / "sleeper.out";
  const pid_t bystander = test_support::spawn_logged({"/bin/sleep", "60"}, sleeper_out, sleeper_out);
  ASSERT_GT(bystander, 0);
  const auto sock = backend::pty_host::transport::Endpoint::for_host("skew-stop-" + std::to_string(::getpid())).path;
  const fs::path heard = test_support::sandbox() / "heard.txt";
  const fs::path host_out = test_support::sandbox() / "host.out";
  const pid_t host = test_support::spawn_logged({test_support::fake_exe("skewed_host").string(), sock, "0",
                                                 heard.string(), backend::pty_host::client::install_id()},
                                                host_out, host_out);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(eventually([&] { return test_support::read_file(host_out).find("listening") != std::string::npos; }));
  const fs::path descriptor = backend::pty_host::descriptor::descriptor_path();
  ASSERT_TRUE(backend::pty_host::descriptor::write(
      descriptor, {sock, "tok", backend::pty_host::client::install_id(), static_cast<std::uint32_t>(bystander),
                   "/bin/sleep"}));

  test_support::MainWindow w;
  auto b = w.make();  // begins discovery
  auto frames_until = [&](auto done) { return w.frames_until(*b, done); };
  ASSERT_TRUE(frames_until([&] { return b->skew_prompt_shown; }));
  EXPECT_EQ(test_support::read_file(heard), "Hello\n");
  b->answer_skew_prompt(browser::StopHost, false, w.frame);
  ASSERT_TRUE(frames_until([&] { return !b->skew_stop; }));
  EXPECT_FALSE(b->skew_stop_error) << *b->skew_stop_error;
  EXPECT_EQ(test_support::wait_exit(host, 10s), 0);  // it quit when told; no signal
  EXPECT_EQ(test_support::read_file(heard), "Hello\nHello\nQuit\n");
  EXPECT_FALSE(fs::exists(descriptor));
  w.run_frame(*b);
  EXPECT_FALSE(b->skew_prompt_shown);
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0);  // still running
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}
