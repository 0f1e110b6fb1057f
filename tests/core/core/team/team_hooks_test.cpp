// The task and media mirror tools and the three hook routes, through real
// HTTP against the core harness: body errors in their order and words, the
// Tasks display fed by the tool and the planner hook, turn events on a
// substitute pane, waiting prompts and declared media.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/team/team_texts.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::http::Reply;
using namespace std::chrono_literals;

const std::string kAnn = "0123456789abcdef0123456789abcdef";
const std::string kBob = "fedcba9876543210fedcba9876543210";
const std::string kStranger = "00000000000000000000000000000000";

class TeamHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    const Json state = {
        {"workspaces", {{"w1", {{"id", "w1"}, {"name", "Team"}, {"path", test_support::sandbox().string()}}}}},
        {"agents",
         {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}, {"mcp_token", kAnn}}},
          {"a2", {{"id", "a2"}, {"workspace_id", "w1"}, {"name", "Bob"}, {"mcp_token", kBob}}}}},
        {"goals", Json::object()},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
    harness_.emplace();
    ASSERT_FALSE((*harness_)["port"].empty());
    client_.emplace(harness_->port());
  }
  void TearDown() override {
    if (harness_) EXPECT_EQ(harness_->send_and_wait("quit"), 0);
  }

  Reply hook(const std::string& path, const std::string& body, const std::string& token = kBob,
             const std::string& type = "application/json") {
    std::vector<std::string> headers;
    if (!type.empty()) headers.push_back("Content-Type: " + type);
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return client_->post(path, body, headers);
  }

  // One JSON-RPC request to the MCP endpoint; the message of its answer.
  Json rpc(const std::string& method, const Json& params, const std::string& token = kBob) {
    const Json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    Reply r = client_->post("/team/mcp", msg.dump(),
                            {"Accept: application/json, text/event-stream", "Authorization: Bearer " + token});
    EXPECT_EQ(r.status, 200) << r.body;
    const auto at = r.body.find("data: ");
    if (at == std::string::npos) return Json();
    return Json::parse(r.body.substr(at + 6, r.body.find('\n', at) - at - 6), nullptr, false);
  }
  // A tool's answer text.
  std::string tool(const std::string& name, const Json& args, const std::string& token = kBob) {
    const Json m = rpc("tools/call", {{"name", name}, {"arguments", args}}, token);
    EXPECT_EQ(m["result"]["isError"], false) << m.dump();
    return m["result"]["content"][0].value("text", "");
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    const Json list = rpc("tools/list", Json::object());
    for (const auto& t : list["result"]["tools"]) names.push_back(t["name"]);
    return names;
  }
  // The agent's view as the harness prints it (null: no entry).
  Json task_view(const std::string& agent) {
    harness_->send("task-view " + agent);
    Json view;
    for (auto line = harness_->next_line(20s); line && *line != "ok task-view " + agent; line = harness_->next_line(20s))
      if (line->rfind("{\"agent\":", 0) == 0) view = Json::parse(*line)["view"];
    return view;
  }
  std::vector<std::string> shown_ids(const std::string& agent) {
    std::vector<std::string> ids;
    const Json v = task_view(agent);
    if (v.is_object() && v["tasks"].is_array())
      for (const auto& t : v["tasks"]) ids.push_back(t["id"]);
    return ids;
  }

  std::optional<test_support::Harness> harness_;
  std::optional<test_support::http::Client> client_;
};

Json tasks_body(std::initializer_list<Json> items) {
  Json list = Json::array();
  for (const auto& i : items) list.push_back(i);
  return Json{{"tasks", list}};
}

