// The team MCP endpoint through real HTTP on 127.0.0.1: caller resolution,
// the stateless streamable transport, the catalogue with its gates and
// texts, and the roster tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "agent_tasks.hpp"
#include "android.hpp"
#include "attention.hpp"
#include "backend/keys.hpp"
#include "core/team/ask.hpp"
#include "core/team/feed.hpp"
#include "core/team/preamble.hpp"
#include "core/http/router.hpp"
#include "core/team/team.hpp"
#include "core/team/team_texts.hpp"
#include "media_tracker.hpp"
#include "plugins.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"
#include "util/utf8.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Client;
using test_support::http::Reply;
namespace team = core::team;

const std::string kAccept = "Accept: application/json, text/event-stream";

// The one JSON-RPC message of a streamed answer.
Json sse_message(const Reply& r) {
  const auto at = r.body.find("data: ");
  if (at == std::string::npos) return Json();
  const auto end = r.body.find('\n', at);
  return Json::parse(r.body.substr(at + 6, end - at - 6), nullptr, false);
}

Json rpc(const std::string& method, const Json& params = Json::object(), int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

Json call(const std::string& tool, const Json& args = Json::object()) {
  return rpc("tools/call", Json{{"name", tool}, {"arguments", args}});
}

// Every switch a gate reads, back to off.
void gates_off() {
  agent_tasks::ENABLED = false;
  media_tracker::DECLARED_ROUTE = false;
  android::SDK_FOUND = false;
  for (auto* f : {&plugins::FAL_ENABLED, &plugins::TOPAZ_ENABLED, &plugins::HI3D_ENABLED,
                  &plugins::HUGGINGFACE_ENABLED, &plugins::CARGO_ENABLED, &plugins::STRUDEL_ENABLED,
                  &plugins::BLENDER_ENABLED, &plugins::WATCH_ENABLED, &plugins::COMFY_PROBE_REACHED,
                  &plugins::ADOBE_APP_DETECTED, &plugins::COMFY_MCP_INSTALLED, &plugins::hi3d::CREDENTIALS_SAVED})
    f->store(false);
  plugins::topaz::AUTH_MODE = 0;
  plugins::hi3d::AUTH_MODE = 0;
}

const std::vector<std::string> kUngated = {
    "append_board", "ask_user", "assign_task", "broadcast", "check_messages", "claim_task",
    "complete_task", "create_goal", "create_team", "fail_task", "heartbeat", "list_tasks",
    "list_teammates", "message_conductor", "read_board", "restart_agents", "send_message", "set_todo",
    "start_unreal_editor", "stop_unreal_editor", "submit_plan", "unreal_editor_status", "urgent_message", "whoami"};

class TeamMcp : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    gates_off();
    Json state = {
        {"workspaces",
         {{"w1", {{"id", "w1"}, {"name", "Team"}, {"path", (test_support::sandbox() / "ws").string()}}},
          {"w2", {{"id", "w2"}, {"name", "Other"}}},
          {"wu", {{"id", "wu"}, {"name", "Game"}, {"ue5", "5.4"}, {"mcp", {{"flavor", "native"}}}}}}},
        {"agents",
         {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}, {"model", "opus"}, {"role", "builder"}}},
          {"b1", {{"id", "b1"}, {"workspace_id", "w1"}, {"name", "Bob"}, {"status", "busy"}, {"tier", "smart"}}},
          {"k1", {{"workspace_id", "w1"}, {"name", "Keyless"}}},
          {"x1", {{"id", "x1"}, {"workspace_id", "w2"}, {"name", "Xena"}}},
          {"s1", {{"id", "s1"}, {"workspace_id", "w2"}, {"name", "Solo"}}},
          {"ann2", {{"id", "ann2"}, {"workspace_id", "w2"}, {"name", "Xena"}}},
          {"u1", {{"id", "u1"}, {"workspace_id", "wu"}, {"name", "Una"}}}}},
        {"goals", Json::object()},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
    for (const char* id : {"a1", "b1", "x1", "s1", "u1"}) tokens_[id] = *core_->store().token_for(id);
    core_->store().with_write([](core::store::RawState& s) {
      s.agents["b1"]["status"] = "busy";
      s.agents["a1"]["status"] = "";
    });
  }
  void TearDown() override {
    gates_off();
    test_support::CoreFixture::TearDown();
  }

  Reply post(const Json& body, const std::string& agent = "a1", std::vector<std::string> headers = {kAccept}) {
    if (!agent.empty()) headers.push_back("Authorization: Bearer " + tokens_[agent]);
    return anon_->post("/team/mcp", body.dump(), headers);
  }
  Json result(const Json& body, const std::string& agent = "a1") {
    Reply r = post(body, agent);
    EXPECT_EQ(r.status, 200) << r.body;
    return sse_message(r);
  }
  std::string text(const std::string& tool, const Json& args = Json::object(), const std::string& agent = "a1") {
    Json m = result(call(tool, args), agent);
    EXPECT_EQ(m["result"]["isError"], false) << m.dump();
    return m["result"]["content"][0].value("text", "");
  }
  std::vector<std::string> listed(const std::string& agent = "a1") {
    std::vector<std::string> names;
    const Json list = result(rpc("tools/list"), agent);
    for (const auto& t : list["result"]["tools"]) names.push_back(t["name"]);
    return names;
  }
  std::string instructions() {
    return result(rpc("initialize", {{"protocolVersion", "2025-03-26"}}))["result"]["instructions"];
  }

  std::map<std::string, std::string> tokens_;
};

// ------------------------------------------------------------ caller layer

TEST(TeamCaller, TokenExtractionTable) {
  struct Case {
    const char* auth;  // nullptr: no header
    const char* query;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bearer   tok123  ", "", "tok123"},
      {"BEARER tok123", "", "tok123"},
      // The query string never carries the token.
      {"Bearer", "agent=fromquery", std::nullopt},
      {"Bearer    ", "agent=fromquery", std::nullopt},
      {"Basic dXNlcjpwYXNz", "agent=fromquery", std::nullopt},
      {"Bearer head", "agent=fromquery", "head"},
      {nullptr, "agent=&agent=second", std::nullopt},
      {nullptr, "x=1&agent=a%2Bb+c", std::nullopt},
      {nullptr, "", std::nullopt},
      {"Bearer t\x01x", "", std::nullopt},
  };
  for (const auto& c : cases) {
    core::router::Request req;
    if (c.auth) req.headers.emplace_back("authorization", c.auth);
    req.query = c.query;
    EXPECT_EQ(team::extract_token(req), c.want) << (c.auth ? c.auth : "-") << " | " << c.query;
  }
}

TEST(TeamCaller, HelpersTable) {
  using T = team::Teammate;
  std::vector<T> roster(4);
  roster[0].id = "m1", roster[0].name = "Grace Hopper";
  roster[1].id = "m2", roster[1].name = "Ada";
  roster[2].id = "m3", roster[2].name = "ÉMILE";
  roster[3].id = "m4", roster[3].name = "Adam";
  auto found = [&](std::string_view q) -> std::string {
    const T* t = team::resolve_mate(roster, q);
    return t ? t->id : "";
  };
  EXPECT_EQ(found("  ADA "), "m2");
  EXPECT_EQ(found("hopper"), "m1");
  EXPECT_EQ(found("émile"), "m3");  // full Unicode lower-casing
  EXPECT_EQ(found("m4"), "m4");
  EXPECT_EQ(found("   "), "");
  EXPECT_EQ(found("nobody"), "");
  // An exact match later in the roster beats a substring match earlier.
  std::vector<T> two(2);
  two[0].id = "long", two[0].name = "Sam Longname";
  two[1].id = "exact", two[1].name = "Sam";
  EXPECT_EQ(team::resolve_mate(two, "sam")->id, "exact");

  for (int i = 0; i < 20; ++i) {
    const std::string h = team::gen_hex8();
    ASSERT_EQ(h.size(), 8u);
    for (char c : h) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << h;
  }
  EXPECT_EQ(team::empty_opt(std::string("   ")), std::nullopt);
  EXPECT_EQ(team::empty_opt(std::string("  x y ")), "x y");
  EXPECT_EQ(team::empty_opt(std::nullopt), std::nullopt);
}

TEST(TeamCaller, FlattenUntrustedTable) {
  struct Case {
    std::string in;
    std::size_t max;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {" two\n words ", 48, "two words"},
      {std::string(60, 'x'), 48, std::string(48, 'x') + "\u2026"},
      {"a\tb\x07" "c", 48, "a bc"},
      {"\n\t  ", 48, std::nullopt},
      {"", 48, std::nullopt},
      {"ab  cd", 3, "ab \u2026"},
      {"\u00a0lead\u2028line", 48, "lead line"},
  };
  for (const auto& c : cases) EXPECT_EQ(attention::flatten_untrusted(c.in, c.max), c.want) << c.in;
}

