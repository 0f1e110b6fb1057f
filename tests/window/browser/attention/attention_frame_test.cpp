// The frame's attention bookkeeping: verdicts and counts per workspace, the
// dock badge's number, and what the frame forgets of agents and workspaces
// that are gone (the main window driven frame by frame; the real app with a
// dock on a private session bus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/attention/attention_frame.hpp"
#include "core/team/ask.hpp"
#include "support/line_child.hpp"
#include "support/main_window.hpp"
#include "support/session_bus.hpp"

namespace {

using namespace std::chrono_literals;
using attention::AttentionBucket;
using attention::AttentionCounts;

model::AppState state_of(const std::string& json) {
  auto s = model::read_app_state(json);
  EXPECT_TRUE(s) << json;
  return s ? *s : model::AppState{};
}

// Two workspaces and an agent whose workspace is gone; a3's plan task is
// `a3_task`. The goal keeps an open task so that it stays the latest.
model::AppState team(const std::string& a3_task) {
  return state_of(R"({"workspaces":[{"id":"w1","name":"One"},{"id":"w2","name":"Two"}],
    "agents":[
      {"id":"a1","workspace_id":"w1","name":"Mail","mail_hold_count":2},
      {"id":"a2","workspace_id":"w1","name":"Broke"},
      {"id":"a3","workspace_id":"w2","name":"Done"},
      {"id":"a4","workspace_id":"w2","name":"Busy"},
      {"id":"a5","workspace_id":"w2","name":"Off"},
      {"id":"a9","workspace_id":"gone","name":"Lost","mail_hold_count":1}],
    "goals":[
      {"id":"g1","workspace_id":"w1","created_at":1,"tasks":[
        {"id":"t1","assignee_id":"a2","status":"failed"},{"id":"t0","assignee_id":"x","status":"pending"}]},
      {"id":"g2","workspace_id":"w2","created_at":1,"tasks":[
        {"id":"t2","assignee_id":"a3","status":")" + a3_task + R"("},
        {"id":"t3","assignee_id":"a4","status":"working"},{"id":"t4","assignee_id":"x","status":"pending"}]}]})");
}

TEST(AttentionVerdicts, BucketsCountsAndTheBadge) {
  browser::PaneMap panes;
  attention::PromptScanCache scans;
  attention::AttentionLedger ledger;
  const auto t0 = attention::Instant{} + 100s;
  // a3 is seen working first, so its completion is a new moment.
  (void)browser::build_attention_frame(team("working"), panes, scans, ledger, std::nullopt, t0);
  const auto done = team("completed");
  auto frame = browser::build_attention_frame(done, panes, scans, ledger, std::nullopt, t0 + 1s);

  const std::pair<const char*, AttentionBucket> want[] = {
      {"a1", AttentionBucket::NeedsYou},  // held mail, though Offline
      {"a2", AttentionBucket::NeedsYou},  // Failed
      {"a3", AttentionBucket::Done},      // Complete, not yet seen
      {"a4", AttentionBucket::Working},
      {"a5", AttentionBucket::Idle},  // Offline
  };
  for (const auto& [id, bucket] : want) {
    ASSERT_TRUE(frame.agents.contains(id)) << id;
    EXPECT_EQ(frame.agents.at(id).bucket, bucket) << id;
  }
  EXPECT_EQ(frame.display_states.at("a1"), team_graph::DisplayState::Offline);
  EXPECT_EQ(frame.display_states.at("a3"), team_graph::DisplayState::Complete);
  EXPECT_FALSE(frame.agents.contains("a9")) << "no workspace, no verdict";
  EXPECT_FALSE(frame.display_states.contains("a9"));
  EXPECT_EQ(frame.counts.size(), 2u);
  EXPECT_EQ(frame.counts.at("w1"), (AttentionCounts{2, 0, 0, 0}));
  EXPECT_EQ(frame.counts.at("w2"), (AttentionCounts{0, 1, 1, 1}));
  EXPECT_EQ(browser::badge_total(frame.counts), 3u) << "working and idle agents never count";

  // Unlooked-at frames leave a3 finished; looking at it makes it idle.
  frame = browser::build_attention_frame(done, panes, scans, ledger, std::nullopt, t0 + 2s);
  EXPECT_EQ(frame.agents.at("a3").bucket, AttentionBucket::Done);
  frame = browser::build_attention_frame(done, panes, scans, ledger, std::string("a3"), t0 + 3s);
  EXPECT_EQ(frame.agents.at("a3").bucket, AttentionBucket::Idle);
  EXPECT_FALSE(frame.agents.at("a3").unseen);
  EXPECT_EQ(browser::badge_total(frame.counts), 2u);

  const std::map<std::string, AttentionCounts> huge = {{"w1", {~0ull, 0, 5, 0}}, {"w2", {1, 0, 0, 0}}};
  EXPECT_EQ(browser::badge_total(huge), ~0ull);
}

