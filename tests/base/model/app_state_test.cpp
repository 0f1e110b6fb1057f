#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/app_state.hpp"
#include "base/model/record_cases.hpp"

using model_test::check_cases;

TEST(AppStateRecord, ReadRules) {
  check_cases<model::AppState>({
      {R"({})", ""},
      {R"({"efforts":{"x":[1]},"permissionModes":["a"]})", ""},
      {R"({"workspaces":[{"id":"w"}]})", "missing field `name`"},
      {R"({"workspaces":[{}]})", "missing field `id`"},
      {R"({"agents":[],"agents":[]})", "duplicate field `agents`", nullptr, true},
      {R"({"agents":[{"id":"a","workspace_id":"w","name":"A","model":null}]})", "invalid type: null, expected a string"},
      {R"({"workspaces":[{"id":"w","name":"W","curated_todo":5}]})", "invalid type: integer `5`, expected a sequence"},
      {R"({"goals":[{"tasks":[{"assignee_id":null}]}]})", "invalid type: null, expected a string"},
      {R"([[],[],[]])", ""},
  });
  EXPECT_EQ(model::read_app_state(R"({"workspaces":[],} )").error().text(), "trailing comma at line 1 column 18");
  EXPECT_EQ(model::read_app_state("{} x").error().text(), "trailing characters at line 1 column 4");
  EXPECT_TRUE(model::read_app_state(" {}\n\t "));
}

TEST(AppStateRecord, AgentsOfMatchesIdsExactly) {
  auto s = model::read_app_state(R"({"agents":[
      {"id":"1","workspace_id":"w","name":"a"},{"id":"2","workspace_id":"W","name":"b"},
      {"id":"3","workspace_id":"w ","name":"c"},{"id":"4","workspace_id":"w","name":"d"}]})");
  ASSERT_TRUE(s);
  std::vector<std::string> ids;
  for (const auto& a : s->agents_of("w")) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "4"}));
  EXPECT_TRUE(std::ranges::empty(s->agents_of("x")));
}

TEST(AppStateRecord, LatestGoal) {
  auto s = model::read_app_state(R"({"goals":[
      {"id":"done","workspace_id":"w","created_at":500,"tasks":[{"status":"completed"},{"status":" FAILED "}]},
      {"id":"empty","workspace_id":"w","created_at":400,"tasks":[]},
      {"id":"a","workspace_id":"w","created_at":100.5,"tasks":[{"status":"running"}]},
      {"id":"b","workspace_id":"w","created_at":100.25,"tasks":[{"status":""}]},
      {"id":"other","workspace_id":"W","created_at":900,"tasks":[{"status":"open"}]},
      {"id":"x1","workspace_id":"x","created_at":7,"tasks":[{"status":"open"}]},
      {"id":"x2","workspace_id":"x","created_at":7,"tasks":[{"status":"open"}]},
      {"id":"z1","workspace_id":"z","created_at":0.0,"tasks":[{"status":"open"}]},
      {"id":"z2","workspace_id":"z","created_at":-0.0,"tasks":[{"status":"open"}]}]})");
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(s->latest_goal_of("w"));
  EXPECT_EQ(s->latest_goal_of("w")->id, "a");
  EXPECT_EQ(s->latest_goal_of("x")->id, "x2");  // tie: later in the list
  EXPECT_EQ(s->latest_goal_of("z")->id, "z1");  // -0.0 sorts below +0.0
  EXPECT_EQ(s->latest_goal_of("w "), nullptr);
  EXPECT_EQ(s->latest_goal_of("none"), nullptr);
}

TEST(SharedAppState, SwapsOnlyOnSuccessfulRead) {
  model::SharedAppState shared;
  EXPECT_EQ(shared.snapshot(), model::AppState{});
  ASSERT_TRUE(shared.replace_from_reply(R"({"workspaces":[{"id":"w","name":"W"}],"efforts":{}})"));
  EXPECT_EQ(shared.snapshot().workspaces.size(), 1u);

  auto bad = shared.replace_from_reply(R"({"workspaces":[{"id":"w2"}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "parse /api/state: missing field `name` at line 1 column 26");
  EXPECT_EQ(shared.snapshot().workspaces.at(0).id, "w");
  EXPECT_FALSE(shared.replace_from_reply("{\"agents\":[],}"));
  EXPECT_EQ(shared.snapshot().workspaces.at(0).id, "w");

  // A successful read replaces the snapshot whole; nothing is merged.
  ASSERT_TRUE(shared.replace_from_reply(R"({"agents":[{"id":"a","workspace_id":"w","name":"A"}]})"));
  auto now = shared.snapshot();
  EXPECT_TRUE(now.workspaces.empty());
  EXPECT_EQ(now.agents.size(), 1u);

  // The copy is independent of the shared value.
  now.agents.clear();
  EXPECT_EQ(shared.snapshot().agents.size(), 1u);
}

TEST(SharedAppState, ReadersNeverSeeAHalfSwappedSnapshot) {
  model::SharedAppState shared;
  const std::string one = R"({"workspaces":[{"id":"1","name":"a"}],"agents":[{"id":"1","workspace_id":"1","name":"x"}]})";
  const std::string two = R"({"workspaces":[{"id":"2","name":"b"}],"agents":[{"id":"2","workspace_id":"2","name":"y"}]})";
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) (void)shared.replace_from_reply(i % 2 ? one : two);
    stop = true;
  });
  int checked = 0;
  while (!stop) {
    auto s = shared.snapshot();
    if (!s.workspaces.empty()) {
      ASSERT_EQ(s.agents.size(), 1u);
      EXPECT_EQ(s.workspaces[0].id, s.agents[0].workspace_id);
      ++checked;
    }
  }
  writer.join();
  (void)checked;
}
