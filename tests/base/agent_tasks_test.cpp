// The Tasks display registry: cleaning of delivered lists, the source
// precedence, finish times and their expiry on a controlled clock, the
// change marks and the display switch.
#include <gtest/gtest.h>

#include "agent_tasks.hpp"

namespace {

using namespace agent_tasks;
using namespace std::chrono_literals;
using S = AgentTaskStatus;

// The module's clock, moved by the tests.
Instant g_now{};
Instant fake_now() { return g_now; }

AgentTaskItem item(std::string id, std::string title, S status = S::Pending) {
  return AgentTaskItem{std::move(id), std::move(title), status};
}

std::vector<std::string> ids(const std::vector<AgentTaskItem>& items) {
  std::vector<std::string> out;
  for (const auto& t : items) out.push_back(t.id);
  return out;
}

class AgentTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = Instant{} + 1000s;
    set_clock(&fake_now);
    set_enabled(true);
    begin_session("a1", "gen1", "claude-code", "Terminal");
  }
  void TearDown() override {
    set_enabled(false);
    set_clock(nullptr);
  }
  std::vector<AgentTaskItem> shown(const std::string& agent = "a1") {
    auto v = view(agent);
    return v && v->tasks ? *v->tasks : std::vector<AgentTaskItem>{};
  }
};

TEST(AgentTaskStatus, WireWordsAndLabels) {
  const std::pair<const char*, S::Value> cases[] = {
      {"todo", S::Pending},           {" Not Started ", S::Pending},    {"queued", S::Pending},
      {"In Progress", S::InProgress}, {" in-progress ", S::InProgress}, {"IN_PROGRESS", S::InProgress},
      {"doing", S::InProgress},       {"started", S::InProgress},       {"Done", S::Completed},
      {"succeeded", S::Completed},    {"error", S::Blocked},            {"FAILED", S::Blocked},
      {"skipped", S::Cancelled},      {"canceled", S::Cancelled},       {"to-do", S::Unspecified},
      {"waiting", S::Unspecified},    {"", S::Unspecified}};
  for (const auto& [word, want] : cases) EXPECT_EQ(S::from_wire(word), want) << word;
  EXPECT_EQ(S(S::InProgress).label(), "In progress");
  EXPECT_EQ(S(S::Unspecified).label(), "Unspecified");
  EXPECT_TRUE(S(S::Cancelled).finished());
  EXPECT_FALSE(S(S::Blocked).finished());
  EXPECT_EQ(label(AgentTaskSource::ProviderEvents), "Provider event");
  EXPECT_EQ(label(AgentTaskSource::AgentReportedMirror), "Agent-reported mirror");
}

TEST(AgentTaskLists, HelpersAndPlanText) {
  std::vector<AgentTaskItem> items{item("a", "Write it", S::Completed), item("b", "Test it", S::InProgress),
                                   item("a", "Again")};
  EXPECT_EQ(position_of(items, "b"), 1u);
  EXPECT_EQ(position_of(items, "z"), std::nullopt);
  remove_id(items, "a");
  EXPECT_EQ(ids(items), std::vector<std::string>{"b"});
  EXPECT_EQ(plan_text({item("a", "Write it", S::Completed), item("b", "Test it", S::InProgress)}),
            "\u2022 [Completed] Write it\n\u2022 [In progress] Test it");
  EXPECT_EQ(plan_text({}), "Task list cleared");
}

TEST_F(AgentTasks, CleaningLimitsDefaultIdsAndDuplicates) {
  std::vector<AgentTaskItem> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(item("t" + std::to_string(i), "task " + std::to_string(i)));
  ASSERT_TRUE(replace_reported_tasks("a1", seventy));
  ASSERT_EQ(shown().size(), 64u);
  EXPECT_EQ(shown().back().id, "t63");

  // A blank title is skipped but keeps its position.
  replace_reported_tasks("a1", {item("", "first"), item("", "  \t "), item("", "third")});
  EXPECT_EQ(ids(shown()), (std::vector<std::string>{"task-1", "task-3"}));

  replace_reported_tasks("a1", {item("a", "1"), item(" a ", "2"), item("a", "3"), item("", "4"), item("task-4", "5")});
  EXPECT_EQ(ids(shown()), (std::vector<std::string>{"a", "a-2", "a-3", "task-4", "task-4-2"}));

  // Characters, not bytes: "é" is two bytes.
  const std::string long_title = "  " + std::string(600, 'x') + "  ";
  std::string long_id;
  for (int i = 0; i < 200; ++i) long_id += "\u00e9";
  replace_reported_tasks("a1", {item(long_id, long_title, S::Blocked)});
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].title, std::string(512, 'x'));
  EXPECT_EQ(shown()[0].id.size(), 256u);
  EXPECT_EQ(shown()[0].status, S::Blocked);
}

