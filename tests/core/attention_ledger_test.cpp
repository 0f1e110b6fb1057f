// Which prompt an agent waits on (its ask, an engine hook's report, a line
// read off its quiet screen), the attention ledger's moments, and the
// display states the team views derive.
#include <cstdlib>

#include <gtest/gtest.h>

#include "attention.hpp"
#include "core/team/ask.hpp"
#include "panes/pane_sim.hpp"
#include "team_graph/display_state.hpp"

namespace {

using namespace std::chrono_literals;
using agent_pty::Activity;
using attention::Instant;
using attention::PendingPrompt;
using team_graph::DisplayState;
using team_graph::TeamTaskStatus;

// A fixture terminal pane showing `text`.
std::optional<pane::AgentPane> screen_pane(const std::string& text, Activity activity = Activity::Waiting) {
  ::setenv("WENDRIX_SHOTDUMP", "attention-test", 1);
  auto sim = pane_sim::SimulatedPane::make(activity, 5s, text);
  ::unsetenv("WENDRIX_SHOTDUMP");
  if (!sim) return std::nullopt;
  return pane::AgentPane(std::make_unique<pane_sim::SimulatedPane>(std::move(*sim)));
}

TEST(AttentionLedger, MomentsStartOnEndingStatesAndRisingInputUntilAcknowledged) {
  attention::AttentionLedger ledger;
  const Instant t0 = Instant{} + 1000s;
  ledger.observe("a", DisplayState::Complete, false, t0);
  EXPECT_FALSE(ledger.unseen("a")) << "the first sighting starts no moment";
  ledger.observe("a", DisplayState::Working, false, t0 + 1s);
  ledger.observe("a", DisplayState::Complete, false, t0 + 2s);
  EXPECT_TRUE(ledger.unseen("a"));
  ledger.observe("a", DisplayState::Complete, false, t0 + 3s);
  ledger.ack("a", t0 + 3s);
  EXPECT_FALSE(ledger.unseen("a"));
  ledger.observe("a", DisplayState::Failed, false, t0 + 4s);
  EXPECT_TRUE(ledger.unseen("a")) << "Complete to Failed is a new moment";
  ledger.ack("a", t0 + 5s);
  ledger.observe("a", DisplayState::Idle, true, t0 + 6s);
  EXPECT_TRUE(ledger.unseen("a")) << "needing input rose";
  ledger.ack("a", t0 + 7s);
  ledger.observe("a", DisplayState::Idle, true, t0 + 8s);
  EXPECT_FALSE(ledger.unseen("a")) << "staying in need of input is no new moment";
  EXPECT_FALSE(ledger.unseen("nobody"));
  ledger.retain_agents({"b"});
  EXPECT_TRUE(ledger.records.empty());
}

class PendingPrompts : public ::testing::Test {
 protected:
  void SetUp() override { core::ask::clear_all(); }
  void TearDown() override {
    core::ask::clear_all();
    attention::clear_hook_prompt("h");
  }
  attention::PromptScanCache cache;
};

TEST_F(PendingPrompts, HookReportsHoldUntilLaterOutputAndExpireAfterHalfAnHour) {
  ASSERT_TRUE(attention::record_prompt("h", "Allow edit?", false));
  const Instant at = attention::recorded_prompt("h")->at;
  struct Case {
    std::chrono::seconds age;
    std::optional<attention::Duration> quiet;
    std::optional<attention::Duration> input_age;
    bool shown;
  };
  const Case cases[] = {
      {10s, 5s, std::nullopt, false},  // output came after the report
      {10s, 8s, std::nullopt, true},   // within quiet + 2.5 s
      {10s, std::nullopt, std::nullopt, true},
      {10s, 5s, 5500ms, true},  // the last output echoed the user's typing
      {10s, 5s, 7s, false},
  };
  for (const auto& c : cases) {
    auto got = cache.pending("h", "claude", c.quiet, c.input_age, Activity::Waiting, at + c.age, nullptr);
    EXPECT_EQ(got, c.shown ? std::optional(PendingPrompt{"Allow edit?", attention::PROMPT_HOOK}) : std::nullopt)
        << c.age.count() << " " << (c.quiet ? c.quiet->count() : -1);
  }
  ASSERT_TRUE(attention::record_prompt("h", "Sticky?", true));
  const Instant sticky_at = attention::recorded_prompt("h")->at;
  EXPECT_EQ(cache.pending("h", "claude", 5s, std::nullopt, Activity::Waiting, sticky_at + 10s, nullptr),
            (PendingPrompt{"Sticky?", attention::PROMPT_HOOK}));
  EXPECT_EQ(cache.pending("h", "claude", 5s, std::nullopt, Activity::Waiting, sticky_at + 1800s, nullptr), std::nullopt);
  EXPECT_FALSE(attention::recorded_prompt("h")) << "a report half an hour old is removed";
}

TEST_F(PendingPrompts, AnAskedQuestionComesFirst) {
  ASSERT_TRUE(attention::record_prompt("h", "Allow edit?", true));
  auto opened = core::ask::open("h", "Ann", "w1", "Ship\nit?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  EXPECT_EQ(cache.pending("h", "codex", 5s, std::nullopt, Activity::Waiting, Instant::clock::now(), nullptr),
            (PendingPrompt{"Ship it?", attention::PROMPT_QUESTION}));
}

TEST_F(PendingPrompts, TheScreenIsReadForThreeEnginesWhileQuietAndOnlyEveryTwoSeconds) {
  auto pane = screen_pane("Working on it\nAllow the edit to main.cpp?\n  1. Yes\n  2. No\n");
  ASSERT_TRUE(pane) << "the fixture pane";
  const PendingPrompt want{"Allow the edit to main.cpp?", attention::PROMPT_SCREEN};
  const Instant t0 = Instant{} + 5000s;
  struct Case {
    const char* engine;
    std::optional<Activity> activity;
    std::optional<attention::Duration> quiet;
    bool found;
  };
  const Case cases[] = {
      {"codex", Activity::Waiting, 1100ms, false},
      {"codex", Activity::Waiting, 1200ms, true},
      {" Codex ", Activity::Finished, 3s, true},
      {"grok", Activity::Waiting, 600s, false},
      {"claude-code", Activity::Waiting, 3s, false},
      {"codex", Activity::Working, 3s, false},
      {"codex", std::nullopt, 3s, false},
      {"codex", Activity::Waiting, std::nullopt, false},
  };
  for (const auto& c : cases) {
    attention::PromptScanCache fresh;
    EXPECT_EQ(fresh.pending("s", c.engine, c.quiet, std::nullopt, c.activity, t0, &*pane),
              c.found ? std::optional(want) : std::nullopt)
        << c.engine << " " << (c.quiet ? c.quiet->count() : -1);
  }

  // Found once, the line stays reported between scans and past the range,
  // and ten minutes of the same line end it.
  ASSERT_EQ(cache.pending("s", "grok", 3s, std::nullopt, Activity::Waiting, t0, &*pane), want);
  auto other = screen_pane("Nothing to approve here");
  ASSERT_TRUE(other);
  EXPECT_EQ(cache.pending("s", "grok", 4s, std::nullopt, Activity::Waiting, t0 + 1s, &*other), want) << "throttled";
  EXPECT_EQ(cache.pending("s", "grok", 600s, std::nullopt, Activity::Waiting, t0 + 30s, &*other), want)
      << "out of range: no new scan";
  EXPECT_EQ(cache.pending("s", "grok", 3s, std::nullopt, Activity::Waiting, t0 + 599s, &*pane), want);
  EXPECT_EQ(cache.pending("s", "grok", 3s, std::nullopt, Activity::Waiting, t0 + 600s, &*pane), std::nullopt);
  EXPECT_EQ(cache.pending("s", "grok", 3s, std::nullopt, Activity::Waiting, t0 + 603s, &*other), std::nullopt);
  EXPECT_EQ(cache.pending("s", "grok", 3s, std::nullopt, Activity::Waiting, t0 + 606s, &*pane), want)
      << "a changed screen starts the ten minutes again";
  cache.retain_agents({"t"});
  EXPECT_TRUE(cache.entries.empty());
}

TEST(HeuristicPrompt, TheQuestionLineBelowAnApprovalWord) {
  std::string above;
  for (int i = 0; i < 14; ++i) above += "line " + std::to_string(i) + "\n";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Proceed (y/n)", "Proceed (y/n)"},
      {"Continue? (y/n)", std::nullopt},
      {"Do you trust this folder?\n\n1. Yes   \n2. No\n", "Do you trust this folder?"},
      {"Sandbox blocked it\nPress Enter to continue  ", "Press Enter to continue"},
      {"allow\n" + above + "Continue?", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [screen, want] : cases) EXPECT_EQ(attention::heuristic_prompt(screen), want) << screen;
}

TEST(DisplayState, FromActivityTaskAgeAndTheUsersQuestion) {
  using A = Activity;
  using T = TeamTaskStatus;
  struct Case {
    std::optional<A> activity;
    std::optional<T> task;
    std::optional<std::chrono::seconds> age;
    bool task_blank, supervising, awaiting;
    DisplayState want;
  };
  const Case cases[] = {
      {A::Finished, std::nullopt, 10s, true, false, false, DisplayState::Complete},
      {A::Finished, std::nullopt, 45s, true, false, false, DisplayState::Idle},
      {A::Finished, std::nullopt, std::nullopt, true, false, false, DisplayState::Complete},
      {A::Finished, std::nullopt, 1s, true, false, false, DisplayState::WrappingUp},
      {std::nullopt, std::nullopt, 1s, true, false, false, DisplayState::Working},
      {std::nullopt, std::nullopt, 2s, true, false, false, DisplayState::Idle},
      {std::nullopt, std::nullopt, std::nullopt, true, false, false, DisplayState::Offline},
      {A::Offline, std::nullopt, 5s, true, false, true, DisplayState::Offline},
      {A::Waiting, std::nullopt, 5s, true, false, true, DisplayState::NeedsResponse},
      {A::Working, T::Failed, 5s, false, false, false, DisplayState::Working},
      {A::Working, T::Failed, 5s, true, false, false, DisplayState::Failed},
      {A::Waiting, T::Completed, 5s, true, true, false, DisplayState::Supervising},
      {A::Working, T::Completed, 5s, true, false, false, DisplayState::WrappingUp},
      {std::nullopt, T::Completed, std::nullopt, true, false, false, DisplayState::Complete},
      {A::Waiting, T::Attention, 5s, true, false, false, DisplayState::Failed},
      {A::Waiting, T::Dispatched, 5s, true, false, false, DisplayState::Working},
      {A::Waiting, T::Blocked, 5s, true, false, false, DisplayState::Idle},
  };
  for (const auto& c : cases) {
    std::optional<agent_pty::Duration> age;
    if (c.age) age = *c.age;
    EXPECT_EQ(team_graph::display_state(c.activity, c.task, age, c.task_blank, c.supervising, c.awaiting), c.want)
        << team_graph::label(c.want);
  }
}

TEST(DisplayState, TheTaskThatStandsForAnAgent) {
  auto goal_of = [](std::vector<std::pair<std::string, std::string>> tasks) {
    model::Goal g;
    for (auto& [who, status] : tasks) {
      model::Task t;
      t.assignee_id = who;
      t.status = status;
      g.tasks.push_back(t);
    }
    return g;
  };
  const std::pair<model::Goal, std::optional<TeamTaskStatus>> cases[] = {
      {goal_of({{"a", "completed"}, {"a", "pending"}}), TeamTaskStatus::Completed},
      {goal_of({{"a", "pending"}, {"a", " IN_PROGRESS "}}), TeamTaskStatus::Working},
      {goal_of({{"a", "failed"}, {"a", "attention"}}), TeamTaskStatus::Attention},
      {goal_of({{"b", "working"}, {"a", "queued"}, {"a", "blocked"}}), TeamTaskStatus::Queued},
      {goal_of({{"a", "unknown"}}), std::nullopt},
  };
  for (const auto& [goal, want] : cases) EXPECT_EQ(team_graph::agent_task_status(&goal, "a"), want);
  EXPECT_EQ(team_graph::agent_task_status(nullptr, "a"), std::nullopt);
}

}  // namespace
