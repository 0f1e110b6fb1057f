// Conduct goals and tasks on a real store: the shared helpers, goal creation
// and its planning prompt, plan submission rule by rule, dispatch, and the
// assignees' claim, completion and failure, with substitute panes in the real
// pane registry standing in for live agents.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/conduct/dispatch.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/conduct/plan.hpp"
#include "core/conduct/queue.hpp"
#include "core/conduct/tasks.hpp"
#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "roles.hpp"
#include "support/env.hpp"
#include "support/sub_pane.hpp"
#include "util/utf8.hpp"

namespace {

using core::store::Json;
using core::store::RawState;
using core::store::Store;
using test_support::SubPane;
namespace orch = core::conduct::orchestrate;
namespace plan = core::conduct::plan;
namespace tasks = core::conduct::tasks;
namespace dispatch = core::conduct::dispatch;

Store store_with(const Json& state) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state.dump());
  return Store::load_from(path);
}

Json agent_rec(const std::string& id, const std::string& name, Json extra = Json::object()) {
  Json a = {{"id", id}, {"workspace_id", "w1"}, {"name", name}, {"engine", "claude-code"}};
  a.update(extra);
  return a;
}

// Workspace w1 with the Lead and Alice and Bob; goal g1 waits for its plan.
Json team_state() {
  const std::string ws = (test_support::sandbox() / "ws").string();
  std::filesystem::create_directories(ws);
  Json goal = {{"id", "g1"},
               {"workspace_id", "w1"},
               {"goal", "Ship the feature"},
               {"lead_id", "lead0001"},
               {"lead_name", "Lead"},
               {"lead_source", "manual"},
               {"participant_ids", {"lead0001", "alice001", "bob00001"}},
               {"status", "planning"},
               {"tasks", Json::array()},
               {"created_at", 100.0}};
  return Json{{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Team"}, {"path", ws}}}, {"w2", {{"id", "w2"}}}}},
              {"agents",
               {{"lead0001", agent_rec("lead0001", "Lead", {{"is_lead", true}})},
                {"alice001", agent_rec("alice001", "Alice")},
                {"bob00001", agent_rec("bob00001", "Bob")},
                {"xena0001", {{"id", "xena0001"}, {"workspace_id", "w2"}, {"name", "Xena"}}}}},
              {"goals", {{"g1", goal}}}};
}

// The valid three-task plan: Alice designs, Bob builds after her, the Lead
// integrates after Bob.
Json valid_plan() {
  return Json::array({
      Json{{"id", "t1"}, {"title", "Design schema"}, {"instructions", "spec the tables"}, {"assignee", "ali"},
           {"depends_on", Json::array()}, {"files", {"db\\schema.sql"}}},
      Json{{"id", "t2"}, {"title", "Build API"}, {"instructions", "serve the schema"}, {"assignee", "Bob"},
           {"depends_on", {"t1"}}, {"files", {"src/api/routes"}}},
      Json{{"id", "t3"}, {"title", "Integrate"}, {"task", "wire it up"}, {"assignee", ""}, {"to", "LEAD0001"},
           {"depends_on", {"t2"}}, {"files", {"docs/"}}},
  });
}

Json goal_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.goals.contains(id) ? st.goals[id] : Json(); });
}
Json agent_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.agents.contains(id) ? st.agents[id] : Json(); });
}
Json pending_of(const Store& s, const std::string& id) {
  return agent_of(s, id).value("_pending_prompts", Json::array());
}
std::vector<std::string> feed_kinds(const Store& s) {
  std::vector<std::string> out;
  for (const auto& e : s.feed_for_workspace("w1")) out.push_back(e.value("kind", ""));
  return out;
}
bool is_hex8(const Json& v) {
  if (!v.is_string() || v.get<std::string>().size() != 8) return false;
  for (char c : v.get<std::string>())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ------------------------------------------------------------ helpers

TEST(ConductHelpers, TruthinessAndIntegers) {
  using I = std::optional<std::int64_t>;
  const std::vector<std::pair<Json, I>> ints = {
      {3, 3}, {" 3 ", 3}, {"\t+3 ", 3}, {3.9, 3}, {-3.9, -3}, {true, 1}, {false, 0}, {"-12", -12},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {"three", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {"3x", std::nullopt}, {"99999999999999999999", std::nullopt},
      {Json::array({3}), std::nullopt}, {Json::object(), std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [v, want] : ints) EXPECT_EQ(orch::py_int(v), want) << v.dump();

  const std::vector<std::pair<Json, bool>> truth = {
      {0.0, false}, {"", false}, {Json::object(), false}, {nullptr, false}, {false, false}, {Json::array(), false},
      {-1, true}, {"0", true}, {Json::array({0}), true}, {true, true}, {0.5, true}};
  for (const auto& [v, want] : truth) {
    EXPECT_EQ(orch::json_truthy(v), want) << v.dump();
    EXPECT_EQ(plan::truthy(v), want) << v.dump();
  }
  EXPECT_FALSE(orch::json_truthy(nullptr));
}

TEST(ConductHelpers, ActiveGoalsAgentFieldsAndIds) {
  Json goals = {{"a", {{"id", "a"}, {"workspace_id", "w1"}, {"status", "completed"}, {"created_at", 50}}}};
  EXPECT_EQ(orch::active_goal_conflict(goals, "w1"), std::nullopt);
  goals["b"] = {{"id", "b"}, {"workspace_id", "w1"}, {"status", "running"}, {"created_at", 10}};
  goals["c"] = {{"id", "c"}, {"workspace_id", "w1"}, {"status", "plan_rejected"}, {"created_at", 20.5}};
  goals["d"] = {{"id", "d"}, {"workspace_id", "w1"}, {"status", "attention"}, {"created_at", 20.5}};
  goals["e"] = {{"id", "e"}, {"workspace_id", "w2"}, {"status", "planning"}, {"created_at", 99}};
  EXPECT_EQ(orch::active_goal_conflict(goals, "w1"), "goal c is still plan_rejected");
  EXPECT_EQ(orch::active_goal_conflict(goals, "w3"), std::nullopt);

  RawState st;
  st.agents = {{"a1", {{"name", "Ann"}, {"task", "  x "}, {"n", 5}}}};
  EXPECT_EQ(orch::agent_field_str(st, "a1", "task"), "  x ");
  EXPECT_EQ(orch::agent_field_str(st, "a1", "n"), "");
  EXPECT_EQ(orch::agent_field_str(st, "ghost", "name"), "");

  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(is_hex8(core::mutators::uuid8()));
    EXPECT_TRUE(is_hex8(plan::gen_8hex()));
  }
  auto held = orch::orch_lock();
  EXPECT_TRUE(held.owns_lock());
}

TEST(ConductHelpers, PlanValueConversions) {
  const std::vector<std::pair<Json, std::string>> texts = {
      {nullptr, "None"}, {true, "True"}, {false, "False"}, {7, "7"}, {2.5, "2.5"},
      {"x y", "x y"}, {Json::array({1, "a"}), "[1,\"a\"]"}, {Json{{"k", 1}}, "{\"k\":1}"}};
  for (const auto& [v, want] : texts) EXPECT_EQ(plan::py_str(v), want) << v.dump();

  EXPECT_EQ(plan::task_id(Json{{"title", "x"}}, 2), "task-3");
  EXPECT_EQ(plan::task_id(Json{{"id", 7}}, 0), "7");
  EXPECT_EQ(plan::task_id(Json{{"id", 0}}, 4), "task-5");
  EXPECT_EQ(plan::task_id(Json{{"id", "   "}}, 0), "");
  EXPECT_EQ(plan::task_id(Json(5), 1), "task-2");
  EXPECT_EQ(plan::coerce_field(Json{{"instructions", ""}, {"task", " do it "}}, {"instructions", "task"}), "do it");
  // The first truthy key decides even when it trims to nothing.
  EXPECT_EQ(plan::coerce_field(Json{{"instructions", "   "}, {"task", "do it"}}, {"instructions", "task"}), "");
  EXPECT_EQ(plan::who_string(Json{{"assignee", ""}, {"to", " bob "}}), " bob ");
  EXPECT_EQ(plan::who_string(Json{{"assignee", false}}), "");

  EXPECT_EQ(plan::fingerprint_of("Build API!", "  serve -- the  schema. "), "build api serve the schema");
  EXPECT_EQ(plan::fingerprint_of("R\u00E9factor Caf\u00E9", "x"), plan::fingerprint_of("r\u00E9factor caf\u00E9", "x"));
  EXPECT_EQ(plan::fingerprint_of("snake_case", "\u00C9t\u00E9"), "snake_case \u00E9t\u00E9");

  const std::vector<plan::Participant> ps = {{"p1", "Alice"}, {"p2", "Alice B"}, {"alicia", "Bob"}};
  auto id_of = [&](const std::string& who) {
    auto r = plan::resolve_participant(ps, who);
    if (std::holds_alternative<plan::Ambiguous>(r)) return std::string("ambiguous");
    if (std::holds_alternative<plan::Unresolved>(r)) return std::string("unresolved");
    return std::get<plan::Participant>(r).id;
  };
  EXPECT_EQ(id_of("alice"), "p1");  // an exact name beats containment
  EXPECT_EQ(id_of(" ALICE b "), "p2");
  EXPECT_EQ(id_of("b"), "ambiguous");  // Alice B and Bob
  EXPECT_EQ(id_of("ALICIA"), "alicia");  // an id beats names containing it
  EXPECT_EQ(id_of("ali"), "ambiguous");
  EXPECT_EQ(id_of("zed"), "unresolved");
  EXPECT_EQ(id_of("  "), "unresolved");

  plan::Graph g = {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}};
  EXPECT_FALSE(plan::graph_has_cycle(g, {"a", "b", "c"}));
  g["c"] = {"a"};
  EXPECT_TRUE(plan::graph_has_cycle(g, {"a", "b", "c"}));
  EXPECT_TRUE(plan::graph_has_cycle({{"x", {"x"}}}, {"x"}));
  EXPECT_FALSE(plan::graph_has_cycle({{"x", {"ghost"}}}, {"x"}));
}

// ------------------------------------------------------------ goals

TEST(ConductGoals, CreateGoalRefusesThenOpensAPlanningGoal) {
  Json state = team_state();
  Store s = store_with(state);
  auto err = [&](const std::string& caller, const std::string& title) {
    auto r = orch::create_goal(s, caller, title, std::nullopt);
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(err("lead0001", "   "), "goal title required");
  EXPECT_EQ(err("ghost", "x"), "no such agent");
  EXPECT_EQ(err("alice001", "x"), "only the workspace Lead can create a goal");
  EXPECT_EQ(err("lead0001", "x"), "goal g1 is still planning");

  // A workspace without goals: the trimmed title, no blank description.
  state["goals"] = Json::object();
  state["agents"]["lead0001"].erase("id");
  state["agents"]["alice001"]["is_lead"] = "true";
  state["agents"]["bob00001"]["is_lead"] = 1;
  state["agents"]["bob00001"]["workspace_id"] = "w2";
  Store fresh = store_with(state);
  EXPECT_EQ(orch::create_goal(fresh, "alice001", "x", std::nullopt).error().message,
            "only the workspace Lead can create a goal");
  auto id = orch::create_goal(fresh, "lead0001", "  Ship it  ", std::string("   "));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(is_hex8(*id));
  Json g = goal_of(fresh, *id);
  std::vector<std::string> keys;
  for (const auto& [k, v] : g.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "workspace_id", "goal", "lead_id", "lead_name", "lead_source",
                                            "participant_ids", "status", "tasks", "created_at"}));
  EXPECT_EQ(g["goal"], "Ship it");
  EXPECT_EQ(g["lead_id"], "lead0001");  // the record has no id of its own
  EXPECT_EQ(g["lead_source"], "manual");
  EXPECT_EQ(g["participant_ids"], (Json{"", "alice001"}));
  EXPECT_EQ(g["status"], "planning");
  EXPECT_EQ(g["tasks"], Json::array());
  EXPECT_EQ(agent_of(fresh, "lead0001")["task"], "Plan goal " + *id);
  EXPECT_TRUE(fresh.dirty());

  // An integer Lead of another workspace, with a description.
  auto other = orch::create_goal(fresh, "bob00001", "Other", std::string(" why "));
  ASSERT_TRUE(other);
  EXPECT_EQ(goal_of(fresh, *other)["description"], "why");
}

