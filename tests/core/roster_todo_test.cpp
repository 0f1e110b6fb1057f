// A Lead's team tools on a real store: reading and storing the curated to-do
// list, and the batch rules, role defaults and all-or-nothing creation of a
// team.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/conduct/roster.hpp"
#include "core/conduct/todo.hpp"
#include "core/state/store.hpp"
#include "panes/agent_pty.hpp"
#include "sjson/codec.hpp"
#include "support/env.hpp"

namespace {

using core::store::Json;
using core::store::RawState;
using core::store::Store;
namespace roster = core::conduct::roster;
namespace todo = core::conduct::todo;

Store store_with(const Json& state) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state.dump());
  return Store::load_from(path);
}

// w1: Lead Ann (roster creation on), Bob; w2: Zed, a Lead whose workspace
// does not allow roster creation; "orphan" leads a workspace that is gone.
Json team_state() {
  const std::string ws = (test_support::sandbox() / "alpha").string();
  std::filesystem::create_directories(ws);
  auto agent = [](const char* id, const char* name, const char* wid, Json extra = Json::object()) {
    Json a = {{"id", id}, {"workspace_id", wid}, {"name", name}, {"engine", "claude-code"}};
    a.update(extra);
    return a;
  };
  return Json{{"workspaces",
               {{"w1", {{"id", "w1"}, {"name", "Alpha"}, {"path", ws}, {"lead_roster_creation", true}}},
                {"w2", {{"id", "w2"}, {"name", "Beta"}, {"path", ws}, {"lead_roster_creation", 0}}}}},
              {"agents",
               {{"a1", agent("a1", "Ann", "w1", {{"is_lead", true}})},
                {"a2", agent("a2", "Bob", "w1")},
                {"z1", agent("z1", "Zed", "w2", {{"is_lead", 1}})},
                {"o1", agent("o1", "Orphan", "gone", {{"is_lead", true}})}}}};
}

TEST(CuratedTodo, ReadingItems) {
  struct Case {
    const char* text;
    const char* expect;  // the item written back, or the start of the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"title":"Ship","done":true,"note":1})", R"({"title":"Ship","done":true})", true},
      {R"({"done":true})", R"({"title":"","done":true})", true},
      {R"({})", R"({"title":"","done":false})", true},
      {R"(["Ship"])", R"({"title":"Ship","done":false})", true},
      {R"(["Ship",true])", R"({"title":"Ship","done":true})", true},
      {R"([])", R"({"title":"","done":false})", true},
      {R"(["Ship",true,3])", "invalid length", false},
      {R"({"title":5})", "invalid type", false},
      {R"({"done":"yes"})", "invalid type", false},
      {R"({"title":"a","title":"b"})", "duplicate field `title`", false},
      {R"("Ship")", "invalid type", false},
  };
  // The tool reads its arguments from the parsed request; only a repeated
  // key needs the text itself.
  for (const auto& c : cases) {
    const std::string text = c.text;
    auto item = text.find("\"title\":\"a\",\"title\"") != std::string::npos
                    ? sjson::from_text<todo::TodoItem>(text)
                    : sjson::from_value<todo::TodoItem>(Json::parse(text));
    ASSERT_EQ(item.has_value(), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(todo::to_json({*item}).at(0).dump(), c.expect) << c.text;
    else
      EXPECT_EQ(item.error().message.rfind(c.expect, 0), 0u) << c.text << ": " << item.error().message;
  }
  auto bad = sjson::from_text<todo::TodoItem>("7");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("struct TodoItem"), std::string::npos) << bad.error().message;
  auto list = sjson::from_text<std::vector<todo::TodoItem>>(R"({"title":"x"})");
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().message.find("a sequence"), std::string::npos) << list.error().message;
}