// ------------------------------------------------------------ transport

TEST_F(TeamMcp, InitializeIsAStatelessEventStream) {
  Reply r = post(rpc("initialize", {{"protocolVersion", "2025-03-26"},
                                    {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/event-stream");
  EXPECT_EQ(r.header("mcp-session-id"), "");
  EXPECT_EQ(r.body.rfind("event: message\ndata: ", 0), 0u) << r.body;
  Json m = sse_message(r);
  EXPECT_EQ(m["id"], 1);
  EXPECT_EQ(m["result"]["serverInfo"], (Json{{"name", "wendrix"}, {"version", "0.2.0"}}));
  EXPECT_EQ(m["result"]["capabilities"], (Json{{"tools", Json::object()}}));
  EXPECT_EQ(m["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(m["result"]["instructions"], core::team::texts::QUESTIONS);
  EXPECT_EQ(core::team::texts::QUESTIONS.rfind("QUESTIONS: in a CLI terminal, use your CLI's NATIVE QUESTION TOOL", 0),
            0u);
  // A revision we do not speak gets our newest.
  EXPECT_EQ(result(rpc("initialize", {{"protocolVersion", "1999-01-01"}}))["result"]["protocolVersion"], "2025-11-25");
}

TEST_F(TeamMcp, EveryRequestNeedsAResolvedToken) {
  const auto before = team::TEAM_MCP_REQUESTS.load();
  for (const char* method : {"initialize", "tools/list"}) {
    Reply none = anon_->post("/team/mcp", rpc(method).dump(), {kAccept});
    EXPECT_EQ(none.status, 401) << method;
    Json err = Json::parse(none.body, nullptr, false);
    EXPECT_EQ(err["jsonrpc"], "2.0");
    EXPECT_TRUE(err["error"]["code"].is_number());
    Reply wrong = anon_->post("/team/mcp", rpc(method).dump(), {kAccept, "Authorization: Bearer nottoken"});
    EXPECT_EQ(wrong.status, 401);
  }
  EXPECT_EQ(team::TEAM_MCP_REQUESTS.load() - before, 4u);
  // An unknown token acts for nobody: the heartbeat is not stored.
  EXPECT_EQ(anon_->post("/team/mcp", call("heartbeat", {{"phase", "x"}}).dump(), {kAccept, "Authorization: Bearer zz"})
                .status,
            401);
  EXPECT_FALSE(agent("a1").contains("heartbeat_at"));

  // The token as a query piece acts for nobody: only the header carries it.
  EXPECT_EQ(anon_->post("/team/mcp?agent=" + tokens_["a1"], call("whoami").dump(), {kAccept}).status, 401);
}

TEST_F(TeamMcp, TransportRefusals) {
  const std::string bearer = "Authorization: Bearer " + tokens_["a1"];
  // Loopback safety first.
  Reply host = anon_->post("/team/mcp", rpc("tools/list").dump(), {kAccept, bearer, "Host: evil.example:80"});
  EXPECT_EQ(host.status, 403);
  Reply origin = anon_->post("/team/mcp", rpc("tools/list").dump(), {kAccept, bearer, "Origin: http://evil.example"});
  EXPECT_EQ(origin.status, 403);
  // POST only.
  for (const char* m : {"GET", "DELETE"}) {
    Reply r = anon_->request(m, "/team/mcp", "", {kAccept, bearer});
    EXPECT_EQ(r.status, 405) << m;
    EXPECT_EQ(r.header("allow"), "POST") << m;
  }
  // Both media types must be accepted.
  Reply json_only = post(call("heartbeat"), "a1", {"Accept: application/json"});
  EXPECT_EQ(json_only.status, 406);
  EXPECT_FALSE(agent("a1").contains("heartbeat_at"));
  EXPECT_EQ(post(call("whoami"), "a1", {"Accept: text/event-stream"}).status, 406);
  // Notifications and responses: 202 with no body.
  Reply note = post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  EXPECT_EQ(post(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", Json::object()}}).status, 202);
  // Broken bodies.
  EXPECT_EQ(anon_->post("/team/mcp", "{nope", {kAccept, bearer}).status, 400);
  EXPECT_EQ(post(Json{{"id", 1}, {"method", "ping"}}).status, 400);
  EXPECT_EQ(post(rpc("ping"), "a1", {kAccept, "MCP-Protocol-Version: 1999-01-01"}).status, 400);
  // The core's body limit holds here too.
  EXPECT_EQ(anon_->post("/team/mcp", std::string(3 * 1024 * 1024, ' '), {kAccept, bearer}).status, 413);
  // Unknown methods are JSON-RPC errors inside the stream.
  EXPECT_EQ(result(rpc("resources/list"))["error"]["code"], -32601);
  EXPECT_EQ(result(rpc("ping"))["result"], Json::object());
}

// ------------------------------------------------------------ catalogue

TEST_F(TeamMcp, UngatedListAndDispatchErrors) {
  Json list = result(rpc("tools/list"))["result"];
  std::vector<std::string> names;
  for (const auto& t : list["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, kUngated);
  EXPECT_FALSE(list.contains("nextCursor"));
  for (const auto& t : list["tools"]) {
    if (t["name"] == "whoami") {
      EXPECT_EQ(t["description"], "Return your own agent name and id (debug).");
      EXPECT_EQ(t["inputSchema"], (Json{{"type", "object"}, {"properties", Json::object()}}));
    }
    if (t["name"] == "heartbeat") {
      const Json& s = t["inputSchema"];
      EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
      EXPECT_EQ(s["description"], "Arguments for [`WendrixMcp::heartbeat`] \u2014 `heartbeat(phase?)`.");
      EXPECT_EQ(s["properties"]["phase"]["description"],
                "What you are doing right now: investigating, implementing, reviewing, or\nwaiting. Omit it to report "
                "liveness alone.");
      EXPECT_TRUE(s["properties"]["phase"]["default"].is_null());
      EXPECT_FALSE(s.contains("required"));
    }
    if (t["name"] == "create_team") {
      EXPECT_EQ(t["inputSchema"]["properties"]["specs"]["items"]["$ref"], "#/$defs/AgentSpec");
      EXPECT_TRUE(t["inputSchema"]["$defs"]["AgentSpec"]["properties"].contains("is_lead"));
      EXPECT_EQ(t["inputSchema"]["$defs"]["AgentSpec"]["description"].get<std::string>().rfind(
                    "One agent to create. Every field is optional: `role` drives the engine/model\n", 0),
                0u);
    }
    if (t["name"] == "set_todo") {
      const Json& item = t["inputSchema"]["$defs"]["TodoItem"];
      EXPECT_EQ(item["properties"]["done"]["default"], false);
      EXPECT_EQ(item["description"].get<std::string>().rfind(
                    "One curated todo item: a Lead-authored free-text `title` + a Lead-set `done` flag.\n", 0),
                0u);
    }
  }

  EXPECT_EQ(text("whoami"), "Ann (a1)");
  Json gated = result(call("fal_generate"));
  EXPECT_EQ(gated["error"], (Json{{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(result(call("no_such_tool"))["error"]["message"], "tool not found");
  Json wrong = result(call("heartbeat", {{"phase", 5}}));
  EXPECT_EQ(wrong["error"]["code"], -32602);
  EXPECT_EQ(wrong["error"]["message"].get<std::string>().rfind("failed to deserialize parameters: ", 0), 0u);
  EXPECT_EQ(result(call("claim_task", Json::object()))["error"]["message"],
            "failed to deserialize parameters: missing field `task_id`");
  EXPECT_EQ(result(call("heartbeat", Json::array()))["error"]["code"], -32602);
  // A refusal is a successful result too.
  EXPECT_EQ(text("set_todo", {{"items", Json::array()}}), "error: only the workspace Lead can set the todo list.");
  EXPECT_EQ(text("unreal_editor_status"), R"({"ok":false,"error":"this is not an Unreal workspace"})");
  // A tool whose body belongs to a later build answers honestly.
  EXPECT_EQ(text("start_unreal_editor", Json::object(), "u1"),
            R"({"ok":false,"error":"start_unreal_editor is not available in this build"})");
}

TEST_F(TeamMcp, GatesFollowTheSwitchesPerRequest) {
  EXPECT_EQ(instructions(), core::team::texts::QUESTIONS);

  // Topaz on in API-key mode without a key: nothing.
  plugins::TOPAZ_ENABLED = true;
  EXPECT_EQ(listed(), kUngated);
  EXPECT_EQ(instructions(), core::team::texts::QUESTIONS);
  // Web subscription: all seven and the web text.
  plugins::topaz::AUTH_MODE = 1;
  auto names = listed();
  EXPECT_EQ(names.size(), kUngated.size() + 7);
  for (const char* t : {"topaz_list_models", "topaz_model_info", "topaz_credits", "topaz_estimate", "topaz_enhance",
                        "topaz_video_enhance", "topaz_job_status"})
    EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(instructions(), core::team::texts::TOPAZ_WEB + "\n\n" + core::team::texts::QUESTIONS);
  // API-key mode with a saved key: the API text.
  plugins::topaz::AUTH_MODE = 0;
  ASSERT_TRUE(backend::keys::save_entry("plugin-topaz", "k-topaz"));
  EXPECT_EQ(listed().size(), kUngated.size() + 7);
  EXPECT_EQ(instructions(), core::team::texts::TOPAZ_API + "\n\n" + core::team::texts::QUESTIONS);
  plugins::TOPAZ_ENABLED = false;

  // The Tasks display alone: its section, a blank line, the questions.
  agent_tasks::ENABLED = true;
  EXPECT_EQ(instructions(), core::team::texts::TASKS_DISPLAY + "\n\n" + core::team::texts::QUESTIONS);
  EXPECT_EQ(listed().size(), kUngated.size() + 1);
  agent_tasks::ENABLED = false;

  // fal needs its key; Hugging Face adds its text to the second list.
  plugins::FAL_ENABLED = true;
  EXPECT_EQ(result(call("fal_generate"))["error"]["message"], "tool not found");
  ASSERT_TRUE(backend::keys::save_entry("plugin-fal", "k-fal"));
  EXPECT_EQ(text("fal_generate"), "error: fal_generate is not available in this build");
  plugins::HUGGINGFACE_ENABLED = true;
  ASSERT_TRUE(backend::keys::save_entry("plugin-huggingface", "k-hf"));
  EXPECT_EQ(instructions(), core::team::texts::FAL + "\n\n" + core::team::texts::QUESTIONS + "\n\n" +
                                core::team::texts::HUGGINGFACE);
  // Cargo's section follows the switch; runtimes need their ready state.
  plugins::CARGO_ENABLED = true;
  plugins::STRUDEL_ENABLED = true;
  EXPECT_EQ(instructions().find(core::team::texts::STRUDEL), std::string::npos);
  plugins::strudel_runtime::STATE = plugins::RuntimeState::Ready;
  const std::string all = instructions();
  plugins::strudel_runtime::STATE = plugins::RuntimeState::NotInstalled;
  EXPECT_EQ(all, core::team::texts::FAL + "\n\n" + core::team::texts::CARGO + "\n\n" + core::team::texts::QUESTIONS +
                     "\n\n" + core::team::texts::STRUDEL + "\n\n" + core::team::texts::HUGGINGFACE);
  EXPECT_EQ(listed().size(), kUngated.size() + 3 + 5 + 10);
}

TEST_F(TeamMcp, ServerRefusesACallerlessCallOfAToolThatDoesNotReadItsCaller) {
  team::Gates open;
  open.comfy = true;
  team::WendrixMcp server(core_->store(), open);
  core::router::Request nobody;
  const team::ToolEntry* tool = server.get_tool("comfy_status");
  ASSERT_NE(tool, nullptr);
  auto r = tool->run(server, nobody, Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, team::text_result("error: unknown caller"));
  EXPECT_EQ((*r)["isError"], false);
  // Tools that read their caller answer for nobody as their own rules say.
  EXPECT_EQ(*server.get_tool("whoami")->run(server, nobody, Json()), team::text_result("unknown caller"));
  EXPECT_EQ(*server.get_tool("heartbeat")->run(server, nobody, Json()), team::text_result("error: unknown caller"));
  EXPECT_EQ(*server.get_tool("list_teammates")->run(server, nobody, Json()), team::list_result(Json::array()));
  EXPECT_EQ(team::WendrixMcp::tool_router().size(), team::CATALOGUE_SIZE);
}

TEST(TeamTexts, MatchTheFixture) {
  const Json fx = Json::parse(test_support::read_file(test_support::source_dir() / "tests/fixtures/team_texts.json"));
  std::vector<std::string> order;
  for (const auto& e : team::WendrixMcp::tool_router()) order.emplace_back(e.name);
  EXPECT_EQ(Json(order), fx["order"]);
  for (const auto& [name, want] : fx["descriptions"].items())
    EXPECT_EQ(std::string(team::texts::description(name)), want.get<std::string>()) << name;
  for (const auto& e : team::WendrixMcp::tool_router()) EXPECT_FALSE(e.description.empty()) << e.name;
  const std::map<std::string, const std::string*> sections = {
      {"FAL", &team::texts::FAL},         {"TOPAZ_API", &team::texts::TOPAZ_API},
      {"TOPAZ_WEB", &team::texts::TOPAZ_WEB}, {"HI3D_API", &team::texts::HI3D_API},
      {"HI3D_WEB", &team::texts::HI3D_WEB}, {"COMFY", &team::texts::COMFY},
      {"ADOBE", &team::texts::ADOBE},     {"CARGO", &team::texts::CARGO},
      {"COMFY_MCP", &team::texts::COMFY_MCP}, {"STRUDEL", &team::texts::STRUDEL},
      {"HUGGINGFACE", &team::texts::HUGGINGFACE}, {"BLENDER", &team::texts::BLENDER},
      {"WATCH", &team::texts::WATCH},     {"TASKS_DISPLAY", &team::texts::TASKS_DISPLAY},
      {"DECLARED_MEDIA", &team::texts::DECLARED_MEDIA}, {"QUESTIONS", &team::texts::QUESTIONS}};
  for (const auto& [name, pieces] : fx["sections"].items()) {
    const std::string& got = *sections.at(name);
    std::size_t at = 0;
    for (const auto& p : pieces) {
      const auto found = got.find(p.get<std::string>(), at);
      ASSERT_NE(found, std::string::npos) << name << ": " << p;
      at = found + p.get<std::string>().size();
    }
  }
  for (const auto& name : fx["whole"]) {
    std::string joined;
    for (const auto& p : fx["sections"][name.get<std::string>()]) joined += (joined.empty() ? "" : " ") + p.get<std::string>();
    EXPECT_EQ(*sections.at(name), joined) << name;
  }
}

// ------------------------------------------------------------ roster

TEST_F(TeamMcp, HeartbeatAndRoster) {
  EXPECT_EQ(text("heartbeat", {{"phase", " two\n words "}}), "noted: two words");
  Json ann = agent("a1");
  EXPECT_EQ(ann["phase"], "two words");
  ASSERT_TRUE(ann["heartbeat_at"].is_number_float());
  EXPECT_EQ(text("heartbeat", {{"phase", std::string(60, 'p')}}), "noted: " + std::string(48, 'p') + "\u2026");
  EXPECT_EQ(agent("a1")["phase"], std::string(48, 'p') + "\u2026");
  EXPECT_EQ(text("heartbeat", {{"phase", nullptr}}), "noted.");
  EXPECT_EQ(text("heartbeat"), "noted.");
  ann = agent("a1");
  EXPECT_EQ(ann["phase"], "");

  Json m = result(call("list_teammates"), "b1");
  const std::string txt = m["result"]["content"][0]["text"];
  const Json rows = Json::parse(txt);
  EXPECT_EQ(txt, rows.dump());  // compact
  EXPECT_EQ(m["result"]["structuredContent"], (Json{{"result", rows}}));
  ASSERT_EQ(rows.size(), 2u);  // Ann and the record without "id"; never Bob himself
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "model", "role", "specialty", "tier", "status", "activity",
                                            "task", "last_contact_at", "last_output_at"}));
  EXPECT_EQ(rows[0]["id"], "a1");
  EXPECT_EQ(rows[0]["last_contact_at"], ann["heartbeat_at"]);
  EXPECT_EQ(rows[0]["tier"], "standard");
  EXPECT_EQ(rows[0]["status"], "idle");  // none stored, no pane
  EXPECT_EQ(rows[0]["activity"], "offline");
  EXPECT_TRUE(rows[0]["last_output_at"].is_null());
  EXPECT_EQ(rows[1]["id"], "k1");
  EXPECT_TRUE(rows[1]["last_contact_at"].is_null());
  // Ann sees Bob's stored status as stored, although he has no pane.
  Json fromAnn = Json::parse(text("list_teammates"));
  EXPECT_EQ(fromAnn[0]["id"], "b1");
  EXPECT_EQ(fromAnn[0]["status"], "busy");
  EXPECT_EQ(fromAnn[0]["tier"], "smart");

  // Another workspace: an agent with the caller's name is listed, the caller
  // is not; alone in a workspace gives [].
  Json xena = Json::parse(text("list_teammates", Json::object(), "x1"));
  std::vector<std::string> ids;
  for (const auto& r : xena) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "ann2"}));
  Json solo = result(call("list_teammates"), "u1");
  EXPECT_EQ(solo["result"]["content"][0]["text"], "[]");
  EXPECT_EQ(solo["result"]["structuredContent"], (Json{{"result", Json::array()}}));
}

// Without a stored status the pane decides: running while live, else idle.
TEST_F(TeamMcp, StatusFallsBackToThePane) {
  auto handle = agent_pty::register_structured_pane("a1", std::make_shared<agent_pty::PromptChannel>());
  Json rows = Json::parse(text("list_teammates", Json::object(), "b1"));
  EXPECT_EQ(rows[0]["status"], "running");
  EXPECT_EQ(rows[0]["activity"], "waiting");
  handle.set_alive(false);
  rows = Json::parse(text("list_teammates", Json::object(), "b1"));
  EXPECT_EQ(rows[0]["status"], "idle");
  EXPECT_EQ(rows[0]["activity"], "offline");
  agent_pty::unregister_pane("a1", handle.created_at());
}

TEST_F(TeamMcp, LastContactTakesTheLatestSignOfLife) {
  auto& store = core_->store();
  store.with_write([](core::store::RawState& s) {
    s.agents["b1"]["heartbeat_at"] = 100.0;
    s.agents["a1"]["is_lead"] = 1;
    s.agents["a1"]["_inbox"] = Json::array({Json{{"from", "k1"}, {"ts", 120}}, Json{{"from", "b1"}, {"ts", "x"}}});
    s.goals["g1"] = Json{{"workspace_id", "w1"},
                         {"tasks", Json::array({Json{{"assignee_id", "k1"}, {"claimed_at", 130.5}}})}};
  });
  store.push_feed(Json{{"kind", "board"}, {"ts", 250}, {"from", "Bob"}, {"workspace_id", "w1"}});
  // A board note by somebody else with Bob's display name does not count.
  store.push_feed(Json{{"kind", "board"}, {"ts", 900}, {"from", "Bob"}, {"from_id", "zz"}, {"workspace_id", "w1"}});
  store.push_feed(Json{{"kind", "message"}, {"ts", 950}, {"from", "Bob"}, {"workspace_id", "w1"}});
  EXPECT_EQ(team::last_contact_at(store, "b1", "Bob", "w1"), 250.0);
  EXPECT_EQ(team::last_contact_at(store, "k1", "Keyless", "w1"), 130.5);
  EXPECT_EQ(team::last_contact_at(store, "s1", "Solo", "w2"), std::nullopt);
}

TEST_F(TeamMcp, CallerHelpers) {
  auto& store = core_->store();
  EXPECT_TRUE(team::is_unreal_workspace(store, "wu"));
  EXPECT_FALSE(team::is_unreal_workspace(store, "w1"));
  EXPECT_FALSE(team::is_unreal_workspace(store, "nope"));
  store.with_write([](core::store::RawState& s) {
    s.workspaces["e1"] = Json{{"ue5", ""}};
    s.workspaces["e2"] = Json{{"ue5", 0}};
    s.agents["y1"] = Json{{"id", "y1"}, {"name", "Y"}};
  });
  EXPECT_FALSE(team::is_unreal_workspace(store, "e1"));
  EXPECT_FALSE(team::is_unreal_workspace(store, "e2"));
  EXPECT_TRUE(team::uses_native_editor(store, "u1"));
  EXPECT_FALSE(team::uses_native_editor(store, "a1"));
  // A caller without a workspace id has no workspace folder.
  team::WendrixMcp server(store, team::Gates{});
  auto ctx = server.caller_ctx(team::Caller{"y1", ""});
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->name, "Y");
  EXPECT_EQ(server.caller_ws_path(*ctx), std::nullopt);
  EXPECT_EQ(server.caller_ctx(team::Caller{"gone", "w1"}), std::nullopt);
}

// ------------------------------------------------------------ messaging

TEST_F(TeamMcp, MessagesWaitOnTheRecipientAndPageThroughTheInbox) {
  const std::string queued =
      "Bob isn't live right now \u2014 the message is queued and will deliver when its pane is up.";
  EXPECT_EQ(text("send_message", {{"to", "bob"}, {"text", "hi one"}}), queued);
  EXPECT_EQ(text("send_message", {{"to", " BOB "}, {"text", "hi two"}}), queued);
  EXPECT_EQ(text("send_message", {{"to", "Ann"}, {"text", "me"}}),
            "error: no teammate named 'Ann'. Use list_teammates to see who's here.");
  Json pending = agent("b1")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string key = pending[i]["key"];
    EXPECT_EQ(key.rfind("chat:a1:b1:", 0), 0u) << key;
    EXPECT_EQ(key.size(), std::string("chat:a1:b1:").size() + 8) << key;
  }
  EXPECT_EQ(pending[0]["text"], "[from Ann] hi one");
  EXPECT_EQ(pending[1]["text"], "[from Ann] hi two");

  EXPECT_EQ(text("check_messages", {{"limit", 0}}, "b1"),
            "error: limit must be at least 1 (omit it to read all unread)");
  const std::string first = text("check_messages", {{"limit", 1}}, "b1");
  const auto nl = first.find('\n');
  const std::string line = first.substr(0, nl);
  EXPECT_EQ(line.rfind("[Ann | ", 0), 0u) << first;
  EXPECT_NE(line.find(" UTC] [from Ann] hi one"), std::string::npos) << first;
  EXPECT_NE(first.find("\n(1 more unread \u2014 call check_messages again)\n(lease: "), std::string::npos) << first;
  const auto at = first.find("(lease: ") + 8;
  const std::string lease = first.substr(at, 32);
  EXPECT_EQ(first.substr(at + 32), " \u2014 pass back as ack on your next check_messages to confirm receipt; without it "
                                   "this page is reissued)");
  // Without the ack the same page comes again, with the same lease.
  EXPECT_EQ(text("check_messages", {{"limit", 1}}, "b1"), first);
  // A peek shows the page and the total, moves nothing and has no lease.
  const std::string peek = text("check_messages", {{"peek", true}, {"ack", lease}}, "b1");
  EXPECT_NE(peek.find("(peek \u2014 2 unread total, cursor not advanced)"), std::string::npos) << peek;
  EXPECT_EQ(peek.find("lease"), std::string::npos);
  const std::string second = text("check_messages", {{"limit", 1}, {"ack", lease}}, "b1");
  EXPECT_NE(second.find("[from Ann] hi two"), std::string::npos) << second;
  EXPECT_EQ(second.find("hi one"), std::string::npos);
  const std::string lease2 = second.substr(second.find("(lease: ") + 8, 32);
  EXPECT_EQ(text("check_messages", {{"ack", lease2}}, "b1"), "no unread messages.");
}

// A stored message larger than a whole page still comes, alone.
TEST_F(TeamMcp, AMessageLargerThanAPageComesAsAPageOfOne) {
  const std::string big(70000, 'm');
  core_->store().with_write([&](core::store::RawState& s) {
    s.agents["b1"]["_inbox"] = Json::array({Json{{"id", "i1"}, {"from", "a1"}, {"text", big}, {"ts", 0}, {"kind", "chat"}},
                                            Json{{"id", "i2"}, {"from", "a1"}, {"text", "small"}, {"ts", 0}, {"kind", "chat"}}});
  });
  const std::string page = text("check_messages", Json::object(), "b1");
  EXPECT_EQ(page.rfind("[Ann | 1970-01-01 00:00:00 UTC] " + big + "\n(1 more unread \u2014 call check_messages again)\n(lease: ",
                       0),
            0u)
      << page.substr(0, 80);
  const std::string lease = page.substr(page.find("(lease: ") + 8, 32);
  EXPECT_EQ(text("check_messages", {{"ack", lease}}, "b1").rfind("[Ann | 1970-01-01 00:00:00 UTC] small\n(lease: ", 0),
            0u);
}

TEST_F(TeamMcp, BroadcastConductorAndBoard) {
  auto handle = agent_pty::register_structured_pane("b1", std::make_shared<agent_pty::PromptChannel>());
  EXPECT_EQ(text("broadcast", {{"text", "all hands"}}), "broadcast to 1/2 running teammate(s).");
  agent_pty::unregister_pane("b1", handle.created_at());
  EXPECT_EQ(agent("k1")["_pending_prompts"][0]["text"], "[from Ann -> all] all hands");
  EXPECT_EQ(text("broadcast", {{"text", "alone"}}, "u1"), "broadcast to 0/0 running teammate(s).");

  EXPECT_EQ(text("message_conductor", {{"text", "   "}}), "error: text required");
  EXPECT_EQ(text("message_conductor", {{"text", "  all good \n"}}), "sent to conductor panel.");
  const auto feed = core_->store().feed_for_workspace("w1");
  ASSERT_FALSE(feed.empty());
  EXPECT_EQ(feed.back()["kind"], "conductor");
  EXPECT_EQ(feed.back()["text"], "all good");
  EXPECT_EQ(feed.back()["delivered"], false);

  std::filesystem::create_directories(test_support::sandbox() / "ws");
  const std::string key = "sk-ant-" + std::string(50, 'k');
  EXPECT_EQ(text("append_board", {{"note", "the key is " + key}}), "noted on the board.");
  const std::string board = test_support::read_file(test_support::sandbox() / "ws" / ".wendrix_board.md");
  EXPECT_EQ(board.rfind("# Team board \u2014 Team\n\n- [Ann @ ", 0), 0u) << board;
  EXPECT_NE(board.find("] the key is [redacted:anthropic-key]\n"), std::string::npos) << board;
  EXPECT_EQ(core_->store().feed_for_workspace("w1").back()["text"], "the key is " + key);
  EXPECT_EQ(text("read_board"), board);
  EXPECT_EQ(text("read_board", Json::object(), "x1"), "");  // a workspace without a folder
}

TEST_F(TeamMcp, UrgentMessageTakesTheLivePathOrTheQueue) {
  const Json msg = {{"to", "bob"}, {"text", "stop now"}};
  EXPECT_EQ(text("urgent_message", msg, "b1"),
            "error: only the workspace Lead can send urgent messages \u2014 use send_message.");
  core_->store().with_write([](core::store::RawState& s) { s.agents["a1"]["is_lead"] = 1; });
  EXPECT_EQ(text("urgent_message", {{"to", "ann"}, {"text", "x"}}),
            "error: no teammate named 'ann'. Use list_teammates to see who's here.");
  const std::string down = "; pane is down \u2014 queued durably, delivers when it comes up.";
  EXPECT_EQ(text("urgent_message", msg), "Bob: pane not running, no urgent path" + down);
  auto engine = [&](const char* e) {
    core_->store().with_write([&](core::store::RawState& s) { s.agents["b1"]["engine"] = e; });
  };
  engine("codex");
  EXPECT_EQ(text("urgent_message", msg),
            "Bob: not delivered mid-turn \u2014 no verified mid-turn delivery for Codex; urgent messages queue normally" +
                down);
  engine("custom:mine");
  EXPECT_EQ(text("urgent_message", msg), "Bob: engine 'custom:mine' is not a recognized CLI, no urgent path" + down);
  Json pending = agent("b1")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0]["key"].get<std::string>().rfind("urgent:a1:b1:", 0), 0u);
  EXPECT_EQ(pending[0]["text"], "[URGENT from Ann] stop now");
  // A structured pane takes it for its next prompt boundary; the inbox and
  // the feed record it.
  engine("claude-code");
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto handle = agent_pty::register_structured_pane("b1", prompts);
  EXPECT_EQ(text("urgent_message", msg),
            "Bob: not delivered mid-turn \u2014 this structured adapter queued the message for the next prompt boundary");
  agent_pty::unregister_pane("b1", handle.created_at());
  const Json inbox = agent("b1")["_inbox"];
  EXPECT_EQ(inbox.back()["kind"], "urgent");
  EXPECT_EQ(inbox.back()["text"], "[URGENT from Ann] stop now");
  const Json last = core_->store().feed_for_workspace("w1").back();
  EXPECT_EQ(last["kind"], "urgent");
  EXPECT_EQ(last["text"], "stop now");
  EXPECT_EQ(last["delivered"], true);
}

// A question parks the call without a thread; the stream carries
// keep-alives until the user's answer ends it.
TEST_F(TeamMcp, AskUserWaitsForTheAnswerOnTheStream) {
  team::mcp::KEEPALIVE_MS = 40;
  auto pending = std::async(std::launch::async, [this] {
    return post(call("ask_user", {{"question", "Ship it?"}, {"options", {"yes", "no"}}}), "b1");
  });
  std::string id;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& v : core::ask::views_for_workspace("w1", core::feed::unix_seconds_now()))
      if (v.waiting) id = v.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_FALSE(id.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(core::ask::resolve(id, core::ask::Answer{"yes", true}));
  Reply r = pending.get();
  team::mcp::KEEPALIVE_MS = 15000;
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(": keep-alive\n\n", 0), 0u) << r.body;
  EXPECT_EQ(sse_message(r)["result"]["content"][0]["text"], "chose: yes");
  // Arguments that do not fit are refused before anything is asked.
  EXPECT_EQ(result(call("ask_user", {{"options", {"a"}}}), "b1")["error"]["message"],
            "failed to deserialize parameters: missing field `question`");
}

TEST_F(TeamMcp, RestartAgentsQueuesPaneRequestsForTheLead) {
  using Kind = agent_pty::PaneLifecycleRequest::Kind;
  agent_pty::drain_pane_lifecycle_requests();
  EXPECT_EQ(text("restart_agents", {{"agents", "all"}}, "b1"),
            "error: only the workspace Lead can restart agents \u2014 use the UI or ask the user.");
  core_->store().with_write([](core::store::RawState& s) { s.agents["a1"]["is_lead"] = true; });
  const std::string tail =
      " These requests only ENQUEUE; the UI drains/processes them on a later frame. If an agent was saved as running "
      "and its workspace's startup restore prompt is still unanswered, a resume start remains PENDING (not applied) "
      "until that prompt is decided. Confirm via list_teammates: the requested agent's activity leaves \"offline\" "
      "only once its pane is actually up.";
  EXPECT_EQ(text("restart_agents", {{"agents", {"bob"}}}),
            "Requested restart for 1 agent(s): Bob (start). mode=resume." + tail);
  EXPECT_EQ(agent_pty::drain_pane_lifecycle_requests(),
            (std::vector<agent_pty::PaneLifecycleRequest>{{Kind::Start, "b1"}}));
  // Refusals queue nothing; the mode is checked before the list.
  EXPECT_EQ(text("restart_agents", {{"agents", "bob"}}), "error: agents must be a list of ids/names or the string \"all\"");
  EXPECT_EQ(text("restart_agents", {{"agents", 5}, {"mode", "Fresh"}}),
            "error: unrecognized mode \"Fresh\" (expected \"resume\" or \"fresh\")");
  EXPECT_EQ(text("restart_agents", {{"agents", {"b1", " zed "}}}),
            "error: no such agent(s) in this workspace:  zed  (nothing requested)");
  EXPECT_EQ(text("restart_agents", {{"agents", Json::array({" ", 5})}}),
            "error: no agents specified (pass a list of ids/names or \"all\")");
  EXPECT_TRUE(agent_pty::drain_pane_lifecycle_requests().empty());
  // One agent named twice is one target; a live pane is stopped first.
  auto handle = agent_pty::register_structured_pane("b1", std::make_shared<agent_pty::PromptChannel>());
  EXPECT_EQ(text("restart_agents", {{"agents", {"b1", "BOB"}}, {"mode", " "}}),
            "Requested restart for 1 agent(s): Bob (stop+start). mode=resume." + tail);
  const std::string fresh = text("restart_agents", {{"agents", "ALL"}, {"mode", "fresh"}});
  agent_pty::unregister_pane("b1", handle.created_at());
  EXPECT_EQ(fresh.rfind("Requested restart for 3 agent(s): Ann (clear+restart), Bob (clear+restart), Keyless "
                        "(clear+restart). mode=fresh. These requests only ENQUEUE;",
                        0),
            0u)
      << fresh;
  EXPECT_NE(fresh.find("it proceeds once the clear lands."), std::string::npos);
  EXPECT_EQ(agent_pty::drain_pane_lifecycle_requests(),
            (std::vector<agent_pty::PaneLifecycleRequest>{{Kind::Stop, "b1"},
                                                          {Kind::Start, "b1"},
                                                          {Kind::CleanRestart, "a1"},
                                                          {Kind::CleanRestart, "b1"},
                                                          {Kind::CleanRestart, ""}}));
}

// The roster against live substitute panes in a real core process.
TEST(TeamMcpPanes, RosterReadsTheLivePanes) {
  Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Team"}}}}},
                {"agents",
                 {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}, {"mcp_token", std::string(32, 'a')}}},
                  {"b1", {{"id", "b1"}, {"workspace_id", "w1"}, {"name", "Bob"}}},
                  {"c1", {{"id", "c1"}, {"workspace_id", "w1"}, {"name", "Cy"}}},
                  {"d1", {{"id", "d1"}, {"workspace_id", "w1"}, {"name", "Di"}}}}},
                {"goals", Json::object()},
                {"schedules", Json::object()},
                {"companion", Json::object()}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
  test_support::Harness h;
  h.command("pane b1");
  h.command("activity b1 working");
  h.command("pane c1");
  h.command("output c1");
  h.command("dead c1");
  h.command("pane d1");
  h.command("dead d1");
  Client c(h.port());
  Reply r = c.post("/team/mcp", call("list_teammates").dump(),
                   {kAccept, "Authorization: Bearer " + std::string(32, 'a')});
  ASSERT_EQ(r.status, 200) << r.body;
  Json rows = sse_message(r)["result"]["structuredContent"]["result"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["status"], "idle");  // as stored
  EXPECT_EQ(rows[0]["activity"], "working");
  EXPECT_TRUE(rows[0]["last_output_at"].is_null());
  // A registered pane whose alive flag is clear: offline and idle, but its
  // last output is still reported.
  EXPECT_EQ(rows[1]["status"], "idle");
  EXPECT_EQ(rows[1]["activity"], "offline");
  EXPECT_TRUE(rows[1]["last_output_at"].is_number());
  EXPECT_EQ(rows[2]["activity"], "offline");
  EXPECT_EQ(h.send_and_wait("quit"), 0);
}

