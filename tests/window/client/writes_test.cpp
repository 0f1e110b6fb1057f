// Workspace, agent and goal writes and their receipts, against a scripted
// fake core and the real core.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "client/launch.hpp"
#include "client/writes.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeCore;
using client::Json;

FakeCore::Handler answer(unsigned status, std::string body) {
  return [=](const FakeCore::Request&) { return FakeCore::Reply{status, body}; };
}

client::Endpoint endpoint(const FakeCore& fake) { return {fake.base(), std::string(64, 'c')}; }

// True when a poke is pending (and consumes it).
bool poked() {
  auto t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(150ms);
  return std::chrono::steady_clock::now() - t0 < 100ms;
}

class ClientWrites : public ::testing::Test {
 protected:
  void SetUp() override { client::wait_state_refresh(0ms); }
};

TEST_F(ClientWrites, ReceiptRecordsReadObjectsAndArraysStrictly) {
  struct Case {
    std::string body;
    std::string error;  // prefix; empty: reads
  } broadcast[] = {
      {R"({"ok":true,"delivered":2,"extra":1})", ""},
      {R"([true,2])", ""},
      {"{}", "missing field `ok`"},
      {R"({"ok":true,"ok":false,"delivered":1})", "duplicate field `ok`"},
      {R"([true])", "invalid length 1, expected struct BroadcastResult with 2 elements"},
      {R"({"ok":null,"delivered":1})", "invalid type"},
  };
  for (const auto& c : broadcast) {
    auto r = sjson::from_text<client::BroadcastResult>(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
    }
  }
  EXPECT_TRUE(sjson::from_text<client::RegistryRefreshResult>("{}"));
  auto plan = sjson::from_text<client::TaskPlanSubmissionResult>(R"([true,"g"])");
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().text().find("struct TaskPlanSubmissionResult with 5 elements"), std::string::npos);
  auto orch = sjson::from_text<client::OrchestrationResult>(
      R"({"ok":true,"goal_id":"g","lead":"l","lead_source":"x","participants":1,"added_agents":0,)"
      R"("agent_defaults":null,"conduct_defaults":{},"unreal_mcp_setup":[1]})");
  EXPECT_TRUE(orch) << orch.error().text();
  auto batch = sjson::from_text<client::CreateAgentsBatchResponse>(R"({"agents":[]})");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().text().rfind("missing field `request_id`", 0), 0u);
}

TEST_F(ClientWrites, CreateAgentReceiptChecks) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // "{url}" stands for the URL; empty: success
  } cases[] = {
      {409, R"({"error":{"x":1},"message":"busy"})", "busy (HTTP 409 Conflict)"},
      {404, R"({"detail":"no such workspace"})", "no such workspace (HTTP 404 Not Found)"},
      {599, "", "The native core rejected the request (HTTP 599 <unknown status code>)"},
      {200, R"({"id":" ","workspace_id":"w1","name":"A"})", "POST {url}: response did not include an agent id"},
      {200, R"({"id":"a1","workspace_id":"w2","name":"A"})",
       "POST {url}: response workspace w2 did not match requested workspace w1"},
      {200, R"({"id":"a1"})", "parse {url} response: missing field `workspace_id`"},
      {200, R"({"id":"a1","workspace_id":"w1","name":"A"})", ""},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    auto r = client::create_agent_with(endpoint(fake), "w1", Json{{"name", "A"}, {"workspace_id", "other"}});
    EXPECT_EQ(fake.requests().at(0).body, R"({"name":"A","workspace_id":"w1"})");
    std::string want = std::regex_replace(c.error, std::regex("\\{url\\}"), fake.base() + "/api/agents");
    if (want.empty()) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_TRUE(poked());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(want, 0), 0u) << r.error();
      EXPECT_FALSE(poked()) << c.body;
    }
  }
  FakeCore fake(answer(200, R"({"id":"a1","workspace_id":"w1","name":"A"})"));
  ASSERT_TRUE(client::create_agent_with(endpoint(fake), "w1", Json(5)));
  EXPECT_EQ(fake.requests().at(0).body, R"({"workspace_id":"w1"})");
}

