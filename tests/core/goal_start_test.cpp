// Conduct goals from the window's side on a real store: the agent ranking
// and engine check, the start of a goal with its refusals, the watchdog on a
// test clock, start-up recovery, and the manual retry and continue.
// Substitute panes in the real pane registry stand in for live agents;
// through real HTTP the core harness shows the routes and recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/conduct/orchestrate.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/schedule.hpp"
#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "core/team/board.hpp"
#include "panes/agent_pty.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"
#include "support/sub_pane.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::Json;
using core::store::RawState;
using core::store::Store;
using test_support::SubPane;
namespace orch = core::conduct::orchestrate;
namespace ec = core::engine_catalog;
using Kind = agent_pty::PaneLifecycleRequest::Kind;

const std::string kLeaderless =
    "This workspace has no leader \u2014 Conduct delegation is off. Make one agent the leader (agent card \u2192 Make "
    "leader) to delegate goals, or prompt each agent in its own terminal.";

Store store_with(const Json& state) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state.dump());
  return Store::load_from(path);
}

Json agent_rec(const std::string& id, const std::string& name, const std::string& ws = "w1",
               Json extra = Json::object()) {
  Json a = {{"id", id}, {"workspace_id", ws}, {"name", name}, {"engine", "claude-code"}, {"status", "idle"}};
  a.update(extra);
  return a;
}

std::string ws_folder() {
  const fs::path ws = test_support::sandbox() / "ws";
  fs::create_directories(ws);
  return ws.string();
}

// Alpha (w1): the manual Lead, Alice and Bob; w2 has no Lead.
Json alpha_state() {
  return Json{
      {"workspaces",
       {{"w1", {{"id", "w1"}, {"name", "Alpha"}, {"path", ws_folder()}}}, {"w2", {{"id", "w2"}, {"name", "Beta"}}}}},
      {"agents",
       {{"a1", agent_rec("a1", "Lead", "w1", {{"is_lead", true}, {"lead_source", "manual"}})},
        {"a2", agent_rec("a2", "Alice")},
        {"a3", agent_rec("a3", "Bob")},
        {"x1", agent_rec("x1", "Xena", "w2")}}},
      {"goals", Json::object()}};
}

Json goal_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.goals.contains(id) ? st.goals[id] : Json(); });
}
Json agent_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.agents.contains(id) ? st.agents[id] : Json(); });
}
std::vector<std::string> pending_keys(const Store& s, const std::string& id) {
  std::vector<std::string> keys;
  for (const auto& p : agent_of(s, id).value("_pending_prompts", Json::array())) keys.push_back(p.value("key", ""));
  return keys;
}
std::string pending_text(const Store& s, const std::string& id, std::size_t i = 0) {
  return agent_of(s, id).value("_pending_prompts", Json::array()).at(i).value("text", "");
}
std::vector<Json> feed_of(const Store& s, const std::string& kind, const std::string& ws = "w1") {
  std::vector<Json> out;
  for (const auto& e : s.feed_for_workspace(ws))
    if (e.value("kind", "") == kind) out.push_back(e);
  return out;
}
std::vector<std::string> starts() {
  std::vector<std::string> out;
  for (const auto& r : agent_pty::drain_pane_lifecycle_requests())
    out.push_back(std::string(r.kind == Kind::Start  ? "start "
                              : r.kind == Kind::Stop ? "stop "
                                                     : "restart ") +
                  r.agent_id);
  return out;
}

// Each test starts with an empty lifecycle queue.
class GoalStart : public ::testing::Test {
 protected:
  void SetUp() override { agent_pty::drain_pane_lifecycle_requests(); }
  void TearDown() override { agent_pty::drain_pane_lifecycle_requests(); }
};

fs::path custom_engines_file() {
  auto paths = ec::EngineCatalogPaths::for_current_user();
  EXPECT_TRUE(paths);
  return paths->custom_engines;
}

// ------------------------------------------------------------ ranking

TEST_F(GoalStart, RankOrdersLeadThenActivityThenTaskThenTablePosition) {
  Json st = {{"workspaces", {{"w1", {{"id", "w1"}}}}},
             {"agents",
              {{"work", agent_rec("work", "W")},
               {"lead", agent_rec("lead", "L", "w1", {{"is_lead", true}, {"lead_source", "manual"}})},
               {"off", agent_rec("off", "O")},
               {"busy", agent_rec("busy", "B", "w1", {{"task", "doing"}})},
               {"fin", agent_rec("fin", "F")},
               {"wait", agent_rec("wait", "Wa")},
               {"dead", agent_rec("dead", "D")},
               {"auto", agent_rec("auto", "A", "w1", {{"is_lead", true}, {"lead_source", "auto"}})}}}};
  Store s = store_with(st);
  const auto now = std::chrono::steady_clock::now();
  SubPane lead("lead", now), work("work", now), fin("fin", now), wait("wait", now), dead("dead", now);
  lead.handle.set_activity(agent_pty::Activity::Working);
  work.handle.set_activity(agent_pty::Activity::Working);
  fin.handle.set_activity(agent_pty::Activity::Finished);
  dead.handle.set_activity(agent_pty::Activity::Waiting);
  dead.handle.set_alive(false);
  s.with_read([&](const RawState& r) {
    EXPECT_EQ(orch::agent_rank(r, "lead"), (orch::Rank{1, 1, 1, -1}));
    EXPECT_EQ(orch::agent_rank(r, "auto"), (orch::Rank{0, 2, 1, -7}));
    EXPECT_EQ(orch::agent_rank(r, "dead"), (orch::Rank{0, 2, 1, -6}));
    EXPECT_EQ(orch::agent_rank(r, "ghost"), (orch::Rank{0, 2, 1, 0}));
    // The manual Lead first even while working; then waiting, finished,
    // offline (a dead pane is offline; no task before a task), working.
    EXPECT_EQ(orch::select_participants(r, "w1", 12),
              (std::vector<std::string>{"lead", "wait", "fin", "off", "dead", "auto", "busy", "work"}));
    EXPECT_EQ(orch::select_participants(r, "w1", 2), (std::vector<std::string>{"lead", "wait"}));
  });
}