// ------------------------------------------------------------ team in a real core process

// The team tools against the core harness with substitute panes, over real
// HTTP as the agents' CLIs and the window reach them. Ann leads Alpha; Bob
// can take a pane-ready report; Cleo (Claude Code), Dee (Codex) and Kim
// (Kimi Code) differ by engine.
class TeamHarness : public ::testing::Test {
 protected:
  static constexpr const char* NONCE = "22222222222222222222222222222222";

  void SetUp() override {
    const std::string ws = (test_support::sandbox() / "alpha").string();
    std::filesystem::create_directories(ws);
    auto agent = [&](const char* id, const char* name, const char* engine, char token) {
      Json a = {{"id", id}, {"workspace_id", "w1"}, {"name", name}, {"engine", engine}, {"status", "idle"}};
      if (token) a["mcp_token"] = std::string(32, token);
      return a;
    };
    Json bob = agent("a2", "Bob", "claude-code", 'b');
    bob.update(test_support::pending_launch(NONCE, ws));
    Json ann = agent("a1", "Ann", "claude-code", 'a');
    ann["is_lead"] = true;
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Alpha"}, {"path", ws}}}}},
                  {"agents",
                   {{"a1", ann},
                    {"a2", bob},
                    {"a3", agent("a3", "Cleo", "claude-code", 'c')},
                    {"a4", agent("a4", "Dee", "codex", 'd')},
                    {"a5", agent("a5", "Kim", "kimi-code", 0)}}},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
  }