TEST_F(TeamHooks, BodyErrorsComeBeforeTheCallerInTheirOwnWords) {
  const std::string planner = tasks_body({{{"title", "x"}, {"status", "pending"}}}).dump();
  struct Case {
    const char* what;
    std::string path, body, token, type;
    long status;
    std::string reply;
  } cases[] = {
      {"text body, no token", "/team/agent-tasks", planner, "", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"no type, empty body", "/team/agent-turn", "", kBob, "", 415,
       "Expected request with `Content-Type: application/json`"},
      {"oversized text", "/team/agent-prompt", std::string(3 << 20, ' '), "", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"oversized JSON", "/team/agent-prompt", std::string(3 << 20, ' '), "", "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"not JSON", "/team/agent-tasks", "{", kStranger, "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"trailing text", "/team/agent-turn", R"({"turn":"started"} x)", "", "application/json", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 20"},
      {"missing status", "/team/agent-tasks", R"({"tasks":[{"title":"x"}]})", kBob, "application/json", 422,
       "Failed to deserialize the JSON body into the target type: tasks[0]: missing field `status` at line 1 "
       "column 23"},
      {"wrong type", "/team/agent-prompt", R"({"sticky":"yes"})", "", "application/json; charset=utf-8", 422,
       "Failed to deserialize the JSON body into the target type: sticky: invalid type: string \"yes\", expected a "
       "boolean at line 1 column 15"},
      {"missing turn", "/team/agent-turn", "{}", kStranger, "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `turn` at line 1 column 2"},
      {"+json type, unknown token", "/team/agent-tasks", planner, kStranger, "application/vnd.hook+json", 401,
       "unknown caller"},
      {"unknown token", "/team/agent-prompt", "{}", kStranger, "application/json", 401, "unknown caller"},
      {"unknown token, turn", "/team/agent-turn", R"({"turn":"started"})", kStranger, "application/json", 401,
       "unknown caller"},
      {"no token", "/team/agent-turn", R"({"turn":"started"})", "", "application/json", 401, "unknown caller"},
  };
  for (const auto& c : cases) {
    Reply r = hook(c.path, c.body, c.token, c.type);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.reply) << c.what;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
  }
  // Other routes keep the guard's own refusal.
  Reply other = client_->post("/team/mcp", "x", {"Content-Type: text/plain", "Authorization: Bearer " + kBob});
  EXPECT_EQ(other.status, 415);
  EXPECT_EQ(other.body, R"j({"detail":"request body must be JSON (Content-Type: application/json)"})j");
  EXPECT_EQ(client_->get("/team/agent-turn", {"Authorization: Bearer " + kBob}).status, 405);
}

TEST_F(TeamHooks, TasksDisplayThroughTheMirrorToolAndThePlannerHook) {
  const std::string planner = tasks_body({{{"id", "p1"}, {"title", "Plan"}, {"status", "in_progress"}},
                                          {{"title", "Build"}, {"status", "todo"}}})
                                  .dump();
  // Off: the hook says so and the tool is not offered.
  EXPECT_EQ(hook("/team/agent-tasks", planner).body, "task display disabled");
  auto names = listed();
  EXPECT_EQ(names.size(), 24u);
  EXPECT_EQ(std::find(names.begin(), names.end(), "set_agent_tasks"), names.end());
  const Json gone = rpc("tools/call", {{"name", "set_agent_tasks"}, {"arguments", tasks_body({})}});
  EXPECT_EQ(gone["error"]["code"], -32602);
  EXPECT_EQ(gone["error"]["message"], "tool not found");

  harness_->command("tasks-display on");
  names = listed();
  EXPECT_EQ(names.size(), 25u);
  EXPECT_NE(std::find(names.begin(), names.end(), "set_agent_tasks"), names.end());
  const std::string instructions = rpc("initialize", {{"protocolVersion", "2025-03-26"}})["result"]["instructions"];
  EXPECT_EQ(instructions.rfind("Wendrix's Tasks display is enabled.", 0), 0u);
  EXPECT_EQ(instructions, core::team::texts::TASKS_DISPLAY + "\n\n" + core::team::texts::QUESTIONS);

  // No pane session registered yet.
  EXPECT_EQ(tool("set_agent_tasks", tasks_body({{{"title", "x"}, {"status", "pending"}}})),
            "error: no active tracked pane session");
  Reply r = hook("/team/agent-tasks", planner);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "no active tracked pane session");

  harness_->command("task-session a2 gen1 claude-code Terminal");
  EXPECT_EQ(tool("set_agent_tasks", tasks_body({{{"title", "Read"}, {"status", "pending"}},
                                                {{"id", "  "}, {"title", "Write"}, {"status", "In Progress"}},
                                                {{"id", nullptr}, {"title", "Ship"}, {"status", "waiting"}}})),
            "task display updated (3 items)");
  Json view = task_view("a2");
  EXPECT_EQ(view["engine"], "claude-code");
  EXPECT_EQ(view["surface"], "Terminal");
  EXPECT_EQ(view["source"], "Agent-reported mirror");
  EXPECT_EQ(view["tasks"], Json::parse(R"([{"id":"reported-task-1","title":"Read","status":"Pending"},
                                           {"id":"reported-task-2","title":"Write","status":"In progress"},
                                           {"id":"reported-task-3","title":"Ship","status":"Unspecified"}])"));
  EXPECT_TRUE(shown_ids("a1").empty()) << "only the caller's display changes";

  Json seventy = Json::array();
  for (int i = 0; i < 70; ++i) seventy.push_back({{"title", "t" + std::to_string(i)}, {"status", "pending"}});
  EXPECT_EQ(tool("set_agent_tasks", {{"tasks", seventy}}), "task display updated (70 items)");
  EXPECT_EQ(shown_ids("a2").size(), 64u);

  EXPECT_EQ(tool("set_agent_tasks", tasks_body({})), "task display cleared");
  EXPECT_TRUE(task_view("a2")["tasks"].is_null());

  // The planner's list outranks the mirror.
  r = hook("/team/agent-tasks", planner);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(shown_ids("a2"), (std::vector<std::string>{"p1", "planner-task-2"}));
  EXPECT_EQ(task_view("a2")["source"], "Native planner");
  EXPECT_EQ(tool("set_agent_tasks", tasks_body({{{"title", "mine"}, {"status", "done"}}})),
            "exact provider task events are active; cooperative mirror ignored");
  EXPECT_EQ(tool("set_agent_tasks", tasks_body({})),
            "exact provider task events are active; cooperative mirror ignored");
  EXPECT_EQ(shown_ids("a2"), (std::vector<std::string>{"p1", "planner-task-2"}));

  // Switching off and on forgets the session until the pane registers again.
  harness_->command("tasks-display off");
  harness_->command("tasks-display on");
  EXPECT_EQ(hook("/team/agent-tasks", planner).status, 409);
  harness_->command("task-session a2 gen2 codex Native adapter");
  EXPECT_EQ(task_view("a2")["surface"], "Native adapter");
  EXPECT_EQ(hook("/team/agent-tasks", planner).body, "ok");
}