TEST_F(GoalStart, OnlyTheKeptCandidatesEnginesAreCheckedEachOnceInByteOrder) {
  Json st = {{"workspaces", {{"w1", {{"id", "w1"}}}}},
             {"agents",
              {{"a", agent_rec("a", "A", "w1", {{"engine", "codex"}, {"is_lead", true}})},
               {"b", agent_rec("b", "B", "w1", {{"engine", "opencode"}})},
               {"c", agent_rec("c", "C", "w1", {{"engine", "no-such-engine"}, {"task", "t"}})},
               {"d", agent_rec("d", "D", "w1", {{"engine", ""}})}}}};
  Store s = store_with(st);
  s.with_read([&](const RawState& r) {
    const std::vector<std::string> ids{"a", "b"};
    // Two agents, three wanted: the default engine comes in for the
    // agent still to add.
    EXPECT_EQ(orch::conduct_engine_keys(r, ids, 3, "claude-code"),
              (std::vector<std::string>{"claude-code", "codex", "opencode"}));
    EXPECT_EQ(orch::conduct_engine_keys(r, ids, 1, "claude-code"), (std::vector<std::string>{"codex"}));
    // Four agents, two kept: the agent with the unusable engine is not.
    EXPECT_EQ(orch::conduct_engine_keys(r, {"a", "b", "c", "d"}, 2, "claude-code"),
              (std::vector<std::string>{"codex", "opencode"}));
    EXPECT_EQ(orch::conduct_engine_keys(r, {"a", "d"}, 2, ""), (std::vector<std::string>{"", "codex"}));
  });

  test_support::write_file(custom_engines_file(), R"({"version":1,"profiles":[
    {"key":"custom:term","displayName":"Term","protocol":"terminal","program":"/bin/sh","workingDirectory":{"kind":"workspace"}},
    {"key":"custom:acp","displayName":"Probe \"me\"","protocol":"acp","program":"/bin/sh","workingDirectory":{"kind":"workspace"}}]})");
  auto paths = ec::EngineCatalogPaths::for_current_user();
  auto catalog = ec::EngineCatalog::load_offline(*paths);
  ASSERT_TRUE(catalog) << catalog.error().message;
  using K = core::mutators::MutErr::Kind;
  struct Case {
    std::vector<std::string> keys;
    K kind;
    std::string text;
  } cases[] = {
      {{"", "codex"}, K::Internal, "Conduct resolved an empty engine selection"},
      {{"claude-code", "no-such-engine"},
       K::BadRequest,
       "engine \"no-such-engine\" is unavailable and cannot be used with Conduct"},
      {{"custom:term"},
       K::BadRequest,
       "terminal-only engine \"Term\" (custom:term) cannot be used with Conduct team orchestration"},
      {{"custom:acp"},
       K::BadRequest,
       "engine \"Probe \\\"me\\\"\" (custom:acp) has not verified Conduct support; probe it before using it for team "
       "orchestration"},
  };
  for (const auto& c : cases) {
    auto r = orch::check_conduct_engines(*catalog, c.keys);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message, c.text);
  }
  EXPECT_TRUE(orch::check_conduct_engines(*catalog, {"claude-code"}));
}

// ------------------------------------------------------------ goal start

TEST_F(GoalStart, RequestsAreRefusedInTheirOrderWithTheirTexts) {
  using K = core::mutators::MutErr::Kind;
  struct Case {
    std::string ws;
    Json body;
    K kind;
    std::string text;
  } cases[] = {
      {"nope", {{"goal", "x"}}, K::NotFound, "no such workspace"},
      // The leaderless refusal comes before the goal text is looked at.
      {"w2", {{"goal", "  "}}, K::BadRequest, kLeaderless},
      {"w1", {{"goal", "  "}}, K::BadRequest, "goal required"},
      {"w1", {{"goal", 7}}, K::BadRequest, "goal required"},
      {"w1", {{"goal", "x"}, {"use_agents", "three"}}, K::BadRequest, "use_agents must be a number"},
      {"w1", {{"goal", "x"}, {"use_agents", Json::array()}}, K::BadRequest, "use_agents must be a number"},
      {"w1", {{"goal", "x"}, {"use_agents", Json::object()}}, K::BadRequest, "use_agents must be a number"},
      {"w1", {{"goal", "x"}, {"use_agents", 13}}, K::BadRequest, "use_agents must be between 1 and 12"},
      {"w1", {{"goal", "x"}, {"use_agents", 0}}, K::BadRequest, "use_agents must be between 1 and 12"},
      {"w1", {{"goal", "x"}, {"use_agents", false}}, K::BadRequest, "use_agents must be between 1 and 12"},
      {"w1", {{"goal", "x"}, {"add_agents", "many"}}, K::BadRequest, "use_agents must be a number"},
      {"w1", {{"goal", "x"}, {"add_agents", 10}}, K::BadRequest, "use_agents must be between 1 and 12"},
      {"w1", {{"goal", "x"}, {"use_unreal_mcp", true}}, K::BadRequest, "Use Unreal MCP requires an Unreal workspace"},
  };
  for (const auto& c : cases) {
    Store s = store_with(alpha_state());
    auto r = orch::orchestrate_with_catalog_paths(s, c.ws, c.body);
    ASSERT_FALSE(r) << c.body.dump();
    EXPECT_EQ(r.error().kind, c.kind) << c.body.dump();
    EXPECT_EQ(r.error().message, c.text) << c.body.dump();
    // Nothing written, no agent added.
    EXPECT_TRUE(goal_of(s, "").is_null());
    s.with_read([&](const RawState& st) {
      EXPECT_TRUE(st.goals.empty()) << c.body.dump();
      EXPECT_EQ(st.agents.size(), 4u) << c.body.dump();
    });
    EXPECT_TRUE(starts().empty());
  }
}