TEST(ConductGoals, PlanningPromptNamesTheTeam) {
  const Json state = team_state();
  const Json& goal = state["goals"]["g1"];
  const std::string prompt = orch::conduct_goal_prompt(goal, state["agents"], state["agents"]["lead0001"]);
  const std::string head =
      "[CONDUCT GOAL g1] You are the Lead. Overall goal: Ship the feature. Team: Lead (lead0001) \u2014 Unassigned; "
      "Alice (alice001) \u2014 Unassigned; Bob (bob00001) \u2014 Unassigned. First create a plan; do not implement or "
      "broadcast the overall goal yet. Submit exactly 3 non-overlapping tasks with submit_plan(goal_id, tasks): "
      "exactly one task and one assignee per participant, including yourself. Each task object needs id, title, "
      "instructions, assignee, depends_on, and files. Give workers independent implementation/research scopes. Give "
      "yourself coordination or final integration/review, depending on worker task ids where appropriate. The server "
      "rejects duplicate work, repeated assignees, dependency cycles, and overlapping file scopes. ";
  EXPECT_EQ(prompt, head + roles::lead_briefing());

  // An elected Lead, a deleted participant and the Unreal note.
  Json agents = state["agents"];
  agents.erase("bob00001");
  Json lead = agents["lead0001"];
  lead["lead_source"] = "auto";
  Json unreal = goal;
  unreal["use_unreal_mcp"] = 1;
  const std::string elected = orch::conduct_goal_prompt(unreal, agents, lead);
  EXPECT_EQ(elected.rfind("[CONDUCT GOAL g1] You are the automatically selected Lead. ", 0), 0u);
  EXPECT_NE(elected.find("Alice (alice001) \u2014 Unassigned. First"), std::string::npos);
  EXPECT_NE(elected.find("Submit exactly 2 non-overlapping"), std::string::npos);
  const std::string tail = "It must call stop_unreal_editor before a later lock-sensitive build.";
  EXPECT_EQ(elected.substr(elected.size() - tail.size()), tail);
  EXPECT_NE(elected.find(roles::lead_briefing() + " Unreal MCP is requested, but the editor"), std::string::npos);
}