TEST_F(TeamHooks, TurnEventsAndWaitingPrompts) {
  auto turn = [&](const std::string& word) { return hook("/team/agent-turn", Json{{"turn", word}}.dump()); };
  auto bobs_activity = [&] {
    const Json m = rpc("tools/call", {{"name", "list_teammates"}, {"arguments", Json::object()}}, kAnn);
    for (const auto& row : m["result"]["structuredContent"]["result"])
      if (row["name"] == "Bob") return row["activity"].get<std::string>();
    return std::string("missing");
  };
  // Without a live pane the word is not even looked at.
  Reply r = turn("Started");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "no pane");

  harness_->command("pane a2");
  r = turn("Started");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "unknown turn event");
  EXPECT_EQ(bobs_activity(), "waiting");
  const std::pair<const char*, const char*> steps[] = {
      {"started", "working"}, {"finished", "finished"}, {"tool_started", "working"}, {"tool_finished", "working"}};
  for (const auto& [word, activity] : steps) {
    r = turn(word);
    EXPECT_EQ(r.status, 200) << word;
    EXPECT_EQ(r.body, "ok") << word;
    EXPECT_EQ(bobs_activity(), activity) << word;
  }
  harness_->command("dead a2");
  EXPECT_EQ(turn("started").body, "no pane");

  const std::pair<Json, const char*> prompts[] = {
      {Json::object(), "cleared"},
      {{{"prompt", "Allow edit?"}, {"sticky", true}}, "ok"},
      {{{"prompt", "later"}, {"extra", 1}}, "ok"},
      {{{"prompt", nullptr}}, "cleared"},
      {{{"prompt", " \n\t\u0007 "}}, "cleared"},
  };
  for (const auto& [body, reply] : prompts) {
    r = hook("/team/agent-prompt", body.dump());
    EXPECT_EQ(r.status, 200) << body.dump();
    EXPECT_EQ(r.body, reply) << body.dump();
  }
}

TEST_F(TeamHooks, DeclaredMediaThroughTheTool) {
  const fs::path dir = test_support::sandbox() / "renders";
  test_support::write_file(dir / "a.png", "png");
  test_support::write_file(dir / "b.MP4", "mp4");
  test_support::write_file(dir / "notes.md", "text");
  const Json mixed = {{"files", {(dir / "a.png").string(), (dir / "b.MP4").string(), (dir / "notes.md").string()}}};

  // Offered only with the declaration on; tracking is checked first.
  auto names = listed();
  EXPECT_EQ(std::find(names.begin(), names.end(), "set_agent_media"), names.end());
  harness_->command("media-declared on");
  EXPECT_EQ(tool("set_agent_media", mixed), "media tracking is disabled in Wendrix Settings");
  harness_->command("media-tracking on");
  harness_->command("media-declared off");
  EXPECT_EQ(rpc("tools/call", {{"name", "set_agent_media"}, {"arguments", mixed}})["error"]["message"],
            "tool not found");
  harness_->command("media-declared on");

  EXPECT_EQ(tool("set_agent_media", mixed), "media list updated (2 of 3 kept; the rest are not images or videos)");
  EXPECT_EQ(tool("set_agent_media", {{"files", {(dir / "a.png").string()}}}), "media list updated (1 files)");
  EXPECT_EQ(tool("set_agent_media", {{"files", {(dir / "notes.md").string()}}}), "media list cleared");
  EXPECT_EQ(tool("set_agent_media", {{"files", Json::array()}}), "media list cleared");
  Json many = Json::array();
  for (int i = 0; i < 250; ++i) many.push_back((dir / ("f" + std::to_string(i) + ".webp")).string());
  EXPECT_EQ(tool("set_agent_media", {{"files", many}}),
            "media list updated (200 of 250 kept; the rest are not images or videos)");
  // Arguments that do not fit are the server's refusal, not the tool's.
  const Json bad = rpc("tools/call", {{"name", "set_agent_media"}, {"arguments", {{"files", "a.png"}}}});
  EXPECT_EQ(bad["error"]["code"], -32602);
}

}  // namespace
