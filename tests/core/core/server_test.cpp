// The core's REST API through real HTTP on 127.0.0.1, against a core started
// in this process on the test's sandbox.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "core.hpp"
#include "core/team/board.hpp"
#include "core/state/projection.hpp"
#include "core/server.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"
#include "support/core_fixture.hpp"
#include "support/http_client.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Client;
using test_support::http::Reply;
namespace fs = std::filesystem;

Json parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }

class CoreServer : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws1_ = test_support::sandbox() / "ws1";
    fs::create_directories(ws1_);
    Json agent_inbox = Json::array();
    for (int i = 0; i < 200; ++i) agent_inbox.push_back({{"id", std::to_string(i)}, {"from", "x"}, {"text", "t"}});
    Json state = {
        {"workspaces",
         {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws1_.string()}, {"engine", "claude-code"}}},
          {"w2", {{"id", "w2"}, {"name", "Two"}, {"path", (test_support::sandbox() / "ws2").string()}}},
          {"w3", {{"id", "w3"}, {"name", "No folder"}}}}},
        {"agents",
         {{"lead", {{"id", "lead"}, {"name", "Lead"}, {"workspace_id", "w1"}, {"is_lead", true}}},
          {"a2", {{"id", "a2"}, {"name", "Bee"}, {"workspace_id", "w1"}}},
          {"a3", {{"id", "a3"}, {"name", "Cee"}, {"workspace_id", "w1"}}},
          {"b1", {{"id", "b1"}, {"name", "Other"}, {"workspace_id", "w2"}}},
          {"full", {{"id", "full"}, {"name", "Full"}, {"workspace_id", "w2"}, {"_inbox", agent_inbox}}}}},
        {"goals",
         {{"g1", {{"id", "g1"}, {"workspace_id", "w1"}, {"lead_id", " lead "}, {"status", "planning"}}},
          {"g-blank", {{"id", "g-blank"}, {"workspace_id", "w1"}, {"lead_id", "   "}}},
          {"g-gone", {{"id", "g-gone"}, {"workspace_id", "w1"}, {"lead_id", "ghost"}}}}},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  std::vector<Json> feed(const std::string& wid) { return core_->store().feed_for_workspace(wid); }

  fs::path ws1_;
};

TEST_F(CoreServer, HealthPingStateAndFallbacks) {
  auto h = client_->get("/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "ok");
  EXPECT_EQ(h.header("content-type"), "text/plain; charset=utf-8");
  auto head = client_->request("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  auto ping = parse(client_->get("/api/ping"));
  EXPECT_EQ(ping["ok"], true);
  EXPECT_TRUE(ping["core"].is_string());
  EXPECT_EQ(ping.begin().key(), "core");

  auto st = client_->get("/api/state");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(st.header("content-type"), "application/json");
  auto state = parse(st);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["workspaces"].size(), 3u);
  EXPECT_EQ(state["agents"].size(), 5u);
  EXPECT_EQ(st.body.find("mcp_token"), std::string::npos);

  auto nf = client_->get("/api/nothing-here");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "");
  EXPECT_EQ(client_->request("PUT", "/api/workspaces/w1", "{}").status, 405);
  EXPECT_EQ(client_->request("DELETE", "/api/state").status, 405);
}