TEST_F(GoalStart, UnrealMcpIsRefusedBeforeAnyGoalIsWritten) {
  Json st = alpha_state();
  st["workspaces"]["w1"]["ue5"] = true;
  struct Case {
    Json body;
    std::string text;
  } cases[] = {
      {{{"goal", "x"}, {"ue_mcp_settings", "ports please"}}, "ue_mcp_settings must be an object"},
      // This build has no Unreal MCP proxy: the settings step refuses.
      {{{"goal", "x"}, {"use_unreal_mcp", true}}, "the Unreal MCP proxy is not available in this build"},
  };
  for (const auto& c : cases) {
    Store s = store_with(st);
    auto r = orch::orchestrate_with_catalog_paths(s, "w1", c.body);
    ASSERT_FALSE(r) << c.body.dump();
    EXPECT_EQ(r.error().kind, core::mutators::MutErr::Kind::BadRequest);
    EXPECT_EQ(r.error().message, c.text);
    s.with_read([](const RawState& r2) { EXPECT_TRUE(r2.goals.empty()); });
    EXPECT_TRUE(starts().empty());
  }
}

TEST_F(GoalStart, TheRequestedCountComesFromUseAgentsOrAddAgents) {
  struct Case {
    Json body;
    std::int64_t participants;
  } cases[] = {
      {{{"use_agents", 3}}, 3},
      {{{"use_agents", "3"}}, 3},
      {{{"use_agents", " 3 "}}, 3},
      {{{"use_agents", 3.9}}, 3},
      {{{"use_agents", true}}, 1},
      {{{"use_agents", 4}}, 4},
      {{{"use_agents", nullptr}, {"add_agents", 2}}, 5},
      {{{"add_agents", -5}}, 1},
      {{{"add_agents", false}}, 3},
      {{{"add_agents", nullptr}}, 3},
  };
  for (const auto& c : cases) {
    Store s = store_with(alpha_state());
    Json body = c.body;
    body["goal"] = "x";
    auto r = orch::orchestrate_with_catalog_paths(s, "w1", body);
    ASSERT_TRUE(r) << body.dump() << " " << r.error().message;
    EXPECT_EQ((*r)["participants"], c.participants) << body.dump();
    EXPECT_EQ((*r)["added_agents"], std::max<std::int64_t>(c.participants - 3, 0)) << body.dump();
    EXPECT_EQ(goal_of(s, (*r)["goal_id"])["requested_agents"], c.participants) << body.dump();
    starts();
  }
}