// ------------------------------------------------------------ plan submission

struct PlanCase {
  std::string name;
  std::function<void(Json& plan, Json& state)> change;
  std::string reply;
  std::string status_after;
};

TEST(ConductPlan, EveryRejectionInItsOrderWithItsText) {
  auto wrapped = [](const std::string& reason) {
    return "error: plan rejected \u2014 " + reason + ". Correct the plan and call submit_plan again.";
  };
  const std::vector<PlanCase> cases = {
      {"unknown caller", [](Json&, Json& st) { st["agents"].erase("lead0001"); }, "error: unknown goal or caller",
       "planning"},
      {"other workspace", [](Json&, Json& st) { st["goals"]["g1"]["workspace_id"] = "w2"; },
       "error: unknown goal or caller", "planning"},
      {"not the lead", [](Json&, Json& st) { st["goals"]["g1"]["lead_id"] = "alice001"; },
       "error: only this goal's Lead can submit its plan", "planning"},
      {"running", [](Json&, Json& st) { st["goals"]["g1"]["status"] = "running"; }, "error: goal is already running",
       "running"},
      {"no status", [](Json&, Json& st) { st["goals"]["g1"].erase("status"); }, "error: goal is already active", ""},
      {"count", [](Json& p, Json&) { p.erase(2); },
       wrapped("expected exactly 3 tasks (one per participant), received 2"), "plan_rejected"},
      {"title", [](Json& p, Json&) { p[2]["title"] = " "; }, wrapped("task t3 needs both title and instructions"),
       "planning"},
      {"later title before earlier assignee",
       [](Json& p, Json&) {
         p[0]["assignee_id"] = "alice001";
         p[2].erase("task");
       },
       wrapped("task t3 needs both title and instructions"), "planning"},
      {"duplicate id", [](Json& p, Json&) { p[2]["id"] = " t1 "; }, wrapped("duplicate task id t1"), "planning"},
      {"duplicate work",
       [](Json& p, Json&) {
         p[2]["title"] = "build api";
         p[2]["task"] = "Serve the schema!";
       },
       wrapped("duplicate work detected for build api"), "planning"},
      {"assignee_id", [](Json& p, Json&) { p[1]["assignee_id"] = nullptr; },
       wrapped("task t2 uses unsupported assignee_id; use assignee or to"), "planning"},
      {"no assignee", [](Json& p, Json&) { p[1]["assignee"] = "  "; }, wrapped("task t2 needs assignee or to"),
       "planning"},
      {"ambiguous", [](Json&, Json& st) { st["agents"]["bob00001"]["name"] = "Alicia"; },
       wrapped("task t1 has ambiguous assignee ali; use an exact participant id"), "planning"},
      {"unresolved", [](Json& p, Json&) { p[1]["assignee"] = " Zed "; }, wrapped("task t2 has unresolved assignee Zed"),
       "planning"},
      {"twice", [](Json& p, Json&) { p[1]["assignee"] = "alice001"; },
       wrapped("participant Alice (alice001) is assigned more than once"), "planning"},
      {"unknown dependency before self",
       [](Json& p, Json&) { p[1]["depends_on"] = Json::array({"t2", nullptr}); },
       wrapped("task t2 has an unknown dependency"), "planning"},
      {"self", [](Json& p, Json&) { p[1]["depends_on"] = Json::array({"t1", " t2 "}); },
       wrapped("task t2 cannot depend on itself"), "planning"},
      {"overlap", [](Json& p, Json&) { p[2]["files"] = Json::array({"SRC/api/routes/"}); },
       wrapped("file scope src/api/routes overlaps between t2 and t3"), "planning"},
      {"overlap below", [](Json& p, Json&) { p[2]["files"] = Json::array({"src\\api\\routes\\v1.rs"}); },
       wrapped("file scope src/api/routes/v1.rs overlaps between t2 and t3"), "planning"},
      {"own overlap", [](Json& p, Json&) { p[0]["files"] = Json::array({"db", "db/schema.sql"}); },
       wrapped("file scope db/schema.sql overlaps between t1 and t1"), "planning"},
      {"cycle after every other rule",
       [](Json& p, Json&) {
         p[0]["depends_on"] = Json::array({"t2"});
         p[2]["files"] = Json::array({"db/schema.sql"});
       },
       wrapped("file scope db/schema.sql overlaps between t1 and t3"), "planning"},
      {"cycle", [](Json& p, Json&) { p[0]["depends_on"] = Json::array({"t3"}); },
       wrapped("task dependencies contain a cycle"), "planning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json state = team_state();
    Json p = valid_plan();
    c.change(p, state);
    Store s = store_with(state);
    const Json before = goal_of(s, "g1");
    EXPECT_EQ(plan::submit_plan(s, "lead0001", "g1", p), c.reply);
    Json after = goal_of(s, "g1");
    EXPECT_EQ(after.value("status", ""), c.status_after);
    EXPECT_EQ(s.dirty(), c.status_after == "plan_rejected");
    if (c.status_after != "plan_rejected") EXPECT_EQ(after, before);
    EXPECT_TRUE(pending_of(s, "alice001").empty());
  }
}

TEST(ConductPlan, AcceptedPlanIsStoredAnnouncedAndDispatched) {
  Json state = team_state();
  Store s = store_with(state);
  // A rejected count first: the goal then takes a corrected plan.
  Json two = valid_plan();
  two.erase(2);
  EXPECT_NE(plan::submit_plan(s, "lead0001", "g1", two).find("received 2"), std::string::npos);
  EXPECT_EQ(goal_of(s, "g1")["status"], "plan_rejected");

  SubPane alice("alice001", std::chrono::steady_clock::now());
  EXPECT_EQ(plan::submit_plan(s, "lead0001", "g1", valid_plan()),
            "plan accepted: 3 unique tasks will be dispatched as dependencies allow.");
  const Json g = goal_of(s, "g1");
  EXPECT_EQ(g["status"], "running");
  EXPECT_TRUE(g["plan_submitted_at"].is_number_float());
  const Json& ts = g["tasks"];
  ASSERT_EQ(ts.size(), 3u);
  for (const auto& t : ts) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_TRUE(is_hex8(t["id"]));
    if (t["status"] == "dispatched") keys.pop_back();  // "dispatched_at"
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "plan_id", "title", "instructions", "assignee_id",
                                              "assignee_name", "depends_on", "files", "status", "created_at"}));
  }
  const std::string t1 = ts[0]["id"], t2 = ts[1]["id"];
  EXPECT_EQ(ts[0]["plan_id"], "t1");
  EXPECT_EQ(ts[0]["files"], Json::array({"db/schema.sql"}));
  EXPECT_EQ(ts[1]["depends_on"], Json::array({t1}));
  EXPECT_EQ(ts[2]["depends_on"], Json::array({t2}));
  EXPECT_EQ(ts[2]["files"], Json::array({"docs/"}));
  EXPECT_EQ(ts[2]["assignee_id"], "lead0001");
  EXPECT_EQ(ts[2]["instructions"], "wire it up");
  EXPECT_EQ(ts[0]["status"], "dispatched");
  EXPECT_TRUE(ts[0]["dispatched_at"].is_number());
  EXPECT_EQ(ts[1]["status"], "blocked");
  EXPECT_EQ(ts[2]["status"], "blocked");

  EXPECT_EQ(alice.typed(),
            (std::vector<std::string>{"[CONDUCT TASK " + t1 +
                                      "] Goal: Ship the feature. Your unique assignment: Design schema. spec the "
                                      "tables Owned files/scope: db/schema.sql. Call claim_task(\"" + t1 +
                                      "\") before work. Do not work on another agent's assignment. When finished, "
                                      "call complete_task(\"" + t1 + "\", summary). If blocked, use send_message or "
                                      "fail_task."}));
  EXPECT_EQ(agent_of(s, "alice001")["task"], t1 + " \u00B7 Design schema");
  EXPECT_EQ(agent_of(s, "lead0001")["task"], "");
  EXPECT_EQ(feed_kinds(s), (std::vector<std::string>{"plan", "dispatch"}));
  const auto feed = s.feed_for_workspace("w1");
  EXPECT_EQ(feed[0]["from"], "Lead");
  EXPECT_EQ(feed[0]["to"], "team");
  EXPECT_EQ(feed[0]["text"], "3 unique tasks approved");
  EXPECT_EQ(feed[1]["to"], "Alice");
  EXPECT_EQ(feed[1]["delivered"], true);
  const std::string board = test_support::read_file(test_support::sandbox() / "ws" / ".wendrix_board.md");
  EXPECT_NE(board.find("Conduct plan accepted for goal g1: Alice \u2192 Design schema; Bob \u2192 Build API; Lead "
                       "\u2192 Integrate"),
            std::string::npos)
      << board;

  // The goal left planning: a second plan is refused.
  EXPECT_EQ(plan::submit_plan(s, "lead0001", "g1", valid_plan()), "error: goal is already running");
}