TEST(CuratedTodo, TheLeadReplacesTheWholeList) {
  Store store = store_with(team_state());
  auto stored = [&] {
    return store.with_read([](const RawState& st) { return st.workspaces["w1"].value("curated_todo", Json()); });
  };
  EXPECT_EQ(todo::set_todo(store, "nobody", {}).error(), "error: unknown caller");
  EXPECT_EQ(todo::set_todo(store, "a2", {{"x", false}}).error(), "error: only the workspace Lead can set the todo list.");
  EXPECT_EQ(todo::set_todo(store, "o1", {}).error(), "error: unknown workspace");
  EXPECT_TRUE(stored().is_null());
  EXPECT_EQ(todo::set_todo(store, "a1", {{"Ship", true}, {"Docs", false}}).value(), 2u);
  EXPECT_EQ(stored().dump(), R"([{"title":"Ship","done":true},{"title":"Docs","done":false}])");
  EXPECT_FALSE(todo::set_todo(store, "a2", {}).has_value());
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(todo::set_todo(store, "a1", {}).value(), 0u);
  EXPECT_EQ(stored(), Json::array());
  // The Lead flag: true or a whole number other than 0.
  for (const Json& v : {Json(2), Json(-1)}) EXPECT_TRUE(roster::flag_on(v)) << v.dump();
  for (const Json& v : {Json(0), Json("true"), Json(1.5), Json(nullptr), Json(false), Json(18446744073709551615ull)})
    EXPECT_FALSE(roster::flag_on(v)) << v.dump();
}

roster::AgentSpec spec(std::optional<std::string> name, std::optional<std::string> role = std::nullopt) {
  roster::AgentSpec s;
  s.name = std::move(name);
  s.role = std::move(role);
  return s;
}

TEST(TeamRoster, BatchRulesInOrder) {
  const Store store = store_with(team_state());
  const RawState st = store.snapshot();
  auto refusal = [&](const std::string& caller, const std::vector<roster::AgentSpec>& specs) {
    auto r = roster::check_batch(st, caller, specs);
    return r ? std::string("ok ") + *r : r.error();
  };
  std::vector<roster::AgentSpec> lead_spec = {spec("New")};
  lead_spec.push_back(spec("Other"));
  lead_spec[1].is_lead = true;
  std::vector<roster::AgentSpec> third_lead = {spec("P"), spec("Q"), spec("R")};
  third_lead[2].is_lead = true;
  std::vector<roster::AgentSpec> not_lead = {spec("P")};
  not_lead[0].is_lead = false;
  struct Case {
    std::string caller;
    std::vector<roster::AgentSpec> specs;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"nobody", {}, "error: unknown caller"},
      {"a2", {}, "error: only the workspace Lead can create agents \u2014 use the UI or ask the user."},
      {"z1", {},
       "error: this workspace has not enabled Lead roster creation \u2014 toggle 'Lead can create agents' on the "
       "workspace's Lead row."},
      {"o1", {},
       "error: this workspace has not enabled Lead roster creation \u2014 toggle 'Lead can create agents' on the "
       "workspace's Lead row."},
      {"a1", std::vector<roster::AgentSpec>(17), "error: too many agents in one call (17 > 16 max)"},
      {"a1", std::vector<roster::AgentSpec>(16), "ok w1"},
      {"a1", {}, "ok w1"},
      {"a1", lead_spec, "error: spec 2 sets is_lead \u2014 the workspace already has a Lead; new agents cannot be leads"},
      {"a1", third_lead, "error: spec 3 sets is_lead \u2014 the workspace already has a Lead; new agents cannot be leads"},
      {"a1", not_lead, "ok w1"},
      {"a1", {spec("Ann"), spec("  ann ")}, "error: an agent named \"Ann\" already exists in this workspace"},
      {"a1", {spec("Bo"), spec("  bo ")}, "error: duplicate name \"bo\" within the batch"},
      {"a1", {spec("BOB")}, "error: an agent named \"BOB\" already exists in this workspace"},
      {"a1", {spec("\u00c9lan"), spec("\u00e9lan")}, "ok w1"},
      {"a1", {spec("Zed")}, "ok w1"},  // another workspace's name
      {"a1", {spec("  "), spec("")}, "ok w1"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.caller, c.specs), c.expect) << c.caller << " " << c.specs.size();
}