TEST_F(ClientWrites, CreateWorkspaceReceipt) {
  {
    FakeCore fake(answer(200, R"({"id":" ","name":"Demo"})"));
    auto r = client::create_workspace_record(endpoint(fake), "Demo", "General", "/tmp/d", "  codex ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "POST " + fake.base() + "/api/workspaces: response did not include a workspace id");
    EXPECT_EQ(fake.requests().at(0).body,
              R"({"name":"Demo","category":"General","path":"/tmp/d","mode":"solo","engine":"codex"})");
    EXPECT_FALSE(poked());
  }
  FakeCore fake(answer(200, R"({"id":"w9","name":"Demo"})"));
  ASSERT_TRUE(client::create_workspace(endpoint(fake), "Demo", "General", "/tmp/d"));
  EXPECT_EQ(fake.requests().at(0).body, R"({"name":"Demo","category":"General","path":"/tmp/d","mode":"solo"})");
  EXPECT_TRUE(poked());
}

TEST_F(ClientWrites, PlainWritesFailWithTheMethodText) {
  FakeCore fake(answer(409, "{}"));
  auto ep = endpoint(fake);
  auto u = client::update_workspace(ep, "w1", Json{{"name", "x"}});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "PATCH " + fake.base() + "/api/workspaces/w1: http status: 409");
  EXPECT_FALSE(poked());
  FakeCore ok(answer(200, "{}"));
  ASSERT_TRUE(client::organize_workspaces(endpoint(ok), {{"Work", {"w2", "w1"}}, {"General", {}}}));
  EXPECT_TRUE(poked());
  EXPECT_EQ(ok.requests().at(0).body, R"({"categories":[{"name":"Work","workspace_ids":["w2","w1"]},{"name":"General","workspace_ids":[]}]})");
  ASSERT_TRUE(client::retry_goal(endpoint(ok), "g/1"));
  EXPECT_EQ(ok.requests().back().target, "/api/goals/g%2F1/retry");
  EXPECT_TRUE(poked());
}

TEST_F(ClientWrites, SayOutcomes) {
  struct Case {
    std::string body;
    client::SayOutcome::Kind kind;
    std::uint64_t count, cap;
  } cases[] = {
      {R"({"ok":true,"refusal":{"kind":"inbox-full"}})", client::SayOutcome::Kind::Delivered, 0, 0},
      {R"({"ok":false})", client::SayOutcome::Kind::Refused, 0, 0},
      {R"({"ok":false,"refusal":{"kind":"inbox-full","cap":50}})", client::SayOutcome::Kind::InboxFull, 0, 50},
      {R"({"ok":false,"refusal":{"kind":"too-large","bytes":-3,"cap":1.5}})", client::SayOutcome::Kind::TooLarge, 0, 0},
      {R"({"ok":false,"refusal":{"kind":"no-such-agent"}})", client::SayOutcome::Kind::NoSuchAgent, 0, 0},
      {R"({"ok":false,"refusal":{"kind":7}})", client::SayOutcome::Kind::Refused, 0, 0},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(200, c.body));
    auto r = client::say_agent_outcome(endpoint(fake), "a1", "hi");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, c.kind) << c.body;
    EXPECT_EQ(r->count, c.count) << c.body;
    EXPECT_EQ(r->cap, c.cap) << c.body;
    EXPECT_TRUE(poked());
  }
  FakeCore refused(answer(400, R"({"detail":"text required"})"));
  auto r = client::say_agent_outcome(endpoint(refused), "a1", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "POST " + refused.base() + "/api/agents/a1/say: http status: 400");
  EXPECT_FALSE(poked());
}