  static Json saved() { return Json::parse(test_support::read_file(test_support::program_root() / "state.json")); }

  // The text of a tool's answer, called by the agent whose token is made of
  // 'token'.
  static std::string tool(test_support::Harness& h, char token, const std::string& name, const Json& args) {
    Client c(h.port());
    Reply r = c.post("/team/mcp", call(name, args).dump(),
                     {kAccept, "Authorization: Bearer " + std::string(32, token)});
    EXPECT_EQ(r.status, 200) << r.body;
    return sse_message(r)["result"]["content"][0].value("text", "");
  }
  static std::future<std::string> tool_async(test_support::Harness& h, char token, const std::string& name,
                                             const Json& args) {
    return std::async(std::launch::async, [&h, token, name, args] { return tool(h, token, name, args); });
  }

  // The next line that begins with 'prefix', skipping others.
  static std::string line_starting(test_support::Harness& h, const std::string& prefix) {
    std::optional<std::string> line;
    do line = h.next_line(std::chrono::seconds(30));
    while (line && line->rfind(prefix, 0) != 0);
    EXPECT_TRUE(line) << "no line starting " << prefix;
    return line.value_or("");
  }

  // The next line that holds 'part', skipping others.
  static std::string line_holding(test_support::Harness& h, const std::string& part) {
    std::optional<std::string> line;
    do line = h.next_line(std::chrono::seconds(30));
    while (line && line->find(part) == std::string::npos);
    EXPECT_TRUE(line) << "no line holding " << part;
    return line.value_or("");
  }