TEST_F(AgentTasks, FinishedListsExpireAfterSevenWholeSeconds) {
  const std::vector<AgentTaskItem> done{item("a", "one", S::Completed), item("b", "two", S::Cancelled)};
  ASSERT_TRUE(replace_reported_tasks("a1", done));
  const auto finished = view("a1")->finished_at;
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, g_now);

  // The same finished list again keeps its finish time.
  g_now += 3s;
  replace_reported_tasks("a1", done);
  EXPECT_EQ(view("a1")->finished_at, finished);
  EXPECT_EQ(view("a1")->updated_at, g_now);

  g_now = *finished + 7s + 900ms;
  EXPECT_EQ(shown().size(), 2u);
  g_now = *finished + 8s;
  EXPECT_TRUE(shown().empty());
  auto v = view("a1");
  ASSERT_TRUE(v) << "the entry stays";
  EXPECT_EQ(v->engine, "claude-code");

  // A changed but still finished list restarts the clock.
  replace_reported_tasks("a1", done);
  const auto first = g_now;
  g_now += 5s;
  replace_reported_tasks("a1", {item("a", "one", S::Completed)});
  EXPECT_EQ(view("a1")->finished_at, g_now);
  EXPECT_NE(view("a1")->finished_at, first);

  // A blocked item never finishes.
  replace_reported_tasks("a1", {item("a", "one", S::Completed), item("b", "two", S::Blocked)});
  EXPECT_FALSE(view("a1")->finished_at);
  g_now += 60s;
  EXPECT_EQ(shown().size(), 2u);
}

TEST_F(AgentTasks, ProviderOverPlannerOverReported) {
  const std::vector<AgentTaskItem> mine{item("m", "mirror")};
  const std::vector<AgentTaskItem> planner{item("p", "planner")};
  const std::vector<AgentTaskItem> provider{item("x", "provider")};
  ASSERT_TRUE(replace_reported_tasks("a1", mine));
  ASSERT_TRUE(replace_native_planner_tasks("a1", planner));
  EXPECT_FALSE(replace_reported_tasks("a1", mine));
  ASSERT_TRUE(replace_provider_tasks("a1", "gen1", provider));
  EXPECT_FALSE(replace_native_planner_tasks("a1", planner));
  EXPECT_FALSE(replace_reported_tasks("a1", {}));
  EXPECT_EQ(shown(), provider);
  EXPECT_EQ(view("a1")->source, AgentTaskSource::ProviderEvents);

  // An older session's provider list is dropped; the current one clears.
  EXPECT_FALSE(replace_provider_tasks("a1", "gen0", planner));
  EXPECT_EQ(shown(), provider);
  ASSERT_TRUE(replace_provider_tasks("a1", "gen1", {}));
  ASSERT_TRUE(replace_reported_tasks("a1", mine));
  EXPECT_EQ(view("a1")->source, AgentTaskSource::AgentReportedMirror);

  // Without an entry nothing is kept.
  EXPECT_FALSE(replace_native_planner_tasks("b1", planner));
  EXPECT_FALSE(view("b1"));
}

TEST_F(AgentTasks, ChangeMarksAndSessions) {
  ASSERT_TRUE(replace_reported_tasks("a1", {item("a", "one")}));
  EXPECT_TRUE(take_plan_updates().empty()) << "a first list is no change";
  replace_reported_tasks("a1", {item("a", "one")});
  EXPECT_TRUE(take_plan_updates().empty()) << "an equal list is no change";
  replace_reported_tasks("a1", {item("a", "one", S::Completed)});
  EXPECT_EQ(take_plan_updates(), std::vector<std::string>{"a1"});
  EXPECT_TRUE(take_plan_updates().empty());
  replace_reported_tasks("a1", {});
  EXPECT_EQ(take_plan_updates(), std::vector<std::string>{"a1"});

  // The same generation keeps the list; a new one drops it and the mark.
  replace_reported_tasks("a1", {item("a", "one")});
  replace_reported_tasks("a1", {item("b", "two")});
  begin_session("a1", "gen1", "claude-code", "Terminal");
  EXPECT_EQ(shown().size(), 1u);
  begin_session("a1", "gen2", "codex", "ACP");
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(view("a1")->surface, "ACP");
  EXPECT_TRUE(take_plan_updates().empty());

  clear_agent("a1");
  EXPECT_FALSE(view("a1"));
}

TEST_F(AgentTasks, SwitchedOffRefusesAndForgets) {
  ASSERT_TRUE(replace_reported_tasks("a1", {item("a", "one")}));
  replace_reported_tasks("a1", {item("a", "two")});
  set_enabled(false);
  EXPECT_FALSE(view("a1")) << "switching off forgets every entry";
  begin_session("a1", "gen1", "claude-code", "Terminal");
  EXPECT_FALSE(view("a1"));
  EXPECT_FALSE(replace_reported_tasks("a1", {item("a", "one")}));
  EXPECT_FALSE(replace_provider_tasks("a1", "gen1", {item("a", "one")}));
  EXPECT_TRUE(take_plan_updates().empty());
  set_enabled(true);
  EXPECT_FALSE(view("a1")) << "a terminal pane registers again only when rebuilt";
}

// Views run inside the installed timed-call wrapper, under their label.
std::vector<std::string> g_labels;
TEST_F(AgentTasks, ViewsRunInsideTheTimedCall) {
  set_timed_call([](std::string_view label, const std::function<void()>& op) {
    g_labels.emplace_back(label);
    op();
  });
  const auto v = view("a1");
  set_timed_call(nullptr);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->engine, "claude-code");
  EXPECT_EQ(g_labels, std::vector<std::string>{"task view"});
}

}  // namespace
