// The window-probe tool's client and poll commands, run as a user would,
// against a scripted fake core and against the real core.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"
#include "support/run.hpp"

namespace {

using test_support::FakeCore;
using test_support::RunResult;
using Json = nlohmann::ordered_json;

const std::string kToken(64, 'e');

std::string probe_exe() { return (std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(); }

RunResult probe(std::vector<std::string> args, std::vector<std::string> env = {"WENDRIX_CONTROL_TOKEN=" + kToken}) {
  args.insert(args.begin(), probe_exe());
  return test_support::run_program(args, env);
}

FakeCore::Handler answer(unsigned status, std::string body) {
  return [=](const FakeCore::Request&) { return FakeCore::Reply{status, body}; };
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// One client call against a fake answering `status` and `body`.
struct CallCase {
  unsigned status;
  std::string body;
  std::vector<std::string> call;
  int exit;
  std::string out;  // exact standard output
  std::string err;  // start of standard error; "{base}" stands for the base
};

// Runs each case; `also` checks what the fake received.
void run_cases(const std::vector<CallCase>& cases,
               const std::function<void(const CallCase&, const FakeCore&)>& also = nullptr) {
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    std::vector<std::string> args{"client", fake.base()};
    args.insert(args.end(), c.call.begin(), c.call.end());
    auto r = probe(args);
    std::string err = c.err;
    if (auto at = err.find("{base}"); at != std::string::npos) err.replace(at, 6, fake.base());
    EXPECT_EQ(r.status, c.exit) << c.call[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.call[0];
    EXPECT_TRUE(starts_with(r.err, err)) << c.call[0] << ": " << r.err;
    if (also) also(c, fake);
  }
}

TEST(WindowProbe, NothingListening) {
  std::string base;
  {
    FakeCore gone(answer(200, "{}"));
    base = gone.base();
  }
  auto r = probe({"client", base, "fetch_state"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with(r.err, "GET " + base + "/api/state: ")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(WindowProbe, CallsAgainstAScriptedCore) {
  run_cases({
      {200, "not json", {"fetch_state"}, 1, "", "parse /api/state: "},
      {200, std::string(10'485'761, ' '), {"fetch_state"}, 1, "", "read body: "},
      {200, R"({"engines":{"a":{},"b":5}})", {"fetch_engine_catalog"}, 1, "", "parse /api/engines entry b: "},
      {503, "{}", {"fetch_engine_catalog"}, 1, "", "GET "},
      {409, "", {"save_board", "w1", "x"}, 1, "", "POST {base}/api/workspaces/w1/board: http status: 409\n"},
      {200, "{}", {"save_board", "w1", "x"}, 0, "", ""},
      {200, "{}", {"fetch_board", "w1"}, 0, "\"\"\n", ""},
      {200, "{}", {"fetch_feed", "w1"}, 0, "[]\n", ""},
  });
  FakeCore fake(answer(200, "{}"));
  auto legacy = probe({"client", fake.base(), "fetch_engine_catalog"});
  ASSERT_EQ(legacy.status, 0) << legacy.err;
  auto j = Json::parse(legacy.out);
  EXPECT_EQ(j["source"]["kind"], "legacy");
  EXPECT_EQ(j["engines"], Json::array());
}

TEST(WindowProbe, OddIdsReachTheCoreAsOneSegment) {
  FakeCore fake(answer(200, "{}"));
  auto r = probe({"client", fake.base(), "fetch_feed", "a/b?c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake.requests().at(0).target, "/api/workspaces/a%2Fb%3Fc/feed");
}

TEST(WindowProbe, UsageErrors) {
  EXPECT_EQ(probe({"client", "http://127.0.0.1:1", "no_such_call"}).status, 2);
  EXPECT_EQ(probe({"client", "http://127.0.0.1:1", "fetch_feed"}).status, 2);
  EXPECT_EQ(probe({"bogus"}).status, 2);
}

TEST(WindowProbe, PollReportsItsSlotsAndSendsTheTokenOnEveryRequest) {
  FakeCore fake([](const FakeCore::Request& r) {
    if (r.target == "/api/state") return FakeCore::Reply{200, R"({"agents":[{"id":"a1","workspace_id":"w1","name":"Ada"}]})"};
    if (r.target == "/api/engines") return FakeCore::Reply{200, R"({"engines":{"solo":{}}})"};
    return FakeCore::Reply{404, ""};
  });
  auto r = probe({"poll", fake.base(), "2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("state {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("received true\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("engines [\"solo\"]\n"), std::string::npos) << r.out;
  EXPECT_GE(fake.count("GET", "/api/state"), 2u);
  EXPECT_EQ(fake.count("GET", "/api/engines"), 1u);
  for (const auto& req : fake.requests()) {
    ASSERT_TRUE(req.header("x-wendrix-control-token")) << req.target;
    EXPECT_EQ(*req.header("x-wendrix-control-token"), kToken);
    EXPECT_EQ(req.target.find(kToken), std::string::npos);
  }
}

TEST(WindowProbe, WritesLaunchSpecsAndPaneReports) {
  run_cases({
      {409, R"({"error":{"x":1},"message":"busy"})", {"create_agent_with", "w1", "{}"}, 1, "", "busy (HTTP 409 Conflict)\n"},
      {404, R"({"detail":"no such workspace"})", {"create_agent_with", "w1", "{}"}, 1, "",
       "no such workspace (HTTP 404 Not Found)\n"},
      {599, "", {"create_agent_with", "w1", "{}"}, 1, "",
       "The native core rejected the request (HTTP 599 <unknown status code>)\n"},
      {409, "", {"update_workspace", "w1", R"({"name":"x"})"}, 1, "",
       "PATCH {base}/api/workspaces/w1: http status: 409\n"},
      {404, R"({"detail":"no such agent"})", {"fetch_launch_spec", "a1"}, 1, "", "no such agent\n"},
      {404, "oops", {"fetch_launch_spec", "a1"}, 1, "", "HTTP 404 Not Found\n"},
      {425, "{}", {"pane_ready", "a1", "g1", "false"}, 0, "true\n", ""},
      {200, "{}", {"pane_stopped", "a1", "-"}, 0, "false\n", ""},
  },
            [](const CallCase& c, const FakeCore& fake) {
              if (c.call[0] == "pane_ready") {
                EXPECT_EQ(fake.requests().at(0).body, R"({"session_generation":"g1","first_prompt_delivered":false})");
              }
              if (c.call[0] == "pane_stopped") {
                EXPECT_EQ(fake.requests().at(0).body, R"({"session_generation":""})");
              }
            });
  FakeCore untouched(answer(200, "{}"));
  auto empty = probe({"client", untouched.base(), "create_agents_atomic", "w1", "[]"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "agents must contain at least one specification\n");
  EXPECT_TRUE(untouched.requests().empty());
}

TEST(WindowProbe, ReceiptRecords) {
  struct Case {
    std::string record, input;
    int exit;
    std::string out;  // prefix
  } cases[] = {
      {"BroadcastResult", "{}", 1, "missing field `ok`"},
      {"BroadcastResult", R"({"ok":true,"ok":false,"delivered":1})", 1, "duplicate field `ok`"},
      {"BroadcastResult", R"([true,1])", 0, "ok\n"},
      {"RegistryRefreshResult", "{}", 0, "ok\n"},
      {"TaskPlanSubmissionResult", R"([true])", 1, "invalid length 1, expected struct TaskPlanSubmissionResult with 5 elements"},
      {"UnrealPluginUninstallResponse", R"([true,"w","/d",true,null,{"state":"not_installed"},"x",[]])", 0, "ok\n"},
      {"UnrealPluginUninstallResponse", R"({"ok":true})", 1, "missing field `workspace_id`"},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_program({probe_exe(), "receipt", c.record}, {}, c.input);
    EXPECT_EQ(r.status, c.exit) << c.record << " " << c.input;
    EXPECT_TRUE(starts_with(r.out, c.out)) << r.out;
  }
}

class WindowProbeRealCore : public test_support::CoreFixture {};

TEST_F(WindowProbeRealCore, CreateAWorkspaceAndAnAgent) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json{{"workspaces", Json::object()}, {"agents", Json::object()}}));
  auto folder = test_support::sandbox() / "demo";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> env{"WENDRIX_CONTROL_TOKEN=" + core_->control_token()};
  auto ws = probe({"client", core_->base_url(), "create_workspace_record", "Demo", "General", folder.string(), ""}, env);
  ASSERT_EQ(ws.status, 0) << ws.err;
  const std::string id = Json::parse(ws.out)["id"];
  auto agent = probe({"client", core_->base_url(), "create_agent_with", id, "{}"}, env);
  ASSERT_EQ(agent.status, 0) << agent.err;
  auto state = Json::parse(probe({"client", core_->base_url(), "fetch_state"}, env).out);
  ASSERT_EQ(state["agents"].size(), 1u);
  EXPECT_EQ(state["agents"][0]["workspace_id"], id);
}

TEST_F(WindowProbeRealCore, FetchStateThroughDeadProxies) {
  auto ws = test_support::sandbox() / "ws";
  std::filesystem::create_directories(ws);
  ASSERT_NO_FATAL_FAILURE(start_core(
      Json{{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws.string()}}}}},
           {"agents", {{"a1", {{"id", "a1"}, {"name", "Ada"}, {"workspace_id", "w1"}}}}}}));
  auto r = probe({"client", core_->base_url(), "fetch_state"},
                 {"WENDRIX_CONTROL_TOKEN=" + core_->control_token(), "http_proxy=http://127.0.0.1:9",
                  "HTTP_PROXY=http://127.0.0.1:9"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto state = Json::parse(r.out);
  ASSERT_EQ(state["agents"].size(), 1u);
  EXPECT_EQ(state["agents"][0]["workspace_id"], "w1");
  EXPECT_EQ(state["workspaces"][0]["id"], "w1");
}

}  // namespace