TEST_F(GoalStart, AGoalStartsPlanningWithItsPromptFeedBoardAndPaneStarts) {
  Store s = store_with(alpha_state());
  auto r = orch::orchestrate_with_catalog_paths(s, "w1", {{"goal", " Ship the feature "}, {"use_agents", 3}});
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "goal_id", "lead", "lead_source", "participants", "added_agents",
                                            "agent_defaults", "conduct_defaults", "unreal_mcp_setup"}));
  const std::string gid = (*r)["goal_id"];
  EXPECT_EQ(gid.size(), 8u);
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["lead"], "Lead");
  EXPECT_EQ((*r)["lead_source"], "manual");
  EXPECT_EQ((*r)["participants"], 3);
  EXPECT_EQ((*r)["added_agents"], 0);
  EXPECT_TRUE((*r)["unreal_mcp_setup"].is_null());
  std::vector<std::string> dkeys;
  for (const auto& [k, v] : (*r)["agent_defaults"].items()) dkeys.push_back(k);
  EXPECT_EQ(dkeys, (std::vector<std::string>{"model", "effort", "speed", "permission_mode", "engine"}));

  const Json goal = goal_of(s, gid);
  EXPECT_EQ(goal["status"], "planning");
  EXPECT_EQ(goal["goal"], "Ship the feature");
  EXPECT_EQ(goal["participant_ids"], Json::array({"a1", "a2", "a3"}));
  EXPECT_EQ(goal["lead_id"], "a1");
  EXPECT_EQ(goal["use_unreal_mcp"], false);
  EXPECT_TRUE(goal["created_at"].is_number_float());
  EXPECT_EQ(agent_of(s, "a1")["task"], "Plan goal " + gid);
  EXPECT_EQ(pending_keys(s, "a1"), (std::vector<std::string>{"goal:" + gid + ":plan"}));
  const std::string prompt = pending_text(s, "a1");
  EXPECT_EQ(prompt.rfind("[CONDUCT GOAL " + gid +
                             "] You are the Lead. Overall goal: Ship the feature. Team: Lead (a1) \u2014 Unassigned; "
                             "Alice (a2) \u2014 Unassigned; Bob (a3) \u2014 Unassigned. First create a plan;",
                         0),
            0u)
      << prompt;
  EXPECT_NE(prompt.find("Submit exactly 3 non-overlapping tasks"), std::string::npos);
  // Empty launch fields were filled from the goal's defaults.
  EXPECT_EQ(agent_of(s, "a2")["engine"], "claude-code");
  EXPECT_TRUE(agent_of(s, "a2").contains("permission_mode"));

  const auto goals = feed_of(s, "goal");
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0]["from"], "Conductor");
  EXPECT_EQ(goals[0]["to"], "Lead");
  EXPECT_EQ(goals[0]["text"], "Ship the feature");
  EXPECT_EQ(goals[0]["delivered"], false);
  const std::string board = core::board::read_board(ws_folder());
  EXPECT_NE(board.find("Conduct goal " + gid +
                       " started \u2014 Lead: Lead; participants: Lead, Alice, Bob; goal: Ship the feature"),
            std::string::npos)
      << board;
  EXPECT_EQ(starts(), (std::vector<std::string>{"start a1", "start a2", "start a3"}));

  // A second start, even a different one, meets the planning goal.
  auto again = orch::orchestrate_with_catalog_paths(s, "w1", {{"goal", "Other"}, {"use_agents", 1}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, core::mutators::MutErr::Kind::Conflict);
  EXPECT_EQ(again.error().message, "goal " + gid + " is still planning");
  EXPECT_TRUE(starts().empty());
}

TEST_F(GoalStart, AddedAgentsTakeTheNextFreeNamesAndLiveChangedPanesRestart) {
  Json st = alpha_state();
  st["agents"].erase("a3");
  st["agents"]["x1"]["name"] = "agent 1";  // another workspace, other case
  st["agents"]["a2"]["engine"] = "";
  Store s = store_with(st);
  SubPane alice("a2", std::chrono::steady_clock::now());
  auto r = orch::orchestrate_with_catalog_paths(s, "w1", {{"goal", "Grow"}, {"use_agents", 4}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["added_agents"], 2);
  const Json goal = goal_of(s, (*r)["goal_id"]);
  ASSERT_EQ(goal["participant_ids"].size(), 4u);
  std::vector<std::string> added_names, added_ids;
  s.with_read([&](const RawState& r2) {
    for (const auto& a : r2.agents) {
      if (a.value("name", "").rfind("Agent ", 0) != 0) continue;
      added_names.push_back(a["name"]);
      EXPECT_EQ(a["workspace_id"], "w1");
      EXPECT_EQ(a["role"], "builder");
      EXPECT_EQ(a["tier"], "standard");
      EXPECT_EQ(a["status"], "idle");
      EXPECT_EQ(a["browser_mode"], "off");
      EXPECT_EQ(a["is_lead"], false);
      EXPECT_EQ(a["engine"], "claude-code");
      added_ids.push_back(a["id"]);
    }
  });
  for (const auto& id : added_ids) EXPECT_TRUE(s.token_for(id).has_value()) << id;
  EXPECT_EQ(added_names, (std::vector<std::string>{"Agent 2", "Agent 3"}));
  // Alice's empty engine was filled: her live pane restarts first.
  const auto reqs = starts();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0], "stop a2");
  EXPECT_EQ(reqs.size(), 5u);
}