TEST(AttentionVerdicts, AnAskedQuestionIsThePendingPromptAndMakesTheAgentWait) {
  core::ask::clear_all();
  auto opened = core::ask::open("a5", "Off", "w2", "Deploy now?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  browser::PaneMap panes;
  attention::PromptScanCache scans;
  attention::AttentionLedger ledger;
  auto frame = browser::build_attention_frame(team("working"), panes, scans, ledger, std::nullopt,
                                              attention::Instant{} + 5s);
  core::ask::clear_all();
  ASSERT_TRUE(frame.agents.at("a5").pending_prompt);
  EXPECT_EQ(*frame.agents.at("a5").pending_prompt, (attention::PendingPrompt{"Deploy now?", attention::PROMPT_QUESTION}));
  EXPECT_EQ(frame.agents.at("a5").bucket, AttentionBucket::NeedsYou);
  EXPECT_EQ(frame.counts.at("w2").needs_you, 1u);
}

class AttentionWindow : public ::testing::Test {
 protected:
  void TearDown() override { core::ask::clear_all(); }
  void show(browser::Browser& b, const std::string& json, bool loaded = true) {
    b.poll->state.replace(state_of(json));
    b.poll->state_received = loaded;
    w.run_frame(b);
  }
  test_support::MainWindow w;
};

TEST_F(AttentionWindow, TheLastAgentOfAWorkspaceLeavingEmptiesItsEntriesInTheSameFrame) {
  auto b = w.make();
  const std::string two = R"({"workspaces":[{"id":"w1","name":"One"},{"id":"w2","name":"Two"}],
    "agents":[{"id":"a1","workspace_id":"w1","name":"A"},{"id":"a2","workspace_id":"w2","name":"B"}]})";
  show(*b, two);
  for (const char* id : {"a1", "a2"}) {
    b->pane_errors[id] = "write failed";
    b->pane_notices[id] = "notice";
    b->private_agents.insert(id);
    b->lifecycle.started_panes.insert(id);
    b->subagents.selected[id] = "sub";
    b->subagents.cleanup_marks[id] = 7;
  }
  for (const char* id : {"w1", "w2"}) {
    b->message_sightings[id] = 1.5;
    b->grid_settings[id] = browser::WorkspaceGridSettings{};
  }
  w.run_frame(*b);
  EXPECT_TRUE(b->attention_records.records.contains("a1"));

  // w1 stays, without agents.
  show(*b, R"({"workspaces":[{"id":"w1","name":"One"},{"id":"w2","name":"Two"}],
    "agents":[{"id":"a2","workspace_id":"w2","name":"B"}]})");
  const std::set<std::string> only_a2 = {"a2"};
  auto keys = [](const auto& m) {
    std::set<std::string> k;
    for (const auto& [key, v] : m) k.insert(key);
    return k;
  };
  EXPECT_EQ(keys(b->pane_errors), only_a2);
  EXPECT_EQ(keys(b->pane_notices), only_a2);
  EXPECT_EQ(b->private_agents, only_a2);
  EXPECT_EQ(b->lifecycle.started_panes, only_a2);
  EXPECT_EQ(keys(b->subagents.selected), only_a2);
  EXPECT_EQ(keys(b->subagents.cleanup_marks), only_a2);
  EXPECT_EQ(keys(b->attention_records.records), only_a2);
  EXPECT_FALSE(b->attention_frame.agents.contains("a1"));
  const std::set<std::string> both = {"w1", "w2"};
  EXPECT_EQ(keys(b->message_sightings), both);
  EXPECT_EQ(keys(b->grid_settings), both);
  EXPECT_EQ(b->attention_frame.counts.at("w1"), AttentionCounts{}) << "a workspace without agents counts zero";

  // w2 goes: its entries go with it.
  show(*b, R"({"workspaces":[{"id":"w1","name":"One"}]})");
  EXPECT_EQ(keys(b->message_sightings), std::set<std::string>{"w1"});
  EXPECT_EQ(keys(b->grid_settings), std::set<std::string>{"w1"});
  EXPECT_TRUE(b->pane_errors.empty());
}