  // Waits until the agent's question is on its card; the card's line.
  static std::string question_of(test_support::Harness& h, const std::string& agent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      h.send("question " + agent);
      std::optional<std::string> line;
      do line = h.next_line(std::chrono::seconds(20));
      while (line && line->rfind("question " + agent + " ", 0) != 0 && *line != "no question " + agent);
      if (!line) break;
      if (line->rfind("question ", 0) == 0) return *line;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no question from " << agent;
    return "";
  }
};

TEST_F(TeamHarness, MessagesToAPanelessTeammateAreTypedInOrderOnceItsPaneIsUp) {
  test_support::Harness h;
  const std::string queued =
      "Bob isn't live right now \u2014 the message is queued and will deliver when its pane is up.";
  EXPECT_EQ(tool(h, 'a', "send_message", {{"to", "bob"}, {"text", "hi one"}}), queued);
  EXPECT_EQ(tool(h, 'a', "send_message", {{"to", "bob"}, {"text", "hi two"}}), queued);
  EXPECT_EQ(tool(h, 'a', "send_message", {{"to", "Ann"}, {"text", "me"}}),
            "error: no teammate named 'Ann'. Use list_teammates to see who's here.");
  h.command("pane a2");
  Client c(h.port());
  c.set_default_headers({"x-wendrix-control-token: " + h["token"]});
  EXPECT_EQ(c.post("/api/agents/a2/pane-ready", Json{{"session_generation", NONCE}}.dump()).status, 200);
  for (const char* text : {"hi one", "hi two"}) {
    const std::string line = line_starting(h, "typed a2 ");
    EXPECT_EQ(line.rfind("typed a2 line \"[queued ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::strlen(text) - 13), std::string(" [from Ann] ") + text + "\"") << line;
  }
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  EXPECT_EQ(saved()["agents"]["a2"]["_pending_prompts"], Json::array());
}

TEST_F(TeamHarness, UrgentMessagesAndRestartsFromTheLead) {
  test_support::Harness h;
  EXPECT_EQ(tool(h, 'b', "urgent_message", {{"to", "Cleo"}, {"text", "x"}}),
            "error: only the workspace Lead can send urgent messages \u2014 use send_message.");
  EXPECT_EQ(tool(h, 'a', "urgent_message", {{"to", "Dee"}, {"text", "stop"}}),
            "Dee: not delivered mid-turn \u2014 no verified mid-turn delivery for Codex; urgent messages queue "
            "normally; pane is down \u2014 queued durably, delivers when it comes up.");
  h.command("pane a3");
  EXPECT_EQ(tool(h, 'a', "urgent_message", {{"to", "Cleo"}, {"text", "look up"}}),
            "Cleo: queued for immediate mid-turn delivery (skips the calm gate; this CLI reads messages while it "
            "works)");
  EXPECT_EQ(line_starting(h, "typed a3 "), "typed a3 urgent \"[URGENT from Ann] look up\"");
  // Kimi Code takes the steer byte right after the text.
  h.command("pane a5");
  EXPECT_EQ(tool(h, 'a', "urgent_message", {{"to", "Kim"}, {"text", "steer"}}),
            "Kim: queued for immediate delivery into the live turn (skips the calm gate; steer splice follows the "
            "text)");
  EXPECT_EQ(line_starting(h, "typed a5 "), "typed a5 urgent \"[URGENT from Ann] steer\" \"\\u0013\"");

  EXPECT_EQ(tool(h, 'a', "restart_agents", {{"agents", {"bob"}}}),
            "Requested restart for 1 agent(s): Bob (start). mode=resume. These requests only ENQUEUE; the UI "
            "drains/processes them on a later frame. If an agent was saved as running and its workspace's startup "
            "restore prompt is still unanswered, a resume start remains PENDING (not applied) until that prompt is "
            "decided. Confirm via list_teammates: the requested agent's activity leaves \"offline\" only once its "
            "pane is actually up.");
  EXPECT_EQ(line_starting(h, "lifecycle "), "lifecycle start a2");
  EXPECT_EQ(tool(h, 'a', "restart_agents", {{"agents", "bob"}}),
            "error: agents must be a list of ids/names or the string \"all\"");
  EXPECT_EQ(tool(h, 'a', "restart_agents", {{"agents", {"bob"}}, {"mode", "Fresh"}}),
            "error: unrecognized mode \"Fresh\" (expected \"resume\" or \"fresh\")");
  EXPECT_EQ(h.send_and_wait("quit"), 0);
}

TEST_F(TeamHarness, QuestionsEndOnTheCardByDeletionOrAtShutdown) {
  {
    test_support::Harness h;
    auto chose = tool_async(h, 'b', "ask_user", {{"question", "Ship it?"}, {"options", {"yes", "no"}}});
    EXPECT_EQ(question_of(h, "a2"), "question a2 waiting \"Ship it?\"");
    h.send("choose a2 maybe");
    EXPECT_EQ(line_starting(h, "no "), "no option maybe");
    h.command("choose a2 yes");
    EXPECT_EQ(chose.get(), "chose: yes");
    auto typed = tool_async(h, 'b', "ask_user", {{"question", "Which branch?"}});
    question_of(h, "a2");
    h.command("answer a2   main,\tplease  ");
    EXPECT_EQ(typed.get(), "answer: main, please");
    auto dismissed = tool_async(h, 'd', "ask_user", {{"question", "Skip?"}});
    question_of(h, "a4");
    h.command("dismiss a4");
    EXPECT_EQ(dismissed.get().rfind("declined: the user dismissed this question", 0), 0u);

    h.command("pane a3");
    EXPECT_EQ(tool(h, 'c', "ask_user", {{"question", "Here?"}})
                  .rfind("error: this pane is your own terminal, so ask the user there", 0),
              0u);

    // Deleting the agent takes its question away.
    auto removed = tool_async(h, 'b', "ask_user", {{"question", "Still wanted?"}});
    question_of(h, "a2");
    Client c(h.port());
    c.set_default_headers({"x-wendrix-control-token: " + h["token"]});
    EXPECT_EQ(c.request("DELETE", "/api/agents/a2").status, 200);
    EXPECT_EQ(removed.get().rfind("discarded: the agent that asked this was deleted", 0), 0u);
    h.send("question a2");
    EXPECT_EQ(line_starting(h, "no "), "no question a2");

    // A question still parked when the core stops is released and saved.
    auto parked = tool_async(h, 'd', "ask_user", {{"question", "Keep going?"}, {"options", {"go"}}});
    question_of(h, "a4");
    EXPECT_EQ(h.send_and_wait("quit"), 0);
    EXPECT_EQ(parked.get().rfind("unavailable: Wendrix stopped waiting on this call", 0), 0u);
  }
  const Json kept = saved()["agents"]["a4"]["_pending_ask"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : kept.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "agent_id", "agent_name", "workspace_id", "question", "options",
                                            "asked_at"}));
  EXPECT_EQ(kept["question"], "Keep going?");
  EXPECT_FALSE(saved()["agents"].contains("a2"));

  // The next start restores it, detached; the card can still dismiss it.
  test_support::Harness again;
  line_holding(again, "core: restored 1 pending user question(s)");
  EXPECT_EQ(question_of(again, "a4"), "question a4 detached \"Keep going?\"");
  again.command("dismiss a4");
  EXPECT_EQ(again.send_and_wait("quit"), 0);
  EXPECT_FALSE(saved()["agents"]["a4"].contains("_pending_ask"));
}