TEST_F(ClientWrites, AssignmentBroadcastOrchestrationAndPlanReceipts) {
  auto run = [](const std::string& body, auto call) {
    FakeCore fake(answer(200, body));
    auto r = call(endpoint(fake));
    return std::make_pair(r ? std::string() : std::regex_replace(r.error(), std::regex(fake.base()), "B"), poked());
  };
  auto assign = [](const client::Endpoint& ep) { return client::assign_ad_hoc_task(ep, "w1", "a1", "do"); };
  EXPECT_EQ(run(R"({"ok":true,"delivered":0})", assign), std::make_pair(std::string(), true));
  EXPECT_EQ(run(R"({"ok":true,"delivered":2})", assign),
            std::make_pair(std::string("POST B/api/workspaces/w1/assign: single-agent assignment reported 2 deliveries"), false));
  EXPECT_EQ(run(R"({"ok":false,"delivered":0})", assign),
            std::make_pair(std::string("POST B/api/workspaces/w1/assign: native core did not accept the assignment"), false));
  auto broadcast = [](const client::Endpoint& ep) { return client::broadcast_workspace(ep, "w1", "hi"); };
  EXPECT_EQ(run(R"({"ok":true,"delivered":0})", broadcast), std::make_pair(std::string(), true));
  EXPECT_EQ(run(R"({"ok":false,"delivered":3})", broadcast),
            std::make_pair(std::string("POST B/api/workspaces/w1/broadcast: native core did not accept the broadcast"), false));
  auto orchestrate = [](const client::Endpoint& ep) {
    return client::orchestrate_detailed(ep, "w1", "goal", 3, "", "", "", "", false);
  };
  const std::string tail = R"("agent_defaults":null,"conduct_defaults":null,"unreal_mcp_setup":null})";
  EXPECT_EQ(run(R"({"ok":true,"goal_id":"g","lead":"l","lead_source":"s","participants":2,"added_agents":2,)" + tail,
                orchestrate),
            std::make_pair(std::string(), true));
  EXPECT_EQ(run(R"({"ok":true,"goal_id":"g","lead":"l","lead_source":"s","participants":0,"added_agents":0,)" + tail,
                orchestrate),
            std::make_pair(std::string("POST B/api/workspaces/w1/orchestrate: invalid orchestration counts (0 participants, 0 added)"), false));
  EXPECT_EQ(run(R"({"ok":true,"goal_id":"g","lead":" ","lead_source":"s","participants":1,"added_agents":0,)" + tail,
                orchestrate),
            std::make_pair(std::string("POST B/api/workspaces/w1/orchestrate: orchestration response omitted the goal or Lead identity"), false));
  auto plan = [](const client::Endpoint& ep) {
    return client::submit_task_plan(ep, "g1", {Json{{"title", "a"}}, Json{{"title", "b"}}, Json{{"title", "c"}}});
  };
  auto receipt = [](bool ok, const char* goal, int accepted, const char* message) {
    return Json{{"ok", ok}, {"goal_id", goal}, {"accepted_tasks", accepted}, {"goal_status", "x"}, {"message", message}}
        .dump();
  };
  EXPECT_EQ(run(receipt(true, "g1", 3, "plan accepted: 3"), plan), std::make_pair(std::string(), true));
  EXPECT_EQ(run(receipt(true, "g1", 2, "plan accepted: 2"), plan),
            std::make_pair(std::string("POST B/api/goals/g1/plan: inconsistent accepted plan receipt (2 of 3 tasks; plan accepted: 2)"), false));
  EXPECT_EQ(run(receipt(true, "g1", 3, "Plan accepted: 3"), plan).second, false);
  EXPECT_EQ(run(receipt(false, "g1", 0, "error: no"), plan), std::make_pair(std::string(), true));
  EXPECT_EQ(run(receipt(true, "g2", 3, "plan accepted: 3"), plan),
            std::make_pair(std::string("POST B/api/goals/g1/plan: response goal g2 did not match requested goal g1"), false));
}

TEST_F(ClientWrites, AgentMatchRules) {
  model::Agent a;
  a.name = "A";
  a.links = {"x", "y"};
  a.graph_x = 120.5f;
  a.graph_y = 0.1f;
  EXPECT_TRUE(client::agent_matches_create_fields(a, Json{{"name", "A"}, {"links", {"x", "y"}}, {"graph_x", 120.5}}));
  EXPECT_TRUE(client::agent_matches_create_fields(a, Json{{"graph_y", 0.1}}));
  EXPECT_FALSE(client::agent_matches_create_fields(a, Json{{"links", "x"}}));
  EXPECT_FALSE(client::agent_matches_create_fields(a, Json{{"name", "B"}}));
  EXPECT_FALSE(client::agent_matches_create_fields(a, Json{{"is_lead", "false"}}));
  a.graph_x.reset();
  EXPECT_FALSE(client::agent_matches_create_fields(a, Json{{"graph_x", 120.5}}));
}

// A fake whose batch route fails and whose state shows `agents`.
struct BatchFake {
  explicit BatchFake(std::function<Json(const Json& batch_body)> state_agents)
      : fake([this, state_agents](const FakeCore::Request& r) {
          if (r.target == "/api/agents/batch") {
            last_body = Json::parse(r.body);
            return FakeCore::Reply{500, R"({"detail":"boom"})"};
          }
          return FakeCore::Reply{200, Json{{"agents", state_agents(last_body)}}.dump()};
        }) {}
  Json last_body;
  FakeCore fake;
};