// Every route of the route table, taken from the router itself so that a
// route added later is covered without listing it here.
TEST_F(CoreServer, EveryRouteRefusesAMissingOrWrongToken) {
  const std::string tok = core_->control_token();
  ASSERT_EQ(tok.size(), 64u);
  const std::string agent_tok = *core_->store().token_for("a2");
  auto upper = [](std::string t) {
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  // Missing, empty, wrong case, shorter, longer.
  auto variants = [&](const std::string& name, const std::string& prefix, const std::string& good) {
    return std::vector<std::vector<std::string>>{
        {},
        {name + ";"},
        {name + ": " + prefix + upper(good)},
        {name + ": " + prefix + good.substr(0, good.size() - 1)},
        {name + ": " + prefix + good + "0"},
    };
  };
  auto control_bad = variants("x-wendrix-control-token", "", tok);
  auto agent_bad = variants("Authorization", "Bearer ", agent_tok);
  // The run's control token is no agent token.
  agent_bad.push_back({"Authorization: Bearer " + tok, "x-wendrix-control-token: " + tok});

  const fs::path board = ws1_ / core::board::BOARD_FILE;
  test_support::write_file(board, "the board before\n");
  auto snapshot = [&] {
    return std::make_tuple(core_->store().snapshot().to_compact(), core_->store().feed_len(),
                           test_support::read_file(board));
  };
  const auto before = snapshot();

  auto concrete = [](std::string pattern) {
    static const std::map<std::string, std::string> sample = {
        {"{eid}", "claude-code"}, {"{key}", "custom:x"}, {"{aid}", "a2"},
        {"{wid}", "w1"},          {"{gid}", "g1"},       {"{*rest}", "x"}};
    for (const auto& [p, v] : sample)
      for (auto at = pattern.find(p); at != std::string::npos; at = pattern.find(p)) pattern.replace(at, p.size(), v);
    return pattern;
  };
  // A body that would change something if any handler ran.
  const std::string body = Json{{"text", "changed"}, {"name", "changed"}, {"workspace_id", "w1"},
                                {"path", (test_support::sandbox() / "made").string()}, {"note", "changed"},
                                {"to", "Cee"}, {"task", "changed"}, {"goal", "changed"},
                                // the hook routes answer a body that does not fit before the token
                                {"tasks", Json::array()}, {"turn", "started"}, {"prompt", "changed"}}
                               .dump();
  auto router = core::server::router(core_->store(), core::ControlToken{std::make_shared<const std::string>(tok)},
                                     [] { return std::uint16_t(0); });
  std::vector<std::pair<std::string, std::string>> tried;
  for (const auto& route : router->routes()) {
    const std::string path = concrete(route.pattern);
    ASSERT_EQ(path.find('{'), std::string::npos) << "no sample value for " << route.pattern;
    std::vector<std::string> methods{route.method};
    if (route.method == "*") methods = {"GET", "POST"};
    for (const auto& method : methods) {
      const std::string send = method == "GET" ? "" : body;
      tried.emplace_back(method, path);
      if (path == "/health" || path == "/api/ping") {
        EXPECT_EQ(anon_->request(method, path).status, 200) << path;
        EXPECT_EQ(anon_->request(method, path, "", {"x-wendrix-control-token: nope"}).status, 200) << path;
      } else if (path.rfind("/api/", 0) == 0) {
        for (const auto& headers : control_bad) {
          auto r = anon_->request(method, path, send, headers);
          EXPECT_EQ(r.status, 401) << method << " " << path << " " << (headers.empty() ? "" : headers[0]);
          EXPECT_EQ(r.body, "{\"detail\":\"unauthorized\"}") << method << " " << path;
        }
      } else if (path.rfind("/team/", 0) == 0) {
        for (const auto& headers : agent_bad) {
          auto r = anon_->request(method, path, send, headers);
          EXPECT_EQ(r.status, 401) << method << " " << path << " " << (headers.empty() ? "" : headers[0]);
        }
      } else {
        // The editor link speaks its own handshake and is not in this build.
        EXPECT_EQ(path, "/ue/link") << "route outside /api and /team: " << method << " " << path;
        EXPECT_EQ(anon_->request(method, path).status, 503);
      }
    }
  }
  for (const auto& known : {std::pair<std::string, std::string>{"GET", "/api/state"}, {"DELETE", "/api/agents/a2"},
                             {"POST", "/team/mcp"}, {"GET", "/team/wx/whoami"}})
    EXPECT_NE(std::find(tried.begin(), tried.end(), known), tried.end()) << known.second;
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(test_support::sandbox() / "made"));

  // The right token passes the guard of every route (the team routes
  // first: the API routes go on to delete the agent).
  for (const auto& [method, path] : tried)
    if (path.rfind("/team/", 0) == 0)
      EXPECT_NE(anon_->request(method, path, "", {"Authorization: Bearer " + agent_tok}).status, 401) << path;
  for (const auto& [method, path] : tried)
    if (path.rfind("/api/", 0) == 0)
      EXPECT_NE(anon_->request(method, path, "", {token_}).status, 401) << method << " " << path;
}