// A client that gives up on its parked question leaves it on the card
// detached, over MCP and over the shim's ask route alike; answering it then
// removes it, and the answer reaches no one.
TEST_F(TeamHarness, AQuestionWhoseClientLeftTurnsDetached) {
  test_support::Harness h;
  const std::uint16_t port = h.port();
  auto raw_post = [&](const std::string& path, const Json& body, char token) {
    const std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\n" + kAccept + "\r\nAuthorization: Bearer " +
           std::string(32, token) + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  };
  struct Case {
    std::string agent;
    char token;
    std::string path;
    Json body;
  };
  const std::vector<Case> cases = {
      {"a2", 'b', "/team/mcp", call("ask_user", {{"question", "Left already?"}})},
      {"a4", 'd', "/team/wx/ask", Json{{"question", "Left already?"}}},
  };
  // Bob runs in a structured pane, which has no terminal to ask in.
  h.command("pane a2 structured");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::http::RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(raw_post(c.path, c.body, c.token)));
    EXPECT_EQ(question_of(h, c.agent), "question " + c.agent + " waiting \"Left already?\"");
    conn.close();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((line = question_of(h, c.agent)).find(" waiting ") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(line, "question " + c.agent + " detached \"Left already?\"");
    h.command("answer " + c.agent + " too late");
    h.send("question " + c.agent);
    EXPECT_EQ(line_starting(h, "no "), "no question " + c.agent);
  }
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  EXPECT_FALSE(saved()["agents"]["a2"].contains("_pending_ask"));
  EXPECT_FALSE(saved()["agents"]["a4"].contains("_pending_ask"));
}