TEST(ConductPlan, AnEmptyTeamTakesAnEmptyPlan) {
  Json state = team_state();
  state["goals"]["g1"]["participant_ids"] = Json::array({"ghost", 5});
  Store s = store_with(state);
  EXPECT_EQ(plan::submit_plan(s, "lead0001", "g1", Json::array()),
            "plan accepted: 0 unique tasks will be dispatched as dependencies allow.");
  EXPECT_EQ(goal_of(s, "g1")["status"], "running");
  EXPECT_EQ(goal_of(s, "g1")["tasks"], Json::array());
}

// ------------------------------------------------------------ dispatch and the assignees' moves

// Goal goal0001 with a chain: Alice's task0001, Bob's task0002 after it,
// the Lead's task0003 after Bob's.
Json chain_state() {
  Json state = team_state();
  auto task = [](const char* id, const char* title, const char* instr, const char* who, const char* name,
                 Json deps, Json files) {
    return Json{{"id", id}, {"plan_id", id}, {"title", title}, {"instructions", instr}, {"assignee_id", who},
                {"assignee_name", name}, {"depends_on", deps}, {"files", files}, {"status", "pending"},
                {"created_at", 1.0}};
  };
  state["goals"] = {
      {"goal0001",
       {{"id", "goal0001"}, {"workspace_id", "w1"}, {"goal", "Ship the feature"}, {"lead_id", "lead0001"},
        {"participant_ids", {"lead0001", "alice001", "bob00001"}}, {"status", "running"},
        {"tasks",
         {task("task0001", "Design schema", "spec the tables", "alice001", "Alice", Json::array(),
               Json::array({"db/schema.sql"})),
          task("task0002", "Build API", "serve it", "bob00001", "Bob", Json::array({"task0001"}), Json::array()),
          task("task0003", "Integrate", "wire it up", "lead0001", "Lead", Json::array({"task0002"}),
               Json::array())}},
        {"created_at", 1.0}}}};
  return state;
}