TEST_F(ClientWrites, AtomicBatchRetriesOnceThenReconciles) {
  const std::vector<Json> specs{Json{{"name", "a"}}, Json{{"name", "b"}}};
  {
    BatchFake none([](const Json&) { return Json::array(); });
    auto r = client::create_agents_atomic(endpoint(none.fake), "w1", specs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Atomic agent creation failed without committing records: boom (HTTP 500 Internal Server Error)");
    auto log = none.fake.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].body, log[1].body);
    EXPECT_EQ(log[2].target, "/api/state");
    auto body = Json::parse(log[0].body);
    EXPECT_TRUE(std::regex_match(body["request_id"].get<std::string>(), std::regex("^[0-9a-f]{32}$")));
    for (const auto& a : body["agents"]) EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), std::regex("^[0-9a-f]{8}$")));
    EXPECT_FALSE(poked());
  }
  auto agents_of = [](const Json& body, std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = body["agents"][i];
      list.push_back({{"id", a["id"]}, {"workspace_id", "w1"}, {"name", a["name"]}});
    }
    return list;
  };
  {
    BatchFake all([&](const Json& b) { return agents_of(b, 2); });
    auto r = client::create_agents_atomic(endpoint(all.fake), "w1", specs);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].name, "b");
    EXPECT_TRUE(poked());
  }
  {
    BatchFake some([&](const Json& b) { return agents_of(b, 1); });
    auto r = client::create_agents_atomic(endpoint(some.fake), "w1", specs);
    ASSERT_FALSE(r);
    const std::string id = some.last_body["agents"][0]["id"];
    EXPECT_EQ(r.error().rfind("Atomic agent creation returned an inconsistent outcome for ids " + id + " after retry: ", 0), 0u)
        << r.error();
  }
  FakeCore untouched(answer(200, "{}"));
  auto empty = client::create_agents_atomic(endpoint(untouched), "w1", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "agents must contain at least one specification");
  EXPECT_TRUE(untouched.requests().empty());
}

TEST_F(ClientWrites, AtomicBatchSecondAttemptAndReplyOrder) {
  int attempts = 0;
  FakeCore fake([&](const FakeCore::Request& r) {
    if (++attempts == 1) return FakeCore::Reply{503, ""};
    auto body = Json::parse(r.body);
    Json agents = Json::array();
    // Reversed, at a coordinate only single precision holds exactly as the core stored it.
    for (auto it = body["agents"].rbegin(); it != body["agents"].rend(); ++it)
      agents.push_back({{"id", (*it)["id"]}, {"workspace_id", "w1"}, {"name", (*it)["name"]}, {"graph_x", 0.1}});
    return FakeCore::Reply{200, Json{{"request_id", body["request_id"]}, {"agents", agents}}.dump()};
  });
  auto r = client::create_agents_atomic(endpoint(fake), "w1",
                                        {Json{{"name", "a"}, {"graph_x", 0.1}}, Json{{"name", "b"}, {"graph_x", 0.1}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].name, "a");
  EXPECT_EQ((*r)[1].name, "b");
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(poked());
  EXPECT_FALSE(poked());  // a single poke
}

TEST_F(ClientWrites, PluginUninstallReportAndItsPluginState) {
  namespace up = unreal::plugin;
  const Json marker = {{"plugin_sha", std::string(64, 'a')}, {"version", "0.2.0"}, {"installed_at_ms", 1700000000000},
                       {"target", "/p"}};
  auto report = [&](Json state) {
    return Json{{"ok", true},           {"workspace_id", "w1"},    {"plugin_dir", "/p/Plugins/WendrixLink"},
                {"project_entry_removed", true}, {"state", std::move(state)}, {"detail", "removed"},
                {"cleared_workspace_keys", {"unreal_link"}}};
  };
  struct Case {
    std::string body;
    std::string error;  // prefix; empty: reads
  } cases[] = {
      {report({{"state", "not_installed"}}).dump(), ""},
      {report({{"marker", marker}, {"state", "current"}, {"other", 1}}).dump(), ""},
      {report({{"state", "unmanaged"}, {"reason", "no marker"}}).dump(), ""},
      {R"([true,"w1","/d",false,null,{"state":"not_installed"},"x",[]])", ""},
      {R"([true,"w1","/d",false,null,{"state":"not_installed"},"x"])",
       "invalid length 7, expected struct UnrealPluginUninstallResponse with 8 elements"},
      {[&] { Json j = report({{"state", "not_installed"}}); j.erase("detail"); return j.dump(); }(),
       "missing field `detail`"},
      {report("not_installed").dump(), "invalid type"},
      {report({{"state", "gone"}}).dump(), "unknown variant `gone`"},
      {report({{"state", "current"}}).dump(), "missing field `marker`"},
      {report({{"reason", "x"}}).dump(), "missing field `state`"},
      {report({{"state", "update_available"}, {"marker", {{"plugin_sha", "a"}, {"version", "v"}, {"target", "t"}}}}).dump(),
       "missing field `installed_at_ms`"},
  };
  for (const auto& c : cases) {
    auto r = sjson::from_text<client::UnrealPluginUninstallResponse>(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
    }
  }
  // No "changelist", or null: none; a text is kept.
  Json with = report({{"state", "not_installed"}});
  EXPECT_FALSE(sjson::from_text<client::UnrealPluginUninstallResponse>(with.dump())->changelist);
  with["changelist"] = nullptr;
  EXPECT_FALSE(sjson::from_text<client::UnrealPluginUninstallResponse>(with.dump())->changelist);
  with["changelist"] = "42";
  EXPECT_EQ(sjson::from_text<client::UnrealPluginUninstallResponse>(with.dump())->changelist, "42");

  auto current = sjson::from_text<client::UnrealPluginUninstallResponse>(report({{"state", "current"}, {"marker", marker}}).dump());
  ASSERT_TRUE(current);
  const auto* c = std::get_if<up::state::Current>(&current->state);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->marker.installed_at_ms, 1700000000000u);
  EXPECT_EQ(c->marker.version, "0.2.0");
  // Written with "state" first and the marker's keys in their order.
  EXPECT_EQ(sjson::to_text(current->state),
            R"({"state":"current","marker":{"plugin_sha":")" + std::string(64, 'a') +
                R"(","version":"0.2.0","installed_at_ms":1700000000000,"target":"/p"}})");
  EXPECT_EQ(sjson::to_text(up::PluginState{up::state::Unmanaged{"no marker"}}),
            R"({"state":"unmanaged","reason":"no marker"})");
  EXPECT_EQ(sjson::to_text(up::PluginState{}), R"({"state":"not_installed"})");
}