// A Lead and its teammates run a goal through the Conduct tools: the goal,
// a refused and an accepted plan, the first task typed into its assignee's
// pane, claims, completion, failure, the goal completed, and an ad-hoc task.
class ConductHarness : public TeamHarness {
 protected:
  void SetUp() override {
    const std::string ws = (test_support::sandbox() / "alpha").string();
    std::filesystem::create_directories(ws);
    auto agent = [&](const char* id, const char* name, char token) {
      return Json{{"id", id},       {"workspace_id", "w1"}, {"name", name}, {"engine", "claude-code"},
                  {"status", "idle"}, {"mcp_token", std::string(32, token)}};
    };
    Json lead = agent("lead0001", "Lead", 'l');
    lead["is_lead"] = true;
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Alpha"}, {"path", ws}}}}},
                  {"agents", {{"lead0001", lead}, {"alice001", agent("alice001", "Alice", 'a')},
                              {"bob00001", agent("bob00001", "Bob", 'b')}}},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
  }
};

TEST_F(ConductHarness, ALeadRunsAGoalWithItsTeam) {
  test_support::Harness h;
  EXPECT_EQ(tool(h, 'a', "create_goal", {{"title", "Ship"}}), "error: only the workspace Lead can create a goal");
  EXPECT_EQ(tool(h, 'l', "create_goal", {{"title", "   "}}), "error: goal title required");
  const std::string created = tool(h, 'l', "create_goal", {{"title", "  Ship the feature  "}});
  ASSERT_EQ(created.rfind("Created goal ", 0), 0u) << created;
  const std::string gid = created.substr(13, 8);
  EXPECT_EQ(created, "Created goal " + gid + " (status: planning). Next: submit_plan(goal_id=\"" + gid +
                         "\", tasks=[...]) with one task per participant.");
  EXPECT_EQ(tool(h, 'l', "create_goal", {{"title", "Again"}}), "error: goal " + gid + " is still planning");

  const Json plan = Json::array({
      Json{{"id", "t1"}, {"title", "Design schema"}, {"instructions", "spec the tables"}, {"assignee", "Alice"},
           {"files", {"db\\schema.sql"}}},
      Json{{"id", "t2"}, {"title", "Build API"}, {"instructions", "serve it"}, {"assignee", "Bob"},
           {"depends_on", {"t1"}}, {"files", {"src/api/routes"}}},
      Json{{"id", "t3"}, {"title", "Integrate"}, {"instructions", "wire it up"}, {"assignee", "Lead"},
           {"depends_on", {"t2"}}},
  });
  EXPECT_EQ(tool(h, 'a', "submit_plan", {{"goal_id", gid}, {"tasks", plan}}),
            "error: only this goal's Lead can submit its plan");
  Json two = plan;
  two.erase(2);
  EXPECT_EQ(tool(h, 'l', "submit_plan", {{"goal_id", gid}, {"tasks", two}}),
            "error: plan rejected \u2014 expected exactly 3 tasks (one per participant), received 2. Correct the plan "
            "and call submit_plan again.");
  Json with_id = plan;
  with_id[1]["assignee_id"] = "bob00001";
  EXPECT_EQ(tool(h, 'l', "submit_plan", {{"goal_id", gid}, {"tasks", with_id}}),
            "error: plan rejected \u2014 task t2 uses unsupported assignee_id; use assignee or to. Correct the plan "
            "and call submit_plan again.");

  h.command("pane alice001");
  EXPECT_EQ(tool(h, 'l', "submit_plan", {{"goal_id", gid}, {"tasks", plan}}),
            "plan accepted: 3 unique tasks will be dispatched as dependencies allow.");
  const std::string typed = line_starting(h, "typed alice001 ");
  Client c(h.port());
  Reply listed = c.post("/team/mcp", call("list_tasks").dump(), {kAccept, "Authorization: Bearer " + std::string(32, 'b')});
  const Json list = sse_message(listed)["result"];
  const Json rows = list["structuredContent"]["result"];
  ASSERT_EQ(rows.size(), 3u) << list.dump();
  EXPECT_EQ(list["content"][0]["text"], rows.dump());
  const std::string t1 = rows[0]["id"], t2 = rows[1]["id"], t3 = rows[2]["id"];
  EXPECT_EQ(typed, "typed alice001 line " +
                       Json("[CONDUCT TASK " + t1 +
                            "] Goal: Ship the feature. Your unique assignment: Design schema. spec the tables Owned "
                            "files/scope: db/schema.sql. Call claim_task(\"" + t1 +
                            "\") before work. Do not work on another agent's assignment. When finished, call "
                            "complete_task(\"" + t1 + "\", summary). If blocked, use send_message or fail_task.")
                           .dump());
  EXPECT_EQ(rows[0]["status"], "dispatched");
  EXPECT_EQ(rows[1]["status"], "blocked");

  EXPECT_EQ(tool(h, 'b', "claim_task", {{"task_id", t1}}), "error: task is not assigned to you");
  EXPECT_EQ(tool(h, 'a', "claim_task", {{"task_id", t1}}), "claimed: Design schema");
  EXPECT_EQ(tool(h, 'a', "complete_task", {{"task_id", t1}, {"summary", "  schema shipped  "}}),
            "completed: Design schema. Ready dependent tasks were dispatched.");
  EXPECT_EQ(tool(h, 'b', "fail_task", {{"task_id", t2}, {"reason", "upstream api down"}}),
            "failure recorded and Lead notified");
  EXPECT_EQ(tool(h, 'b', "complete_task", {{"task_id", t2}, {"summary", "api fixed"}}),
            "completed: Build API. Ready dependent tasks were dispatched.");
  EXPECT_EQ(tool(h, 'l', "complete_task", {{"task_id", t3}, {"summary", "all wired"}}),
            "completed: Integrate. Ready dependent tasks were dispatched.");

  EXPECT_EQ(tool(h, 'l', "assign_task", {{"to", "nobody"}, {"task", "x"}}), "error: no teammate named 'nobody'.");
  EXPECT_EQ(tool(h, 'l', "assign_task", {{"to", "bob"}, {"task", "look at the logs"}}),
            "Bob not running \u2014 task saved; it will show when they start.");
  EXPECT_EQ(h.send_and_wait("quit"), 0);

  const Json st = saved();
  const Json& goal = st["goals"][gid];
  EXPECT_EQ(goal["goal"], "Ship the feature");
  EXPECT_EQ(goal["status"], "completed");
  EXPECT_TRUE(goal["completed_at"].is_number());
  EXPECT_EQ(goal["tasks"][0]["summary"], "schema shipped");
  EXPECT_EQ(goal["tasks"][1]["error"], "upstream api down");
  auto keys_and_texts = [&](const std::string& agent) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : st["agents"][agent]["_pending_prompts"])
      out.emplace_back(p["key"].get<std::string>(), p["text"].get<std::string>());
    return out;
  };
  const auto lead_q = keys_and_texts("lead0001");
  ASSERT_EQ(lead_q.size(), 3u);
  EXPECT_EQ(lead_q[0], (std::pair<std::string, std::string>{
                           "goal:" + gid + ":failed:" + t2,
                           "[CONDUCT BLOCKED " + t2 +
                               "] Bob could not complete Build API: upstream api down. Re-plan or assist."}));
  EXPECT_EQ(lead_q[1].first, "task:" + t3);
  EXPECT_EQ(lead_q[2], (std::pair<std::string, std::string>{
                           "goal:" + gid + ":complete",
                           "[CONDUCT GOAL COMPLETE " + gid +
                               "] All delegated tasks are complete. Review the results, integrate any remaining "
                               "changes, run final verification, and report to the user."}));
  const auto bob_q = keys_and_texts("bob00001");
  ASSERT_EQ(bob_q.size(), 2u);
  EXPECT_EQ(bob_q[0].first, "task:" + t2);
  EXPECT_EQ(bob_q[1].first.rfind("manual:lead0001:bob00001:", 0), 0u);
  EXPECT_EQ(bob_q[1].second, "[task from Lead] look at the logs");
  EXPECT_EQ(st["agents"]["bob00001"]["task"], "look at the logs");
  const std::string board = test_support::read_file(test_support::sandbox() / "alpha" / ".wendrix_board.md");
  EXPECT_NE(board.find("Conduct plan accepted for goal " + gid +
                       ": Alice \u2192 Design schema; Bob \u2192 Build API; Lead \u2192 Integrate"),
            std::string::npos)
      << board;
}