TEST_F(GoalStart, ATerminalOnlyLeadEngineIsRefused) {
  test_support::write_file(custom_engines_file(), R"({"version":1,"profiles":[
    {"key":"custom:term","displayName":"Term","protocol":"terminal","program":"/bin/sh","workingDirectory":{"kind":"workspace"}}]})");
  Json st = alpha_state();
  st["agents"]["a1"]["engine"] = "custom:term";
  Store s = store_with(st);
  auto r = orch::orchestrate_with_catalog_paths(s, "w1", {{"goal", "x"}, {"use_agents", 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "terminal-only engine \"Term\" (custom:term) cannot be used with Conduct team orchestration");
  // Two wanted: the Lead and Alice rank first; Bob's unusable engine does
  // not count.
  st["agents"]["a1"]["engine"] = "claude-code";
  st["agents"]["a3"]["engine"] = "custom:term";
  st["agents"]["a3"]["task"] = "busy";
  Store s2 = store_with(st);
  auto ok = orch::orchestrate_with_catalog_paths(s2, "w1", {{"goal", "x"}, {"use_agents", 2}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(goal_of(s2, (*ok)["goal_id"])["participant_ids"], Json::array({"a1", "a2"}));
}

TEST_F(GoalStart, ALeadThatLosesItsFlagMidwayEndsWithNoLeadAndKeepsAddedAgents) {
  // The start waits on the orchestration lock after its checks; the Lead is
  // demoted meanwhile. A demotion that lands before the checks have run is
  // refused as leaderless instead, so a loaded machine gets a longer wait.
  for (int wait_ms : {1500, 6000, 20000}) {
    Store s = store_with(alpha_state());
    tl::expected<Json, core::mutators::MutErr> r;
    {
      auto held = orch::orch_lock();
      std::thread t([&] { r = orch::orchestrate_with_catalog_paths(s, "w1", {{"goal", "x"}, {"use_agents", 5}}); });
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      s.with_write([](RawState& st) { st.agents["a1"]["is_lead"] = false; });
      held.unlock();
      t.join();
    }
    ASSERT_FALSE(r);
    if (r.error().kind != core::mutators::MutErr::Kind::Internal) continue;  // demoted too early
    EXPECT_EQ(r.error().message, "no lead could be elected");
    s.with_read([](const RawState& st) {
      EXPECT_EQ(st.agents.size(), 6u);
      EXPECT_TRUE(st.goals.empty());
    });
    return;
  }
  FAIL() << "the start never reached the orchestration lock before the demotion";
}

// ------------------------------------------------------------ watchdog

// Goal g1 of Alpha awaits its plan, created at t=1000.
Json planning_state(const std::string& status = "planning") {
  Json st = alpha_state();
  st["goals"]["g1"] = {{"id", "g1"},
                       {"workspace_id", "w1"},
                       {"goal", "Ship the feature"},
                       {"lead_id", "a1"},
                       {"lead_name", "Lead"},
                       {"lead_source", "manual"},
                       {"participant_ids", {"a1", "a2", "a3"}},
                       {"status", status},
                       {"tasks", Json::array()},
                       {"created_at", 1000.0}};
  return st;
}

TEST_F(GoalStart, WatchdogResendsAStalledPlanAtMostOncePerMinute) {
  for (const char* status : {"planning", "plan_rejected"}) {
    Store s = store_with(planning_state(status));
    orch::watchdog_tick(s, 1059.0);
    EXPECT_TRUE(pending_keys(s, "a1").empty());
    EXPECT_TRUE(feed_of(s, "retry").empty());
    EXPECT_TRUE(starts().empty());
    orch::watchdog_tick(s, 1060.0);
    EXPECT_EQ(pending_keys(s, "a1"), (std::vector<std::string>{"goal:g1:plan-retry-1"}));
    const auto retries = feed_of(s, "retry");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0]["text"], "Planning retry 1 for g1");
    EXPECT_EQ(retries[0]["to"], "Lead");
    EXPECT_EQ(starts(), (std::vector<std::string>{"start a1"}));
    // The prompt now waits: a later pass only asks for the pane again.
    orch::watchdog_tick(s, 2000.0);
    EXPECT_EQ(pending_keys(s, "a1"), (std::vector<std::string>{"goal:g1:plan-retry-1"}));
    EXPECT_EQ(feed_of(s, "retry").size(), 1u);
    EXPECT_EQ(starts(), (std::vector<std::string>{"start a1"}));
  }
}

TEST_F(GoalStart, WatchdogLeavesBusyLeadsRunningGoalsAndDeletedLeadsAlone) {
  {
    Store s = store_with(planning_state());
    SubPane lead("a1", std::chrono::steady_clock::now());
    lead.handle.set_activity(agent_pty::Activity::Working);
    orch::watchdog_tick(s, 5000.0);
    EXPECT_TRUE(pending_keys(s, "a1").empty());
    EXPECT_TRUE(lead.typed().empty());
  }
  {
    Json st = planning_state("running");
    Store s = store_with(st);
    orch::watchdog_tick(s, 5000.0);
    EXPECT_TRUE(pending_keys(s, "a1").empty());
    EXPECT_EQ(goal_of(s, "g1"), st["goals"]["g1"]);
  }
  {
    Json st = planning_state();
    st["agents"].erase("a1");
    Store s = store_with(st);
    orch::watchdog_tick(s, 5000.0);
    EXPECT_TRUE(feed_of(s, "retry").empty());
  }
  {
    // last_prompt_at restarts the minute.
    Json st = planning_state();
    st["goals"]["g1"]["last_prompt_at"] = 4990.0;
    st["goals"]["g1"]["prompt_attempts"] = 2;
    Store s = store_with(st);
    orch::watchdog_tick(s, 5000.0);
    EXPECT_TRUE(pending_keys(s, "a1").empty());
    orch::watchdog_tick(s, 5050.0);
    EXPECT_EQ(pending_keys(s, "a1"), (std::vector<std::string>{"goal:g1:plan-retry-3"}));
  }
  EXPECT_EQ(starts(), (std::vector<std::string>{"start a1"}));
}

TEST_F(GoalStart, WatchdogThreadStopsWhenAsked) {
  Store s = store_with(planning_state());
  std::atomic<bool> stop{false};
  auto clock = core::schedule::system_runner_clock();
  std::thread t([&] { orch::run_watchdog(s, stop, *clock); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.store(true);
  clock->interrupt();
  t.join();
  EXPECT_TRUE(pending_keys(s, "a1").empty());
}

// ------------------------------------------------------------ recovery

Json recovery_state() {
  Json st = planning_state();
  st["goals"]["g2"] = {
      {"id", "g2"},
      {"workspace_id", "w1"},
      {"goal", "Run"},
      {"lead_id", "a1"},
      {"participant_ids", {"a2", "a3", "gone"}},
      {"status", "running"},
      {"tasks",
       {{{"id", "t1"},
         {"title", "One"},
         {"assignee_id", "a2"},
         {"status", "dispatched"},
         {"depends_on", Json::array()}},
        {{"id", "t2"}, {"title", "Two"}, {"assignee_id", "a3"}, {"status", "working"}, {"depends_on", {"t1"}}}}},
      {"created_at", 900.0}};
  st["goals"]["g3"] = {{"id", "g3"},
                       {"workspace_id", "w2"},
                       {"status", "completed"},
                       {"participant_ids", {"x1"}},
                       {"tasks", Json::array()}};
  return st;
}

TEST_F(GoalStart, RecoveryResendsPlansResetsHalfSentTasksAndStartsParticipants) {
  Store s = store_with(recovery_state());
  orch::recover_orchestration(s);
  const auto keys = pending_keys(s, "a1");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].rfind("goal:g1:plan-recover-", 0), 0u);
  EXPECT_EQ(keys[0].size(), std::string("goal:g1:plan-recover-").size() + 6);
  EXPECT_EQ(agent_of(s, "a1")["task"], "Plan goal g1");
  const auto rec = feed_of(s, "recovery");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["text"], "Resuming planning for g1");
  EXPECT_EQ(rec[0]["delivered"], false);
  const Json g2 = goal_of(s, "g2");
  EXPECT_EQ(g2["tasks"][0]["status"], "queued");
  EXPECT_EQ(g2["tasks"][1]["status"], "blocked");
  EXPECT_EQ(starts(), (std::vector<std::string>{"start a1", "start a2", "start a3", "start a2", "start a3"}));
}