TEST(TeamRoster, CreationBodiesTakeTheRoleDefaults) {
  struct Case {
    roster::AgentSpec spec;
    std::string body;
  };
  roster::AgentSpec tester = spec(" T ", " tester ");
  tester.engine = "codex";
  roster::AgentSpec full = spec("F", "researcher");
  full.specialty = " backend ";
  full.model = "haiku";
  full.effort = "high";
  full.permission_mode = " ";
  full.speed = "fast";
  const std::vector<Case> cases = {
      {spec(std::nullopt, "builder"),
       R"({"workspace_id":"w1","role":"builder","engine":"opencode","model":"lmstudio/qwen/qwen3.6-35b-a3b"})"},
      {spec(std::nullopt, "Builder"), R"({"workspace_id":"w1","role":"Builder"})"},
      {tester, R"({"workspace_id":"w1","name":"T","role":"tester","engine":"codex","model":"opus"})"},
      {full,
       R"({"workspace_id":"w1","name":"F","role":"researcher","specialty":"backend","engine":"claude-code","model":"haiku","effort":"high","speed":"fast"})"},
      {spec(std::nullopt, "reviewer"),
       R"({"workspace_id":"w1","role":"reviewer","engine":"claude-code","model":"opus"})"},
      {roster::AgentSpec{}, R"({"workspace_id":"w1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(roster::creation_body("w1", c.spec).dump(), c.body);
}

TEST(TeamRoster, CreatesAllOrNothingThenStarts) {
  Store store = store_with(team_state());
  agent_pty::drain_pane_lifecycle_requests();
  auto count = [&] { return store.with_read([](const RawState& st) { return st.agents.size(); }); };

  roster::AgentSpec bad = spec("Bad");
  bad.engine = "no-such-engine";
  std::vector<roster::AgentSpec> specs = {spec("Rev", "reviewer"), bad};
  specs[0].start = true;
  EXPECT_EQ(roster::create_team(store, "a1", specs).error(), "error: unknown or unavailable engine: no-such-engine");
  EXPECT_EQ(count(), 4u);
  EXPECT_TRUE(agent_pty::drain_pane_lifecycle_requests().empty());

  EXPECT_TRUE(roster::create_team(store, "a1", {}).value().empty());

  roster::AgentSpec bld = spec("Bld", "builder");
  bld.start = true;
  roster::AgentSpec anon;
  anon.start = true;
  auto made = roster::create_team(store, "a1", {spec("Rev", "reviewer"), bld, anon});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 3u);
  EXPECT_EQ((*made)[0].name, "Rev");
  EXPECT_EQ((*made)[0].engine, "claude-code");
  EXPECT_EQ((*made)[0].model, "opus");
  EXPECT_EQ((*made)[1].engine, "opencode");
  EXPECT_EQ((*made)[1].model, "lmstudio/qwen/qwen3.6-35b-a3b");
  EXPECT_FALSE((*made)[2].name.empty());
  EXPECT_EQ(count(), 7u);
  store.with_read([&](const RawState& st) {
    for (const auto& row : *made) {
      ASSERT_TRUE(st.agents.contains(row.id)) << row.id;
      EXPECT_EQ(st.agents[row.id]["workspace_id"], "w1");
      EXPECT_NE(st.agents[row.id].value("is_lead", false), true);
    }
  });
  using K = agent_pty::PaneLifecycleRequest::Kind;
  EXPECT_EQ(agent_pty::drain_pane_lifecycle_requests(),
            (std::vector<agent_pty::PaneLifecycleRequest>{{K::Start, (*made)[1].id}, {K::Start, (*made)[2].id}}));
  // The names are now taken.
  EXPECT_EQ(roster::create_team(store, "a1", {spec("rev")}).error(),
            "error: an agent named \"rev\" already exists in this workspace");
}

}  // namespace