// The route hands out kept bytes; after writes through the API they are
// still exactly a fresh projection.
TEST_F(CoreServer, StateReplyEqualsAFreshProjectionAfterWrites) {
  auto fresh = [&] {
    return core::projection::public_state(core_->store(), core::projection::RegistryActivity{})
        .dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  auto check = [&](const char* what) {
    auto first = client_->get("/api/state");
    EXPECT_EQ(first.body, fresh()) << what;
    EXPECT_EQ(client_->get("/api/state").body, first.body) << what;
  };
  check("start");
  const std::string folder = (test_support::sandbox() / "made").string();
  fs::create_directories(folder);
  EXPECT_EQ(client_->post("/api/workspaces", Json{{"name", "Made"}, {"path", folder}}.dump()).status, 200);
  check("workspace created");
  EXPECT_EQ(client_->request("PATCH", "/api/agents/a2", "{\"name\":\"Renamed\"}").status, 200);
  check("agent renamed");
  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"ship it\",\"to\":\"a3\"}").status, 200);
  check("task assigned");
  EXPECT_EQ(client_->request("DELETE", "/api/agents/a3").status, 200);
  check("agent deleted");
}

TEST_F(CoreServer, ForeignHostOrOriginIsRefusedEverywhere) {
  const std::string port = std::to_string(core_->port());
  for (const std::string path : {"/health", "/api/ping", "/api/state", "/api/engine-profiles"}) {
    EXPECT_EQ(client_->get(path, {token_, "Origin: https://evil.example"}).status, 403) << path;
    EXPECT_EQ(client_->get(path, {token_, "Host: evil.example:" + port}).status, 403) << path;
    EXPECT_EQ(client_->get(path, {token_, "Host: 127.0.0.1:1"}).status, 403) << path;
  }
  EXPECT_EQ(client_->post("/api/agents/a2/say", "{\"text\":\"hi\"}", {"Origin: http://attacker.test"}).status, 403);
  EXPECT_EQ(agent("a2").value("_inbox", Json::array()).size(), 0u);
  // A browser-style form post is not JSON and is refused before any handler.
  EXPECT_EQ(client_->post("/api/agents/a2/say", "text=hi", {"Content-Type: application/x-www-form-urlencoded"}).status,
            415);
}

