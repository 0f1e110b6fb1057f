#include <gtest/gtest.h>

#include "model/agent.hpp"
#include "model/feed.hpp"
#include "model/goal.hpp"
#include "model/workspace.hpp"
#include "base/model/record_cases.hpp"

using model_test::Case;
using model_test::check_cases;
using model_test::Json;

TEST(WorkspaceRecord, ReadRules) {
  check_cases<model::Workspace>({
      {R"({"id":"w","name":"W"})", ""},
      {R"({"id":"w"})", "missing field `name`"},
      {R"({"name":"W"})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"w","name":"W","id":"x"})", "duplicate field `id`", nullptr, true},
      {R"({"id":"w","name":"W","lead_id":null})", ""},
      {R"({"id":"w","name":"W","lead_id":""})", ""},
      {R"({"id":"w","name":"W","lead_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"w","name":null})", "invalid type: null, expected a string"},
      {R"({"id":"w","name":"W","ue5":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"w","name":"W","ue5":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"w","name":"W","ue_mcp_settings":5,"ue_link":"x"})", ""},
      {R"({"id":"w","name":"W","conduct_defaults":{"a":[1]},"mode":"solo"})", ""},
      {R"({"id":"w","name":"W","curated_todo":null})", ""},
      {R"({"id":"w","name":"W","curated_todo":[]})", ""},
      {R"({"id":"w","name":"W","curated_todo":{"title":"x"}})", "invalid type: map, expected a sequence"},
      {R"({"id":"w","name":"W","curated_todo":[{"done":"yes"}]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"w","name":"W","curated_todo":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"(["w","W"])", ""},
      {R"(["w"])", "invalid length 1, expected struct Workspace with 14 elements"},
      {R"([])", "invalid length 0, expected struct Workspace with 14 elements"},
      {R"(["w","W","","","","",false,"","","",null,null,false,null,"extra"])", "trailing characters",
       "invalid length 15, expected fewer elements in array"},
      {R"("w")", "invalid type: string \"w\", expected struct Workspace"},
      {R"(null)", "invalid type: null, expected struct Workspace"},
  });
}

TEST(WorkspaceRecord, Values) {
  auto w = sjson::from_text<model::Workspace>(R"({"id":"w","name":"W"})");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (model::Workspace{.id = "w", .name = "W"}));
  EXPECT_FALSE(w->lead_id);
  EXPECT_FALSE(w->curated_todo);
  EXPECT_TRUE(w->ue_mcp_settings.is_null());

  auto e = sjson::from_text<model::Workspace>(R"({"id":"w","name":"W","lead_id":"","curated_todo":[]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->lead_id, std::optional<std::string>(""));
  ASSERT_TRUE(e->curated_todo);
  EXPECT_TRUE(e->curated_todo->empty());

  auto any = sjson::from_text<model::Workspace>(
      R"({"id":"w","name":"W","ue_mcp_settings":5,"ue_link":{"z":1,"a":[true,null]},"curated_todo":[{"title":"t","done":true},{}]})");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->ue_mcp_settings, Json(5));
  EXPECT_EQ(sjson::dump(any->ue_link), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(*any->curated_todo, (std::vector<model::CuratedTodoItem>{{"t", true}, {"", false}}));

  // A copy is deep.
  model::Workspace copy = *any;
  copy.ue_link["z"] = 2;
  copy.curated_todo->clear();
  EXPECT_EQ(any->ue_link["z"], 1);
  EXPECT_EQ(any->curated_todo->size(), 2u);

  EXPECT_EQ(sjson::from_text<model::Workspace>(R"({})").error().text(), "missing field `id` at line 1 column 2");
}