// ------------------------------------------------------------ retry, continue

TEST_F(GoalStart, ManualRetryReplacesThePlanPromptAndReelectsAGoneLead) {
  Store s = store_with(planning_state());
  for (int i = 0; i < 2; ++i) {
    auto r = orch::retry_goal_planning(s, "g1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (Json{{"ok", true}, {"lead", "Lead"}, {"delivered", false}}));
  }
  EXPECT_EQ(pending_keys(s, "a1"), (std::vector<std::string>{"goal:g1:plan-manual-1"}));
  EXPECT_EQ(feed_of(s, "retry").size(), 2u);
  EXPECT_EQ(starts(), (std::vector<std::string>{"start a1", "start a1"}));

  Json st = planning_state();
  st["agents"]["a1"]["workspace_id"] = "w2";
  st["agents"]["a1"]["is_lead"] = false;
  st["agents"].erase("a1");
  st["agents"]["a3"]["is_lead"] = true;
  Store s2 = store_with(st);
  auto r = orch::retry_goal_planning(s2, "g1");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["lead"], "Bob");
  EXPECT_EQ(goal_of(s2, "g1")["lead_id"], "a3");
  EXPECT_EQ(goal_of(s2, "g1")["lead_name"], "Bob");
  EXPECT_EQ(pending_keys(s2, "a3"), (std::vector<std::string>{"goal:g1:plan-manual-1"}));
  starts();

  using K = core::mutators::MutErr::Kind;
  st["agents"]["a3"]["is_lead"] = false;
  Store s3 = store_with(st);
  auto gone = orch::retry_goal_planning(s3, "g1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, K::BadRequest);
  EXPECT_EQ(gone.error().message, "This goal's leader is gone. Make an agent the leader, then retry the plan.");
  Store s4 = store_with(planning_state("running"));
  auto running = orch::retry_goal_planning(s4, "g1");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().kind, K::Conflict);
  EXPECT_EQ(running.error().message, "goal is no longer awaiting a plan");
  auto unknown = orch::retry_goal_planning(s4, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, K::NotFound);
  EXPECT_EQ(unknown.error().message, "no such goal");
  EXPECT_TRUE(pending_keys(s4, "a1").empty());
}

// gA: A completed, B failed after A, C after B.
Json abc_state() {
  Json st = alpha_state();
  st["goals"]["gA"] = {
      {"id", "gA"},
      {"workspace_id", "w1"},
      {"goal", "Ship"},
      {"lead_id", "a1"},
      {"participant_ids", {"a1", "a2", "a3"}},
      {"status", "attention"},
      {"tasks",
       {{{"id", "A"},
         {"title", "Alpha"},
         {"assignee_id", "a1"},
         {"status", "completed"},
         {"depends_on", Json::array()}},
        {{"id", "B"},
         {"title", "Beta"},
         {"assignee_id", "a2"},
         {"status", "failed"},
         {"error", "upstream api down"},
         {"depends_on", {"A"}},
         {"failed_at", 5.0},
         {"instructions", "call the api"},
         {"files", {"src/b"}}},
        {{"id", "C"}, {"title", "Gamma"}, {"assignee_id", "a3"}, {"status", "failed"}, {"depends_on", {"B"}}}}},
      {"created_at", 1.0}};
  return st;
}