std::string status_of(const Store& s, std::size_t i) { return goal_of(s, "goal0001")["tasks"][i]["status"]; }

TEST(ConductTasks, TheChainFromDispatchToGoalCompletion) {
  Store s = store_with(chain_state());
  {
    SubPane alice("alice001", std::chrono::steady_clock::now());
    dispatch::dispatch_ready(s, "goal0001");
    EXPECT_EQ(alice.typed(),
              (std::vector<std::string>{
                  "[CONDUCT TASK task0001] Goal: Ship the feature. Your unique assignment: Design schema. spec the "
                  "tables Owned files/scope: db/schema.sql. Call claim_task(\"task0001\") before work. Do not work on "
                  "another agent's assignment. When finished, call complete_task(\"task0001\", summary). If blocked, "
                  "use send_message or fail_task."}));
    // Dispatching again sends nothing twice.
    dispatch::dispatch_ready(s, "goal0001");
    EXPECT_TRUE(alice.typed().empty());
  }
  EXPECT_EQ(status_of(s, 0), "dispatched");
  EXPECT_EQ(status_of(s, 1), "blocked");
  EXPECT_EQ(status_of(s, 2), "blocked");
  EXPECT_EQ(agent_of(s, "alice001")["task"], "task0001 \u00B7 Design schema");

  EXPECT_EQ(tasks::claim_task(s, "bob00001", "task0001"), "error: task is not assigned to you");
  EXPECT_EQ(tasks::claim_task(s, "alice001", "nope"), "error: task is not assigned to you");
  EXPECT_EQ(tasks::claim_task(s, "ghost", "task0001"), "error: task is not assigned to you");
  EXPECT_EQ(status_of(s, 0), "dispatched");
  EXPECT_EQ(tasks::claim_task(s, "alice001", "task0001"), "claimed: Design schema");
  EXPECT_EQ(status_of(s, 0), "working");
  EXPECT_TRUE(goal_of(s, "goal0001")["tasks"][0]["claimed_at"].is_number());

  EXPECT_EQ(tasks::complete_task(s, "alice001", "task0001", "  schema shipped  "),
            "completed: Design schema. Ready dependent tasks were dispatched.");
  Json t1 = goal_of(s, "goal0001")["tasks"][0];
  EXPECT_EQ(t1["summary"], "schema shipped");
  EXPECT_EQ(agent_of(s, "alice001")["task"], "");
  EXPECT_EQ(tasks::claim_task(s, "alice001", "task0001"), "already completed");
  // Bob has no pane: his prompt waits and his task is queued.
  EXPECT_EQ(status_of(s, 1), "queued");
  EXPECT_FALSE(goal_of(s, "goal0001")["tasks"][1].contains("dispatched_at"));
  ASSERT_EQ(pending_of(s, "bob00001").size(), 1u);
  EXPECT_EQ(pending_of(s, "bob00001")[0]["key"], "task:task0002");
  EXPECT_EQ(agent_of(s, "bob00001")["task"], "task0002 \u00B7 Build API");
  EXPECT_EQ(status_of(s, 2), "blocked");
  const std::string board = test_support::read_file(test_support::sandbox() / "ws" / ".wendrix_board.md");
  EXPECT_NE(board.find("Completed Design schema: schema shipped"), std::string::npos) << board;

  EXPECT_EQ(tasks::fail_task(s, "bob00001", "task0002", "upstream api down"), "failure recorded and Lead notified");
  Json g = goal_of(s, "goal0001");
  EXPECT_EQ(g["status"], "attention");
  EXPECT_EQ(g["tasks"][1]["status"], "failed");
  EXPECT_EQ(g["tasks"][1]["error"], "upstream api down");
  ASSERT_EQ(pending_of(s, "lead0001").size(), 1u);
  EXPECT_EQ(pending_of(s, "lead0001")[0]["key"], "goal:goal0001:failed:task0002");
  EXPECT_EQ(pending_of(s, "lead0001")[0]["text"],
            "[CONDUCT BLOCKED task0002] Bob could not complete Build API: upstream api down. Re-plan or assist.");
  auto feed = s.feed_for_workspace("w1");
  EXPECT_EQ(feed.back()["kind"], "failed");
  EXPECT_EQ(feed.back()["to"], "Lead");
  EXPECT_EQ(feed.back()["delivered"], false);
  EXPECT_EQ(feed.back()["text"], "Build API: upstream api down");

  // The failed task completed after all releases the Lead's.
  EXPECT_EQ(tasks::complete_task(s, "bob00001", "task0002", "api fixed"),
            "completed: Build API. Ready dependent tasks were dispatched.");
  EXPECT_EQ(status_of(s, 2), "queued");
  // The Lead failing its own task notifies nobody.
  EXPECT_EQ(tasks::fail_task(s, "lead0001", "task0003", "oops"), "failure recorded and Lead notified");
  EXPECT_EQ(pending_of(s, "lead0001").size(), 2u);  // its failure notice and its task
  EXPECT_EQ(tasks::complete_task(s, "lead0001", "task0003", "done"),
            "completed: Integrate. Ready dependent tasks were dispatched.");
  g = goal_of(s, "goal0001");
  EXPECT_EQ(g["status"], "completed");
  EXPECT_TRUE(g["completed_at"].is_number());
  const Json lead_q = pending_of(s, "lead0001");
  EXPECT_EQ(lead_q.back()["key"], "goal:goal0001:complete");
  EXPECT_EQ(lead_q.back()["text"],
            "[CONDUCT GOAL COMPLETE goal0001] All delegated tasks are complete. Review the results, integrate any "
            "remaining changes, run final verification, and report to the user.");
  feed = s.feed_for_workspace("w1");
  EXPECT_EQ(feed.back()["kind"], "goal");
  EXPECT_EQ(feed.back()["text"], "Completed: Ship the feature");

  // The keys a task gathers, in the order first written.
  std::vector<std::string> keys;
  for (const auto& [k, v] : g["tasks"][1].items()) keys.push_back(k);
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 10, keys.end()),
            (std::vector<std::string>{"error", "failed_at", "summary", "completed_at"}));
}