TEST(FeedRecords, ReadRules) {
  check_cases<model::FeedEntry>({
      {R"({})", ""},
      {R"({"ts":12,"from_id":"a1","kind":"weird"})", ""},
      {R"({"ts":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"delivered":null})", "invalid type: null, expected a boolean"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`", nullptr, true},
      {R"(["a",1.5,"message"])", ""},
      {R"(["a",1.5,"message","f","t","x",true,"w","extra"])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct FeedEntry"},
  });
  check_cases<model::CuratedTodoItem>({
      {R"({})", ""},
      {R"({"title":"x","title":"y"})", "duplicate field `title`", nullptr, true},
      {R"({"done":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"(["t",true])", ""},
      {R"(["t",true,1])", "trailing characters", "invalid length 3, expected fewer elements in array"},
  });
  auto f = sjson::from_text<model::FeedEntry>(R"({"ts":12,"from_id":"a1","kind":"weird"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ts, 12.0);
  EXPECT_EQ(f->kind, "weird");
}

TEST(FeedRecords, FeedReply) {
  auto empty = model::read_feed_reply("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = model::read_feed_reply(R"({"other":1,"feed":[{"id":"a","ts":1},{"id":"b","ts":2.5}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].id, "b");
  EXPECT_EQ(model::read_feed_reply(R"({"feed":{}})").error().text(),
            "invalid type: map, expected a sequence at line 1 column 8");
  EXPECT_EQ(model::read_feed_reply(R"({"feed":[],"feed":[]})").error().text(),
            "duplicate field `feed` at line 1 column 17");
  // One bad entry fails the whole reply.
  EXPECT_EQ(model::read_feed_reply(R"({"feed":[{},{"delivered":null}]})").error().text(),
            "invalid type: null, expected a boolean at line 1 column 29");
}

TEST(AgentRecord, ReadRules) {
  const std::string min = R"("id":"a","workspace_id":"w","name":"A")";
  check_cases<model::Agent>({
      {"{" + min + "}", ""},
      {R"({"id":"a","workspace_id":"w"})", "missing field `name`"},
      {R"({"id":"a","name":"A"})", "missing field `workspace_id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"a","id":"b","workspace_id":"w","name":"A"})", "duplicate field `id`", nullptr, true},
      {"{" + min + R"(,"reported_model":null,"reported_model_at":null,"graph_x":null,"graph_y":null,"heartbeat_at":null})", ""},
      {"{" + min + R"(,"model":null})", "invalid type: null, expected a string"},
      {"{" + min + R"(,"is_lead":null})", "invalid type: null, expected a boolean"},
      {"{" + min + R"(,"links":null})", "invalid type: null, expected a sequence"},
      {"{" + min + R"(,"mail_hold_count":null})", "invalid type: null, expected u64"},
      {"{" + min + R"(,"graph_x":12,"graph_y":-0.5,"heartbeat_at":12.75,"reported_model_at":-5})", ""},
      {"{" + min + R"(,"graph_x":"12"})", "invalid type: string \"12\", expected f32"},
      {"{" + min + R"(,"mail_hold_count":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {"{" + min + R"(,"mail_hold_count":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + min + R"(,"mail_hold_count":"3"})", "invalid type: string \"3\", expected u64"},
      {"{" + min + R"(,"reported_model_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + min + R"(,"reported_model_at":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"{" + min + R"(,"is_lead":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"{" + min + R"(,"links":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"{" + min + R"(,"lifecycle":{"x":[1,2]},"mcp_token":"secret"})", ""},
      {"{" + min + R"(,"subagents":[{"id":"s"}]})", "missing field `name`"},
      {"{" + min + R"(,"subagents":{}})", "invalid type: map, expected a sequence"},
      {R"(["a","w","A"])", ""},
      {R"(["a","w"])", "invalid length 2, expected struct Agent with 29 elements"},
      {R"(["a"])", "invalid length 1, expected struct Agent with 29 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Agent"},
      {R"(5)", "invalid type: integer `5`, expected struct Agent"},
      {R"(null)", "invalid type: null, expected struct Agent"},
  });
}

TEST(AgentRecord, Values) {
  auto a = sjson::from_text<model::Agent>(R"({"id":"a","workspace_id":"w","name":"A"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (model::Agent{.id = "a", .workspace_id = "w", .name = "A"}));
  EXPECT_EQ(a->mail_hold_count, 0u);
  EXPECT_FALSE(a->reported_model || a->reported_model_at || a->graph_x || a->graph_y || a->heartbeat_at);

  auto arr = sjson::from_text<model::Agent>(R"(["a","w","A"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, *a);

  auto full = sjson::from_text<model::Agent>(
      R"({"id":"a","workspace_id":"w","name":"A","graph_x":12,"graph_y":0.1,"heartbeat_at":12.75,
          "reported_model":"m","reported_model_at":1700000000123,"mail_hold_count":18446744073709551615,
          "subagents":[{"id":"s","name":"S","depth":2}],"links":["b","c"],"is_lead":true})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->graph_x, 12.0f);
  EXPECT_EQ(full->graph_y, 0.1f);
  EXPECT_EQ(full->heartbeat_at, 12.75);
  EXPECT_EQ(full->reported_model_at, 1700000000123);
  EXPECT_EQ(full->mail_hold_count, UINT64_MAX);
  ASSERT_EQ(full->subagents.size(), 1u);
  EXPECT_EQ(full->subagents[0].depth, 2u);

  EXPECT_EQ(sjson::from_text<model::Agent>(R"({"id":"a","workspace_id":"w"})").error().text(),
            "missing field `name` at line 1 column 29");
  EXPECT_EQ(sjson::from_text<model::Agent>(R"({"id":"a","workspace_id":"w","name":"A","model":null})").error().text(),
            "invalid type: null, expected a string at line 1 column 52");
}

TEST(SubagentRecord, ReadRules) {
  check_cases<model::CliSubagent>({
      {R"({"id":"s","name":"S"})", ""},
      {R"({"name":"S"})", "missing field `id`"},
      {R"({"id":"s"})", "missing field `name`"},
      {R"({"id":"s","name":"S","name":"T"})", "duplicate field `name`", nullptr, true},
      {R"({"id":"s","name":"S","depth":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s","name":"S","depth":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"s","name":"S","depth":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"s","name":"S","depth":2})", ""},
      {R"({"id":"s","name":"S","updated_at_ms":null})", "invalid type: null, expected i64"},
      {R"({"id":"s","name":"S","parent_id":null})", "invalid type: null, expected a string"},
      {R"({"id":"s","name":"S","agentId":"x"})", ""},
      {R"(["s","","S"])", ""},
      {R"([])", "invalid length 0, expected struct CliSubagent with 8 elements"},
      {R"(["s"])", "invalid length 2, expected struct CliSubagent with 8 elements"},
      {R"(["s",""])", "invalid length 2, expected struct CliSubagent with 8 elements"},
      {R"(["s","","S","","",0,"",0,"x"])", "trailing characters", "invalid length 9, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct CliSubagent"},
  });
}

TEST(SubagentRecord, WriterRoundTrip) {
  model::CliSubagent s{.id = "s", .name = "S"};
  Json v = model::to_json(s);
  EXPECT_EQ(sjson::dump(v),
            R"({"id":"s","parent_id":"","name":"S","role":"","status":"","depth":0,"transcript":"","updated_at_ms":0})");
  auto back = sjson::from_value<model::CliSubagent>(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  std::vector<model::CliSubagent> list{
      s, {.id = "t", .parent_id = "s", .name = "T\"q", .role = "Explore", .status = "running", .depth = 2,
          .transcript = "line\nnext", .updated_at_ms = -1}};
  Json lv = model::to_json(list);
  auto lback = sjson::from_text<std::vector<model::CliSubagent>>(sjson::dump(lv));
  ASSERT_TRUE(lback);
  EXPECT_EQ(*lback, list);
  EXPECT_EQ(sjson::dump(model::to_json(std::vector<model::CliSubagent>{})), "[]");
  auto none = sjson::from_value<std::vector<model::CliSubagent>>(model::to_json(std::vector<model::CliSubagent>{}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(GoalRecords, ReadRules) {
  check_cases<model::Task>({
      {R"({})", ""},
      {R"({"assignee_id":null})", "invalid type: null, expected a string"},
      {R"({"depends_on":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"files":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`", nullptr, true},
      {R"(["t","title"])", ""},
      {R"(["t","","","","","",[],[],"x"])", "trailing characters", "invalid length 9, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct Task"},
  });
  check_cases<model::Goal>({
      {R"({})", ""},
      {R"({"summary":"x","created_at":100})", ""},
      {R"({"created_at":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"created_at":null})", "invalid type: null, expected f64"},
      {R"({"tasks":[{"assignee_id":null}]})", "invalid type: null, expected a string"},
      {R"({"tasks":null})", "invalid type: null, expected a sequence"},
      {R"({"goal":"a","goal":"b"})", "duplicate field `goal`", nullptr, true},
      {R"(["g","w","text"])", ""},
      {R"(["g","w","","","","",[],[],0.5,1])", "trailing characters", "invalid length 10, expected fewer elements in array"},
  });
  auto g = sjson::from_text<model::Goal>(R"({"created_at":100})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->created_at, 100.0);
  EXPECT_TRUE(g->tasks.empty());
}

TEST(GoalRecords, TerminalStatus) {
  for (const char* yes : {"completed", "FAILED", "  Completed \t", "\xC2\xA0" "failed"}) EXPECT_TRUE(model::is_terminal_task_status(yes)) << yes;
  for (const char* no : {"done", "complete", "cancelled", "", "completed.", "c\xC3\xB6mpleted"})
    EXPECT_FALSE(model::is_terminal_task_status(no)) << no;
}