TEST_F(AttentionWindow, PendingAsksAreLeftAloneUntilTheFirstStateHasLoaded) {
  auto b = w.make();
  core::ask::clear_all();
  auto opened = core::ask::open("ghost", "Ghost", "w9", "Still there?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  std::this_thread::sleep_for(20ms);  // the question is older than any state from now on
  b->poll->state_taken_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 3; ++i) show(*b, "{}", false);
  EXPECT_EQ(core::ask::live_ids().size(), 1u) << "no state yet: nothing is known to be gone";
  show(*b, R"({"workspaces":[{"id":"w1","name":"One"}]})", true);
  EXPECT_TRUE(core::ask::live_ids().empty());
}

TEST_F(AttentionWindow, AQuestionNewerThanTheStateIsKept) {
  auto b = w.make();
  core::ask::clear_all();
  b->poll->state_taken_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::this_thread::sleep_for(20ms);
  auto opened = core::ask::open("newcomer", "New", "w1", "Start?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  show(*b, R"({"workspaces":[{"id":"w1","name":"One"}]})", true);
  EXPECT_EQ(core::ask::live_ids().size(), 1u) << "its agent may be newer than the state";
}

// The app as a user runs it, under the test X server with a dock on a
// private session bus: two agents hold mail for the user, a third does not.
TEST(AttentionApp, TwoAgentsHoldingMailPutTwoOnTheLauncherBadge) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LauncherDock dock(bus);
  ASSERT_TRUE(dock.listening());
  const auto project = test_support::sandbox() / "project";
  std::filesystem::create_directories(project);
  nlohmann::json state = {
      {"workspaces",
       {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", project.string()}, {"engine", "claude-code"}}},
        {"w2", {{"id", "w2"}, {"name", "Two"}, {"path", project.string()}, {"engine", "claude-code"}}}}},
      {"agents",
       {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}, {"status", "idle"},
                {"_pending_mail_holds", {{{"reason", "full"}}}}}},
        {"a2", {{"id", "a2"}, {"workspace_id", "w2"}, {"name", "Bo"}, {"status", "idle"},
                {"_pending_mail_holds", {{{"reason", "too-large"}}, {{"reason", "full"}}}}}},
        {"a3", {{"id", "a3"}, {"workspace_id", "w2"}, {"name", "Cy"}, {"status", "idle"}}}}}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
  test_support::LineChild app({test_support::wendrix_exe().string()}, {bus.env()});
  ASSERT_TRUE(app.started());
  const test_support::LauncherUpdate two{"application://wendrix.desktop", 2, true};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<test_support::LauncherUpdate> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = dock.wait_for(seen.size() + 1, 1s);
    if (std::find(seen.begin(), seen.end(), two) != seen.end()) break;
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), two), seen.end()) << app.err();
  for (const auto& u : seen) EXPECT_LE(u.count, 2) << "only held mail asks for the user here";
}

}  // namespace