// The Lead's team tools through the MCP endpoint, and the launch preamble
// the launch-spec route hands out, with the Tasks display switched.
TEST_F(TeamHarness, LeadTeamToolsAndTheLaunchPreamble) {
  auto full = [](test_support::Harness& h, char token, const std::string& name, const Json& args) {
    Client c(h.port());
    Reply r = c.post("/team/mcp", call(name, args).dump(),
                     {kAccept, "Authorization: Bearer " + std::string(32, token)});
    EXPECT_EQ(r.status, 200) << r.body;
    return sse_message(r)["result"];
  };
  const Json todo = Json::array({{{"title", "Ship"}, {"done", true}}, {{"title", "Docs"}}});
  {
    test_support::Harness h;
    EXPECT_EQ(tool(h, 'b', "set_todo", {{"items", todo}}), "error: only the workspace Lead can set the todo list.");
    EXPECT_EQ(tool(h, 'a', "set_todo", {{"items", todo}}), "Set 2 todo item(s).");
    EXPECT_EQ(tool(h, 'a', "create_team", {{"specs", {{{"name", "Rev"}}}}}),
              "error: this workspace has not enabled Lead roster creation \u2014 toggle 'Lead can create agents' on "
              "the workspace's Lead row.");

    Client c(h.port());
    c.set_default_headers({"x-wendrix-control-token: " + h["token"]});
    auto preamble = [&] {
      auto r = c.get("/api/agents/a2/launch-spec");
      EXPECT_EQ(r.status, 200) << r.body;
      return Json::parse(r.body, nullptr, false).value("preamble", "");
    };
    const std::string off = preamble();
    EXPECT_EQ(off.rfind("You are \"Bob\", one of several AI agents collaborating in shared workspace \"Alpha\".", 0),
              0u)
        << off.substr(0, 200);
    EXPECT_NE(off.find("  Teammates here: Ann ["), std::string::npos);
    EXPECT_NE(off.find("HEARTBEAT (cheap, and not a message):"), std::string::npos);
    EXPECT_EQ(off.find(core::preamble::TASKS_DISPLAY_INSTRUCTION), std::string::npos);
    h.command("tasks-display on");
    const std::string on = preamble();
    EXPECT_NE(on.find(core::preamble::TASKS_DISPLAY_INSTRUCTION), std::string::npos);
    // The preamble itself is one line; the launch may append its session
    // marker after a blank line.
    EXPECT_EQ(on.substr(0, on.find("\n\n<wendrix-session-owner")).find('\n'), std::string::npos);
    h.command("tasks-display off");
    EXPECT_EQ(preamble().find(core::preamble::TASKS_DISPLAY_INSTRUCTION), std::string::npos);
    EXPECT_EQ(h.send_and_wait("quit"), 0);
  }
  EXPECT_EQ(saved()["workspaces"]["w1"]["curated_todo"].dump(),
            R"([{"title":"Ship","done":true},{"title":"Docs","done":false}])");

  Json st = saved();
  st["workspaces"]["w1"]["lead_roster_creation"] = true;
  test_support::write_file(test_support::program_root() / "state.json", st.dump());
  test_support::Harness h;
  EXPECT_EQ(tool(h, 'a', "set_todo", {{"items", Json::array()}}), "Set 0 todo item(s).");
  EXPECT_EQ(tool(h, 'a', "create_team", {{"specs", Json(std::vector<Json>(17, Json::object()))}}),
            "error: too many agents in one call (17 > 16 max)");
  EXPECT_EQ(tool(h, 'a', "create_team", {{"specs", {{{"name", "Zoe"}}, {{"name", "  zoe "}}}}}),
            "error: duplicate name \"zoe\" within the batch");
  EXPECT_EQ(tool(h, 'a', "create_team", {{"specs", {{{"name", "Zoe"}}, {{"name", "Yul"}, {"is_lead", true}}}}}),
            "error: spec 2 sets is_lead \u2014 the workspace already has a Lead; new agents cannot be leads");
  EXPECT_EQ(tool(h, 'a', "create_team",
                 {{"specs", {{{"name", "Zoe"}}, {{"name", "Yul"}, {"engine", "no-such-engine"}}}}}),
            "error: unknown or unavailable engine: no-such-engine");
  EXPECT_EQ(tool(h, 'b', "create_team", {{"specs", Json::array()}}),
            "error: only the workspace Lead can create agents \u2014 use the UI or ask the user.");

  const Json made = full(h, 'a', "create_team",
                         {{"specs", {{{"name", "Rev"}, {"role", "reviewer"}}, {{"name", "Bld"}, {"role", "builder"}, {"start", true}}}}});
  EXPECT_EQ(made.value("isError", true), false);
  const Json rows = made["structuredContent"]["result"];
  ASSERT_EQ(rows.size(), 2u) << made.dump();
  EXPECT_EQ(made["content"][0]["text"], rows.dump());
  EXPECT_EQ(rows[0]["name"], "Rev");
  EXPECT_EQ(rows[0]["engine"], "claude-code");
  EXPECT_EQ(rows[0]["model"], "opus");
  EXPECT_EQ(rows[1]["engine"], "opencode");
  EXPECT_EQ(rows[1]["model"], "lmstudio/qwen/qwen3.6-35b-a3b");
  std::vector<std::string> keys;
  for (auto it = rows[1].begin(); it != rows[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "role", "engine", "model"}));
  EXPECT_EQ(line_starting(h, "lifecycle "), "lifecycle start " + rows[1]["id"].get<std::string>());
  EXPECT_EQ(h.send_and_wait("quit"), 0);
  std::vector<std::string> names;
  const Json after = saved();
  for (const auto& a : after["agents"]) names.push_back(a.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cleo", "Dee", "Kim", "Rev", "Bld"}));
}

}  // namespace