TEST_F(CoreServer, BodiesLimitsAndMalformedJson) {
  std::string big = "{\"text\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(client_->post("/api/workspaces/w1/board", big).status, 413);
  for (const std::string body : {"[1,2]", "null", "", "\"text\""}) {
    auto r = client_->post("/api/agents", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(parse(r)["detail"], "unknown workspace") << body;
  }
  auto bad = client_->post("/api/agents", "{\"workspace_id\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(parse(bad)["detail"].get<std::string>().rfind("request body is not valid JSON", 0), 0u);
  // A garbled board post must not wipe the board.
  test_support::write_file(ws1_ / ".wendrix_board.md", "keep me");
  EXPECT_EQ(client_->post("/api/workspaces/w1/board", "{\"text\": oops}").status, 400);
  EXPECT_EQ(test_support::read_file(ws1_ / ".wendrix_board.md"), "keep me");
}

TEST_F(CoreServer, FeedAndBoard) {
  EXPECT_EQ(client_->get("/api/workspaces/nobody/feed").body, "{\"feed\":[]}");
  auto empty = client_->get("/api/workspaces/w1/board");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"text\":\"\"}");

  const std::string text = "# Plan\nline with sk-ant-api03-secretlooking value\n";
  auto set = client_->post("/api/workspaces/w1/board", Json{{"text", text}}.dump());
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "{\"ok\":true}");
  EXPECT_EQ(parse(client_->get("/api/workspaces/w1/board"))["text"], text);

  EXPECT_EQ(client_->post("/api/workspaces/w1/board", "{\"other\":1}").body, "{\"ok\":true}");
  EXPECT_EQ(test_support::read_file(ws1_ / ".wendrix_board.md"), "");

  auto missing = client_->post("/api/workspaces/nope/board", "{\"text\":\"x\"}");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"detail\":\"no such workspace\"}");
  EXPECT_EQ(client_->get("/api/workspaces/nope/board").status, 404);
  auto nofolder = client_->get("/api/workspaces/w3/board");
  EXPECT_EQ(nofolder.status, 500);
  EXPECT_EQ(nofolder.body, "{\"detail\":\"internal error\"}");
  EXPECT_EQ(client_->post("/api/workspaces/w3/board", "{\"text\":\"x\"}").status, 500);

  // Feed entries of two workspaces stay apart, oldest first.
  client_->post("/api/agents/a2/say", "{\"text\":\"one\"}");
  client_->post("/api/agents/b1/say", "{\"text\":\"two\"}");
  client_->post("/api/agents/a3/say", "{\"text\":\"three\"}");
  auto f1 = parse(client_->get("/api/workspaces/w1/feed"))["feed"];
  ASSERT_EQ(f1.size(), 2u);
  EXPECT_EQ(f1[0]["text"], "one");
  EXPECT_EQ(f1[1]["text"], "three");
  EXPECT_EQ(parse(client_->get("/api/workspaces/w2/feed"))["feed"].size(), 1u);
}

TEST_F(CoreServer, SayRoute) {
  for (const std::string body : {"{\"text\":\"   \"}", "{\"text\":5}", "{}"}) {
    auto r = client_->post("/api/agents/a2/say", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"detail\":\"text required\"}");
  }
  auto ok = client_->post("/api/agents/a2/say", "{\"text\":\"  hello  \"}");
  EXPECT_EQ(ok.body, "{\"ok\":true}");
  auto inbox = agent("a2")["_inbox"];
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["text"], "hello");
  EXPECT_EQ(inbox[0]["from"], "Conductor");
  EXPECT_EQ(inbox[0]["kind"], "chat");
  auto fe = feed("w1");
  ASSERT_EQ(fe.size(), 1u);
  EXPECT_EQ(fe[0]["kind"], "conductor");
  EXPECT_EQ(fe[0]["to"], "Bee");
  EXPECT_EQ(fe[0]["delivered"], true);

  EXPECT_EQ(client_->post("/api/agents/ghost/say", "{\"text\":\"x\"}").body,
            "{\"ok\":false,\"refusal\":{\"kind\":\"no-such-agent\"}}");
  EXPECT_EQ(feed("w1").size(), 1u);

  EXPECT_EQ(client_->post("/api/agents/a2/say", Json{{"text", std::string(16385, 'y')}}.dump()).body,
            "{\"ok\":false,\"refusal\":{\"kind\":\"too-large\",\"bytes\":16385,\"cap\":16384,\"limit\":16384}}");
  EXPECT_EQ(client_->post("/api/agents/full/say", "{\"text\":\"x\"}").body,
            "{\"ok\":false,\"refusal\":{\"kind\":\"inbox-full\",\"unread\":200,\"cap\":200}}");

  // The lead without a live pane: nothing stored, nothing typed.
  EXPECT_EQ(client_->post("/api/agents/lead/say", "{\"text\":\"plan it\"}").body, "{\"ok\":false}");
  // The lead with a live pane: typed directly, not put into the inbox.
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto handle = agent_pty::register_structured_pane("lead", prompts);
  EXPECT_EQ(client_->post("/api/agents/lead/say", "{\"text\":\"plan it\"}").body, "{\"ok\":true}");
  auto typed = prompts->try_recv();
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "plan it");
  EXPECT_FALSE(agent("lead").contains("_inbox"));
  agent_pty::unregister_pane("lead", handle.created_at());
}