TEST_F(GoalStart, ContinueResumesReadyTasksAndNamesTheBlocker) {
  Store s = store_with(abc_state());
  auto r = orch::continue_goal_work(s, "gA");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), Json({{"ok", true},
                             {"goal_id", "gA"},
                             {"status", "running"},
                             {"resumed", 1},
                             {"waiting_on_dependencies", 1},
                             {"missing_assignees", 0}})
                           .dump());
  const Json goal = goal_of(s, "gA");
  const Json& b = goal["tasks"][1];
  EXPECT_EQ(b["last_error"], "upstream api down");
  EXPECT_EQ(b["resume_attempts"], 1);
  EXPECT_FALSE(b.contains("error"));
  EXPECT_FALSE(b.contains("failed_at"));
  EXPECT_EQ(b["status"], "queued");
  // Each removed key's place is taken by the record's last key at the time:
  // the new "last_error", then "files".
  std::vector<std::string> bkeys;
  for (const auto& [k, v] : b.items()) bkeys.push_back(k);
  ASSERT_GE(bkeys.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(bkeys.begin(), bkeys.begin() + 8),
            (std::vector<std::string>{"id", "title", "assignee_id", "status", "last_error", "depends_on", "files",
                                      "instructions"}));
  EXPECT_EQ(goal["tasks"][2]["status"], "blocked");
  EXPECT_EQ(goal["continue_attempts"], 1);
  const auto keys = pending_keys(s, "a2");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(pending_text(s, "a2").find("This is Conduct resume attempt 1. Recheck the prior blocker (upstream api "
                                       "down) and continue from existing work; do not start over."),
            std::string::npos)
      << pending_text(s, "a2");
  EXPECT_EQ(starts(), (std::vector<std::string>{"start a2"}));
  const auto retries = feed_of(s, "retry");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0]["text"], "Continued 1 unfinished task(s) for gA");
  EXPECT_EQ(retries[0]["delivered"], true);
}

TEST_F(GoalStart, ContinueWithAMissingAssigneeOrWithoutAPlan) {
  Json st = abc_state();
  st["agents"].erase("a2");
  Store s = store_with(st);
  auto r = orch::continue_goal_work(s, "gA");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["status"], "attention");
  EXPECT_EQ((*r)["missing_assignees"], 1);
  EXPECT_EQ(goal_of(s, "gA")["tasks"][1]["error"], "assignee removed");
  EXPECT_EQ(goal_of(s, "gA")["tasks"][1]["status"], "failed");
  EXPECT_EQ(feed_of(s, "retry").at(0)["delivered"], false);

  using K = core::mutators::MutErr::Kind;
  st = abc_state();
  st["goals"]["gA"]["status"] = "completed";
  Store done = store_with(st);
  auto completed = orch::continue_goal_work(done, "gA");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().kind, K::Conflict);
  EXPECT_EQ(completed.error().message, "goal is already completed");

  Store planning = store_with(planning_state());
  auto as_retry = orch::continue_goal_work(planning, "g1");
  ASSERT_TRUE(as_retry) << as_retry.error().message;
  EXPECT_EQ(*as_retry, (Json{{"ok", true}, {"lead", "Lead"}, {"delivered", false}}));
  Store running = store_with(planning_state("running"));
  auto no_plan = orch::continue_goal_work(running, "g1");
  ASSERT_FALSE(no_plan);
  EXPECT_EQ(no_plan.error().message, "goal has no task plan to continue");
  EXPECT_EQ(orch::continue_goal_work(running, "nope").error().message, "no such goal");
  starts();
}

// ------------------------------------------------------------ real HTTP

using test_support::Harness;

fs::path state_file() { return test_support::program_root() / "state.json"; }
Json saved() { return Json::parse(test_support::read_file(state_file())); }

// Waits for every wanted harness line (others are skipped); the missing ones.
std::vector<std::string> await_lines(Harness& h, std::vector<std::string> wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!wanted.empty() && std::chrono::steady_clock::now() < deadline) {
    auto line = h.next_line(std::chrono::seconds(1));
    if (!line) continue;
    wanted.erase(std::remove(wanted.begin(), wanted.end(), *line), wanted.end());
  }
  return wanted;
}