TEST_F(ClientWrites, PluginUninstallCall) {
  const std::string ok_body =
      R"({"ok":true,"workspace_id":"w1","plugin_dir":"/d","project_entry_removed":false,"state":{"state":"not_installed"},)"
      R"("detail":"removed","cleared_workspace_keys":[]})";
  FakeCore fake(answer(200, ok_body));
  auto r = client::uninstall_unreal_plugin(endpoint(fake), "w1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->detail, "removed");
  EXPECT_TRUE(poked());
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].target, "/api/unreal/plugin");
  EXPECT_EQ(sent[0].body, R"({"workspace_id":"w1"})");
  ASSERT_TRUE(sent[0].header("x-wendrix-control-token"));
  EXPECT_EQ(*sent[0].header("x-wendrix-control-token"), std::string(64, 'c'));

  auto no_token = client::uninstall_unreal_plugin({fake.base(), "  "}, "w1");
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error(), "native control token is unavailable");
  EXPECT_EQ(fake.requests().size(), 1u);

  struct Case {
    unsigned status;
    std::string body, error;
  } failures[] = {
      {400, R"({"detail":"no such workspace"})", "no such workspace"},
      {500, "oops", "HTTP 500"},
      {200, R"({"ok":true})", "parse B/api/unreal/plugin: missing field `workspace_id`"},
  };
  for (const auto& c : failures) {
    FakeCore f(answer(c.status, c.body));
    auto e = client::uninstall_unreal_plugin(endpoint(f), "w1");
    ASSERT_FALSE(e);
    EXPECT_EQ(std::regex_replace(e.error(), std::regex(f.base()), "B").rfind(c.error, 0), 0u) << e.error();
    EXPECT_FALSE(poked());
  }
}

class ClientWritesRealCore : public test_support::CoreFixture {};

TEST_F(ClientWritesRealCore, WorkspaceThenAgentShowInTheStateAndHaveALaunchSpec) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json{{"workspaces", Json::object()}, {"agents", Json::object()}}));
  client::Endpoint ep{core_->base_url(), core_->control_token()};
  auto folder = test_support::sandbox() / "demo";
  std::filesystem::create_directories(folder);
  auto ws = client::create_workspace_record(ep, "Demo", "General", folder.string(), "");
  ASSERT_TRUE(ws) << ws.error();
  auto agent = client::create_agent_with(ep, ws->id, Json::object());
  ASSERT_TRUE(agent) << agent.error();
  auto state = client::fetch_state(ep);
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->agents.size(), 1u);
  EXPECT_EQ(state->agents[0].workspace_id, ws->id);
  EXPECT_EQ(state->workspaces.at(0).id, ws->id);
  // The core's own refusal: this workspace has no Unreal project.
  auto uninstall = client::uninstall_unreal_plugin(ep, ws->id);
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(uninstall.error(), "Unreal workspace has no project descriptor");
  // The core answers the new agent's launch spec, or refuses it itself (no
  // transport failure).
  auto spec = client::fetch_launch_spec(ep, agent->id);
  if (!spec) {
    EXPECT_FALSE(spec.error().empty());
    EXPECT_NE(spec.error().rfind("GET ", 0), 0u) << spec.error();
  }
}

}  // namespace