TEST_F(CoreServer, BroadcastAndAssign) {
  EXPECT_EQ(client_->post("/api/workspaces/w1/broadcast", "{\"text\":\" \"}").body, "{\"detail\":\"text required\"}");
  EXPECT_EQ(client_->post("/api/workspaces/w1/broadcast", "{\"text\":\"standup\"}").body,
            "{\"ok\":true,\"delivered\":3}");
  for (const char* id : {"lead", "a2", "a3"}) EXPECT_EQ(agent(id)["_inbox"][0]["text"], "[from Conductor] standup");
  auto fe = feed("w1");
  ASSERT_EQ(fe.size(), 1u);
  EXPECT_EQ(fe[0]["to"], "all");
  EXPECT_EQ(fe[0]["text"], "standup");
  EXPECT_EQ(client_->post("/api/workspaces/empty/broadcast", "{\"text\":\"x\"}").body, "{\"ok\":true,\"delivered\":0}");

  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{}").body, "{\"detail\":\"task required\"}");
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto handle = agent_pty::register_structured_pane("a2", prompts);
  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"ship it\",\"to\":\"all\"}").body,
            "{\"ok\":true,\"delivered\":3}");
  for (const char* id : {"lead", "a2", "a3"}) EXPECT_EQ(agent(id)["task"], "ship it");
  auto typed = prompts->try_recv();
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "[task from Conductor] ship it");
  agent_pty::unregister_pane("a2", handle.created_at());
  EXPECT_EQ(feed("w1").size(), 4u);
  EXPECT_EQ(feed("w1")[1]["kind"], "assign");

  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"one\",\"to\":\"a3\"}").body,
            "{\"ok\":true,\"delivered\":1}");
  EXPECT_EQ(agent("a3")["task"], "one");
  EXPECT_EQ(agent("a2")["task"], "ship it");
  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"two\",\"to\":[\"a2\",\"lead\",5]}").body,
            "{\"ok\":true,\"delivered\":2}");
  // An agent of another workspace counts; the feed entry carries the path's workspace.
  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"cross\",\"to\":\"b1\"}").body,
            "{\"ok\":true,\"delivered\":1}");
  EXPECT_EQ(agent("b1")["task"], "cross");
  EXPECT_EQ(feed("w1").back()["to"], "Other");
  auto before = feed("w1").size();
  EXPECT_EQ(client_->post("/api/workspaces/w1/assign", "{\"task\":\"x\",\"to\":7}").body,
            "{\"ok\":true,\"delivered\":0}");
  EXPECT_EQ(feed("w1").size(), before);
}