TEST(GoalStartHarness, StartConflictRetryAndContinueOverHttp) {
  test_support::write_file(custom_engines_file(), R"({"version":1,"profiles":[
    {"key":"custom:term","displayName":"Term","protocol":"terminal","program":"/bin/sh","workingDirectory":{"kind":"workspace"}}]})");
  Json st = abc_state();
  st["workspaces"]["w3"] = {{"id", "w3"}, {"name", "Gamma"}};
  st["workspaces"]["w4"] = {{"id", "w4"}, {"name", "Delta"}};
  st["agents"]["t1"] = agent_rec("t1", "Terminal Lead", "w3", {{"is_lead", true}, {"engine", "custom:term"}});
  st["agents"]["d1"] = agent_rec("d1", "Dee", "w4", {{"is_lead", true}, {"lead_source", "manual"}});
  st["agents"]["d2"] = agent_rec("d2", "Dum", "w4");
  st["agents"]["x1"]["name"] = "Agent 1";
  // gA (the continue example) lives in w2 so that Alpha has no open goal.
  st["goals"]["gA"]["workspace_id"] = "w2";
  test_support::write_file(state_file(), st.dump());

  Harness h;
  test_support::http::Client c(h.port());
  c.set_default_headers({"x-wendrix-control-token: " + h["token"], "content-type: application/json"});
  struct Case {
    std::string path;
    Json body;
    long status;
    std::string detail;
  } refusals[] = {
      {"/api/workspaces/w2/orchestrate", {{"goal", "x"}}, 400, kLeaderless},
      {"/api/workspaces/nope/orchestrate", {{"goal", "x"}}, 404, "no such workspace"},
      {"/api/workspaces/w1/orchestrate", {{"goal", "  "}}, 400, "goal required"},
      {"/api/workspaces/w1/orchestrate", {{"goal", "x"}, {"use_agents", "three"}}, 400, "use_agents must be a number"},
      {"/api/workspaces/w1/orchestrate",
       {{"goal", "x"}, {"use_agents", 13}},
       400,
       "use_agents must be between 1 and 12"},
      {"/api/workspaces/w3/orchestrate",
       {{"goal", "x"}},
       400,
       "terminal-only engine \"Term\" (custom:term) cannot be used with Conduct team orchestration"},
      {"/api/goals/nope/retry", Json::object(), 404, "no such goal"},
  };
  for (const auto& r : refusals) {
    auto reply = c.post(r.path, r.body.dump());
    EXPECT_EQ(reply.status, r.status) << r.path << " " << r.body.dump();
    EXPECT_EQ(reply.body, Json({{"detail", r.detail}}).dump()) << r.path;
  }

  auto started = c.post("/api/workspaces/w1/orchestrate", R"({"goal":" Ship the feature ","use_agents":3})");
  ASSERT_EQ(started.status, 200) << started.body;
  const Json res = Json::parse(started.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : res.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "goal_id", "lead", "lead_source", "participants", "added_agents",
                                            "agent_defaults", "conduct_defaults", "unreal_mcp_setup"}));
  EXPECT_EQ(res["lead"], "Lead");
  EXPECT_EQ(res["participants"], 3);
  EXPECT_EQ(res["added_agents"], 0);
  const std::string gid = res["goal_id"];
  EXPECT_TRUE(await_lines(h, {"lifecycle start a1", "lifecycle start a2", "lifecycle start a3"}).empty());

  auto again = c.post("/api/workspaces/w1/orchestrate", R"({"goal":"Ship the feature","use_agents":3})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, Json({{"detail", "goal " + gid + " is still planning"}}).dump());

  auto grown = c.post("/api/workspaces/w4/orchestrate", R"({"goal":"Grow","use_agents":4})");
  ASSERT_EQ(grown.status, 200) << grown.body;
  EXPECT_EQ(Json::parse(grown.body)["added_agents"], 2);

  auto retry = c.post("/api/goals/" + gid + "/retry", "");
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, R"({"ok":true,"lead":"Lead","delivered":false})");

  auto cont = c.post("/api/goals/gA/continue", "");
  EXPECT_EQ(cont.status, 200);
  EXPECT_EQ(
      cont.body,
      R"({"ok":true,"goal_id":"gA","status":"running","resumed":1,"waiting_on_dependencies":1,"missing_assignees":0})");
  auto late = c.post("/api/goals/gA/retry", "");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body, R"({"detail":"goal is no longer awaiting a plan"})");
  EXPECT_EQ(h.send_and_wait("quit"), 0);

  const Json after = saved();
  const Json& goal = after["goals"][gid];
  EXPECT_EQ(goal["status"], "planning");
  EXPECT_EQ(goal["goal"], "Ship the feature");
  EXPECT_EQ(goal["participant_ids"], Json::array({"a1", "a2", "a3"}));
  EXPECT_EQ(after["agents"]["a1"]["task"], "Plan goal " + gid);
  const Json& pending = after["agents"]["a1"]["_pending_prompts"];
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["key"], "goal:" + gid + ":plan-manual-1");
  std::vector<std::string> added;
  for (const auto& a : after["agents"])
    if (a.value("workspace_id", "") == "w4" && a.value("role", "") == "builder") added.push_back(a["name"]);
  EXPECT_EQ(added, (std::vector<std::string>{"Agent 2", "Agent 3"}));
  const Json& b = after["goals"]["gA"]["tasks"][1];
  EXPECT_EQ(b["last_error"], "upstream api down");
  EXPECT_EQ(b["resume_attempts"], 1);
  EXPECT_FALSE(b.contains("error"));
  EXPECT_FALSE(b.contains("failed_at"));
  bool resume_text = false;
  for (const auto& p : after["agents"]["a2"]["_pending_prompts"])
    resume_text = resume_text || p.value("text", "")
                                         .find(
                                             "This is Conduct resume attempt 1. Recheck the prior blocker "
                                             "(upstream api down) and continue from existing work; do "
                                             "not start over.") != std::string::npos;
  EXPECT_TRUE(resume_text) << after["agents"]["a2"].dump();
}

TEST(GoalStartHarness, StartupRecoveryTakesOpenGoalsUp) {
  test_support::write_file(state_file(), recovery_state().dump());
  Harness h;
  EXPECT_TRUE(await_lines(h, {"lifecycle start a1", "lifecycle start a2", "lifecycle start a3"}).empty());
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  const Json after = saved();
  EXPECT_EQ(after["goals"]["g2"]["tasks"][0]["status"], "queued");
  EXPECT_EQ(after["goals"]["g2"]["tasks"][1]["status"], "blocked");
  const Json& pending = after["agents"]["a1"]["_pending_prompts"];
  ASSERT_EQ(pending.size(), 1u);
  const std::string key = pending[0]["key"];
  ASSERT_EQ(key.rfind("goal:g1:plan-recover-", 0), 0u) << key;
  const std::string suffix = key.substr(std::string("goal:g1:plan-recover-").size());
  EXPECT_EQ(suffix.size(), 6u);
  EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
}

}  // namespace