TEST(ConductTasks, DispatchEdgesAndPromptForms) {
  Json state = chain_state();
  state["agents"].erase("alice001");
  state["agents"]["bob00001"]["engine"] = "antigravity";
  state["goals"]["goal0001"]["tasks"][1]["depends_on"] = Json::array();
  state["goals"]["goal0001"]["tasks"][2]["depends_on"] = Json::array({"ghost"});
  Store s = store_with(state);
  dispatch::dispatch_ready(s, "goal0001");
  Json g = goal_of(s, "goal0001");
  EXPECT_EQ(g["tasks"][0]["status"], "failed");
  EXPECT_EQ(g["tasks"][0]["error"], "assignee removed");
  EXPECT_EQ(g["tasks"][2]["status"], "blocked");  // its dependency names no task
  const Json bob = pending_of(s, "bob00001");
  ASSERT_EQ(bob.size(), 1u);
  const std::string text = bob[0]["text"];
  EXPECT_NE(text.find("Owned files/scope: coordinate file ownership before editing."), std::string::npos);
  EXPECT_EQ(text.substr(text.find("fail_task.") + 10), std::string(" ") + dispatch::WX_SHIM_NOTE);
  const auto feed = s.feed_for_workspace("w1");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["kind"], "dispatch");
  EXPECT_EQ(feed[0]["delivered"], false);

  const Json goal = {{"goal", "G"}};
  Json t = {{"id", "t9"}, {"title", "T"}, {"instructions", ""}, {"resume_attempts", 2}, {"last_error", " rate limited "}};
  EXPECT_EQ(dispatch::task_prompt(goal, t, std::nullopt),
            "[CONDUCT TASK t9] Goal: G. This is Conduct resume attempt 2. Recheck the prior blocker (rate limited) and "
            "continue from existing work; do not start over. Your unique assignment: T.  Owned files/scope: coordinate "
            "file ownership before editing. Call claim_task(\"t9\") before work. Do not work on another agent's "
            "assignment. When finished, call complete_task(\"t9\", summary). If blocked, use send_message or "
            "fail_task.");
  t["resume_attempts"] = 2.0;
  t.erase("last_error");
  EXPECT_NE(dispatch::task_prompt(goal, t, std::nullopt)
                .find("resume attempt 2. Recheck the prior blocker (the previous terminal/session stopped)"),
            std::string::npos);
  t["resume_attempts"] = 0;
  EXPECT_EQ(dispatch::task_prompt(goal, t, std::nullopt).find("resume"), std::string::npos);

  // A goal without tasks is never complete; an unknown one yields nothing.
  Json empty = team_state();
  Store e = store_with(empty);
  dispatch::dispatch_ready(e, "g1");
  dispatch::dispatch_ready(e, "ghost");
  EXPECT_EQ(goal_of(e, "g1")["status"], "planning");
  EXPECT_TRUE(e.dirty());
}