TEST_F(CoreServer, WorkspaceAndAgentRoutes) {
  auto need_path = client_->post("/api/workspaces", "{\"name\":\"x\"}");
  EXPECT_EQ(need_path.status, 400);
  EXPECT_EQ(parse(need_path)["detail"], "path required");
  const std::string folder = (test_support::sandbox() / "new-ws").string();
  EXPECT_EQ(parse(client_->post("/api/workspaces", Json{{"path", folder}, {"engine", "nope"}}.dump()))["detail"],
            "unknown or unavailable engine: nope");
  EXPECT_EQ(parse(client_->post("/api/workspaces", Json{{"path", folder}, {"ue5", true}}.dump()))["detail"],
            "uproject required for a UE5 workspace");
  auto made = client_->post("/api/workspaces", Json{{"name", "  New  "}, {"path", folder}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  auto ws = parse(made);
  EXPECT_EQ(ws["name"], "New");
  EXPECT_EQ(ws["category"], "General");
  EXPECT_TRUE(ws.contains("conduct_defaults"));
  EXPECT_TRUE(fs::is_directory(folder));
  const std::string wid = ws["id"];

  EXPECT_EQ(parse(client_->request("PATCH", "/api/workspaces/" + wid, "{\"name\":\"  \"}"))["detail"],
            "workspace name is required");
  EXPECT_EQ(client_->request("PATCH", "/api/workspaces/ghost", "{\"name\":\"x\"}").status, 404);
  EXPECT_EQ(parse(client_->request("PATCH", "/api/workspaces/" + wid, "{\"name\":\"Renamed\"}"))["name"], "Renamed");

  EXPECT_EQ(parse(client_->post("/api/agents", "{\"workspace_id\":\"ghost\"}"))["detail"], "unknown workspace");
  auto created = client_->post("/api/agents", Json{{"workspace_id", wid}, {"name", "Ada"}}.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto ag = parse(created);
  EXPECT_FALSE(ag.contains("mcp_token"));
  EXPECT_FALSE(ag.contains("_pending_prompts"));
  const std::string aid = ag["id"];
  EXPECT_EQ(agent(aid)["mcp_token"].get<std::string>().size(), 32u);

  const std::vector<std::pair<Json, std::string>> bad_names = {
      {Json{{"name", 5}}, "name must be a string"},
      {Json{{"name", "  "}}, "name cannot be empty"},
      {Json{{"name", std::string(65, 'n')}}, "name is too long (max 64 characters)"},
      {Json{{"name", "two\nlines"}}, "name cannot contain line breaks or control characters"},
  };
  for (const auto& [body, msg] : bad_names) {
    auto r = client_->request("PATCH", "/api/agents/" + aid, body.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["detail"], msg);
  }
  EXPECT_EQ(parse(client_->request("PATCH", "/api/agents/ghost", "{}"))["detail"], "no such agent");
  client_->post("/api/agents", Json{{"workspace_id", wid}, {"name", "Bob"}}.dump());
  auto clash = client_->request("PATCH", "/api/agents/" + aid, "{\"name\":\"Bob\"}");
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(parse(clash)["detail"], "an agent named \"Bob\" already exists in this workspace");

  // Deleting an agent whose id tries to climb out of the cache folder
  // touches no file outside it.
  test_support::write_file(test_support::program_root() / "victim.json", "{}");
  EXPECT_EQ(client_->request("DELETE", "/api/agents/..%2Fvictim").body, "{\"ok\":true}");
  EXPECT_TRUE(fs::exists(test_support::program_root() / "victim.json"));

  EXPECT_EQ(client_->request("DELETE", "/api/agents/" + aid, "ignored", {"Content-Type: text/plain"}).status, 415);
  EXPECT_EQ(client_->request("DELETE", "/api/agents/" + aid, "{\"ignored\":true}").body, "{\"ok\":true}");
  EXPECT_TRUE(agent(aid).is_null());
  EXPECT_EQ(client_->request("DELETE", "/api/workspaces/" + wid).body, "{\"ok\":true}");
  EXPECT_EQ(client_->request("DELETE", "/api/workspaces/never-was").body, "{\"ok\":true}");
}

TEST_F(CoreServer, OrganizeWorkspaces) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "categories must be an array"},
      {"{\"categories\":[{\"name\":\"A\",\"workspace_ids\":[]}]}", "categories cannot be empty"},
      {"{\"categories\":[{\"name\":\" \",\"workspace_ids\":[]}]}", "category name is required"},
      {"{\"categories\":[{\"name\":\"" + std::string(61, 'c') + "\",\"workspace_ids\":[]}]}",
       "category name must be 60 characters or fewer"},
      {"{\"categories\":[{\"name\":\"A\",\"workspace_ids\":[\"w1\"]},{\"name\":\" a \",\"workspace_ids\":[]}]}",
       "category names must be unique"},
      {"{\"categories\":[{\"name\":\"A\",\"workspace_ids\":\"w1\"}]}", "workspace_ids must be an array"},
      {"{\"categories\":[{\"name\":\"A\",\"workspace_ids\":[\"\"]}]}", "workspace_ids must contain non-empty strings"},
      {"{\"categories\":[{\"name\":\"A\",\"workspace_ids\":[\"w1\",\"w1\"]}]}", "each workspace must appear exactly once"},
  };
  for (const auto& [body, msg] : cases) {
    auto r = client_->request("PATCH", "/api/workspaces", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(parse(r)["detail"], msg) << body;
  }
  // A list made before a workspace was created or deleted: one left out, one
  // no longer there, or none at all.
  for (const char* body : {R"({"categories":[{"name":"A","workspace_ids":["w1"]}]})",
                           R"({"categories":[{"name":"A","workspace_ids":["w1","w2","w3","gone"]}]})",
                           R"({"categories":[]})"}) {
    auto stale = client_->request("PATCH", "/api/workspaces", body);
    EXPECT_EQ(stale.status, 409) << body;
    EXPECT_EQ(parse(stale)["detail"], "workspace list changed; refresh and try again") << body;
  }
  auto ok = client_->request("PATCH", "/api/workspaces",
                             "{\"categories\":[{\"name\":\" Games \",\"workspace_ids\":[\"w3\",\" w1 \"]},"
                             "{\"name\":\"Work\",\"workspace_ids\":[\"w2\"]}]}");
  EXPECT_EQ(ok.body, "{\"ok\":true,\"count\":3}");
  auto order = core_->store().with_read([](const core::store::RawState& st) {
    std::vector<std::string> ids;
    for (auto it = st.workspaces.begin(); it != st.workspaces.end(); ++it) ids.push_back(it.key());
    return ids;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"w3", "w1", "w2"}));
  auto category = [&](const char* id) {
    return core_->store().with_read([&](const core::store::RawState& st) { return st.workspaces[id]["category"]; });
  };
  EXPECT_EQ(category("w1"), "Games");
  EXPECT_EQ(category("w2"), "Work");
}

TEST_F(CoreServer, GoalRoutes) {
  const std::vector<std::tuple<std::string, std::string, long, std::string>> cases = {
      {"g1", "not json at all", 400, "request body is not valid JSON"},
      {"g1", "", 400, "tasks must be an array"},
      {"g1", "[1]", 400, "tasks must be an array"},
      {"g1", "{\"tasks\":{}}", 400, "tasks must be an array"},
      {"g1", "{\"tasks\":[{\"assignee_id\":\"a2\"},5,{\"assignee_id\":\"a2\"},7]}", 400, "task 2 must be an object"},
      {"g1", "{\"tasks\":[{\"assignee_id\":\"  \"}]}", 400, "task 1 needs a non-empty assignee_id"},
      {"g1", "{\"tasks\":[{\"assignee_id\":\"a2\",\"depends_on\":null}]}", 400, "task 1 depends_on must be an array"},
      {"g1", "{\"tasks\":[{\"assignee_id\":\"a2\",\"files\":[1]}]}", 400, "task 1 files must contain only strings"},
      {"ghost", "{\"tasks\":[5]}", 400, "task 1 must be an object"},
      {"ghost", "{\"tasks\":[]}", 404, "no such goal"},
      {"g-blank", "{\"tasks\":[]}", 409, "goal has no Lead"},
      {"g-gone", "{\"tasks\":[]}", 409, "goal Lead no longer exists"},
  };
  for (const auto& [gid, body, status, msg] : cases) {
    auto r = client_->post("/api/goals/" + gid + "/plan", body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(parse(r)["detail"].get<std::string>().rfind(msg, 0), 0u) << body << " -> " << r.body;
  }
  auto reply = parse(client_->post("/api/goals/g1/plan", "{\"tasks\":[{\"assignee_id\":\" a2 \",\"id\":\"t1\"}]}"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["goal_id"], "g1");
  EXPECT_EQ(reply["accepted_tasks"], 0);
  EXPECT_EQ(reply["goal_status"], "planning");
  EXPECT_EQ(reply["message"].get<std::string>().rfind("error: ", 0), 0u);

  // A plan the Lead's goal takes: stored, running, its task handed over.
  core_->store().with_write([](core::store::RawState& st) {
    st.goals["g1"]["lead_id"] = "lead";
    st.goals["g1"]["participant_ids"] = Json::array({"lead"});
  });
  auto accepted = parse(client_->post(
      "/api/goals/g1/plan",
      "{\"tasks\":[{\"assignee_id\":\" lead \",\"id\":\"t1\",\"title\":\"Integrate\",\"instructions\":\"wire it\"}]}"));
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["accepted_tasks"], 1);
  EXPECT_EQ(accepted["goal_status"], "running");
  EXPECT_EQ(accepted["message"], "plan accepted: 1 unique tasks will be dispatched as dependencies allow.");
  EXPECT_EQ(agent("lead")["_pending_prompts"][0]["key"].get<std::string>().rfind("task:", 0), 0u);

  EXPECT_EQ(parse(client_->post("/api/goals/ghost/retry", ""))["detail"], "no such goal");
  EXPECT_EQ(client_->post("/api/goals/ghost/continue", "").status, 404);
  EXPECT_EQ(parse(client_->post("/api/goals/g-blank/continue", ""))["detail"], "goal has no task plan to continue");
  EXPECT_EQ(parse(client_->post("/api/workspaces/ghost/orchestrate", "{\"goal\":\"x\"}"))["detail"], "no such workspace");
  EXPECT_EQ(parse(client_->post("/api/workspaces/w1/orchestrate", "{}"))["detail"], "goal required");
  EXPECT_EQ(parse(client_->post("/api/workspaces/w1/orchestrate", "{\"goal\":\"x\",\"use_agents\":13}"))["detail"],
            "use_agents must be between 1 and 12");
}

TEST_F(CoreServer, UnrealRoutes) {
  auto prov = client_->post("/api/workspaces/ghost/unreal/provision", "{\"ignored\":1}", {token_});
  EXPECT_EQ(prov.status, 404);
  EXPECT_EQ(prov.body, "{\"detail\":\"no such workspace\"}");
  auto not_ue = client_->post("/api/workspaces/w1/unreal/provision", "", {token_});
  EXPECT_EQ(not_ue.status, 400);
  EXPECT_EQ(parse(not_ue)["detail"], "Use Unreal MCP is only available for Unreal workspaces");

  EXPECT_EQ(client_->request("DELETE", "/api/unreal/plugin", "", {token_}).body,
            "{\"detail\":\"workspace_id is required\"}");
  EXPECT_EQ(anon_->request("DELETE", "/api/unreal/plugin", "").status, 401);
  EXPECT_EQ(client_->request("DELETE", "/api/unreal/plugin", "{\"workspace_id\":5,\"wid\":\"w1\"}", {token_}).body,
            "{\"detail\":\"workspace_id is required\"}");
  auto unknown = client_->request("DELETE", "/api/unreal/plugin", "{\"wid\":\"ghost\"}", {token_});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "{\"detail\":\"no such workspace\"}");

  // Extraction comes before the token check.
  EXPECT_EQ(client_->post("/api/workspaces/%ff/unreal/provision", "").status, 400);

  EXPECT_EQ(parse(client_->post("/api/workspaces/ghost/unreal", "{\"uproject\":\"/x.uproject\"}", {token_}))["detail"],
            "no such workspace");
  EXPECT_EQ(parse(client_->post("/api/workspaces/w1/unreal", "{}", {token_}))["detail"],
            "uproject required for an Unreal workspace");
  const auto uproject = ws1_ / "Game.uproject";
  test_support::write_file(uproject, "{\"EngineAssociation\":\"5.4\"}");
  auto attached = client_->post("/api/workspaces/w1/unreal", Json{{"uproject", uproject.string()}}.dump(), {token_});
  ASSERT_EQ(attached.status, 200) << attached.body;
  auto ws = parse(attached);
  EXPECT_EQ(ws["ue5"], true);
  EXPECT_EQ(ws["ue_engine"], "5.4");
  EXPECT_FALSE(ws["ue_link"].contains("token"));
  auto stored = core_->store().with_read([](const core::store::RawState& st) { return st.workspaces["w1"]; });
  EXPECT_EQ(stored["ue_link"]["token"].get<std::string>().size(), 64u);
}

}  // namespace