// Two completions that free one dependant at the same moment send it once.
TEST(ConductTasks, TwoCompletionsAtOnceSendTheDependantOnce) {
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Json state = chain_state();
    Json& ts = state["goals"]["goal0001"]["tasks"];
    ts[0]["status"] = "working";
    ts[1]["status"] = "working";
    ts[1]["depends_on"] = Json::array();
    ts[2]["depends_on"] = Json::array({"task0001", "task0002"});
    ts[2]["status"] = "blocked";
    Store s = store_with(state);
    SubPane lead("lead0001", std::chrono::steady_clock::now());
    std::atomic<int> ready{0};
    auto complete = [&](const char* who, const char* id) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      tasks::complete_task(s, who, id, "done");
    };
    std::thread a(complete, "alice001", "task0001");
    std::thread b(complete, "bob00001", "task0002");
    a.join();
    b.join();
    const auto typed = lead.typed();
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].rfind("[CONDUCT TASK task0003]", 0), 0u);
    EXPECT_EQ(status_of(s, 2), "dispatched");
    int dispatches = 0;
    for (const auto& k : feed_kinds(s)) dispatches += k == "dispatch";
    EXPECT_EQ(dispatches, 1);
  }
}

TEST(ConductTasks, ListingAndAssignment) {
  Json state = chain_state();
  state["goals"]["older"] = {{"id", "older"}, {"workspace_id", "w1"}, {"tasks", {{{"id", "old"}}}}, {"created_at", 0.5}};
  state["goals"]["same"] = {{"id", "same"}, {"workspace_id", "w1"}, {"tasks", {{{"id", "tie"}}}}, {"created_at", 1.0}};
  Store s = store_with(state);
  EXPECT_EQ(tasks::list_tasks(s, "bob00001", "")[0]["id"], "task0001");  // newest, first among equals
  EXPECT_EQ(tasks::list_tasks(s, "bob00001", "older")[0]["id"], "old");
  EXPECT_EQ(tasks::list_tasks(s, "bob00001", "ghost"), Json::array());
  EXPECT_EQ(tasks::list_tasks(s, "xena0001", ""), Json::array());
  EXPECT_EQ(tasks::list_tasks(s, "ghost", "goal0001"), Json::array());

  tasks::assign_task(s, "bob00001", "look at logs");
  EXPECT_EQ(agent_of(s, "bob00001")["task"], "look at logs");
  tasks::assign_task(s, "ghost", "x");
  EXPECT_FALSE(agent_of(s, "ghost").is_object());
  EXPECT_TRUE(tasks::lead_exists(s, "lead0001"));
  EXPECT_FALSE(tasks::lead_exists(s, "ghost"));
}

}  // namespace
