// The shim routes under "/team/wx/" through real HTTP on 127.0.0.1, against
// a core started in this process on the test's sandbox.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "core.hpp"
#include "core/team/ask.hpp"
#include "core/team/feed.hpp"
#include "core/usage.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Client;
using test_support::http::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUnknown = R"({"error":"unknown caller: this token does not resolve to an Wendrix agent"})";

Json parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }

class WxRoutes : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    core::usage::GLOBAL_CACHE().clear();
    core::ask::set_second_length(1s);
    ws_ = test_support::sandbox() / "board_ws";
    fs::create_directories(ws_);
    Json state = {
        {"workspaces",
         {{"w1", {{"id", "w1"}, {"name", "ShimTeam"}, {"path", ws_.string()}, {"engine", "claude-code"}}},
          {"w2", {{"id", "w2"}, {"name", "No folder"}}}}},
        {"agents",
         {{"alice", {{"id", "alice"}, {"workspace_id", "w1"}, {"name", "Alice"}, {"model", "opus"}, {"role", "builder"}}},
          {"bob", {{"id", "bob"}, {"workspace_id", "w1"}, {"name", "Bob"}}},
          {"cody", {{"id", "cody"}, {"workspace_id", "w1"}, {"name", "Cody"}, {"engine", "codex"}}},
          {"orphan", {{"id", "orphan"}, {"workspace_id", "gone"}, {"name", "Orphan"}, {"role", 7}}},
          {"nofolder", {{"id", "nofolder"}, {"workspace_id", "w2"}, {"name", "Nia"}}}}},
        {"goals",
         {{"g1", {{"id", "g1"}, {"workspace_id", "w1"}, {"created_at", 1}, {"tasks", {{{"id", "t-old"}}}}}},
          {"g2", {{"id", "g2"}, {"workspace_id", "w1"}, {"created_at", 2}, {"tasks", {{{"id", "t-new"}}}}}},
          {"g3", {{"id", "g3"}, {"workspace_id", "w1"}, {"tasks", "not a list"}}}}},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
    for (const char* id : {"alice", "bob", "cody", "orphan", "nofolder"}) {
      auto t = core_->store().token_for(id);
      ASSERT_TRUE(t);
      tokens_[id] = *t;
    }
  }

  void TearDown() override {
    core::ask::set_second_length(1s);
    stop_core();
  }

  std::vector<std::string> auth(const std::string& who) { return {"Authorization: Bearer " + tokens_[who]}; }
  Reply get(const std::string& who, const std::string& path) { return client_->get(path, auth(who)); }
  Reply post(const std::string& who, const std::string& path, const Json& body) {
    return client_->post(path, body.dump(), auth(who));
  }

  // Polls the pending questions of w1 until one is listed.
  std::string wait_for_question() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto views = core::ask::views_for_workspace("w1", core::feed::unix_seconds_now());
      for (const auto& v : views)
        if (v.waiting) return v.id;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  fs::path ws_;
  std::map<std::string, std::string> tokens_;
};

TEST_F(WxRoutes, EveryRouteRefusesAMissingOrUnknownToken) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/team/wx/whoami"},       {"GET", "/team/wx/board"},   {"POST", "/team/wx/board/note"},
      {"GET", "/team/wx/tasks"},        {"POST", "/team/wx/message"}, {"POST", "/team/wx/ask"},
      {"GET", "/team/wx/usage"},        {"POST", "/team/wx/usage/statusline"}};
  const std::vector<std::vector<std::string>> bad = {
      {}, {"Authorization: Bearer 0123456789abcdef0123456789abcdef"}, {"Authorization: Basic " + tokens_["alice"]},
      {"Authorization: Bearer"}};
  for (const auto& [method, path] : routes) {
    for (const auto& headers : bad) {
      auto r = client_->request(method, path, method == "POST" ? R"({"note":"x"})" : "", headers);
      EXPECT_EQ(r.status, 401) << method << " " << path;
      EXPECT_EQ(r.body, kUnknown) << path;
    }
  }
  // An unresolved caller is refused before the query is read; a resolved
  // one with a repeated goal id gets the query's refusal.
  EXPECT_EQ(client_->get("/team/wx/tasks?goal_id=a&goal_id=b").status, 401);
  auto dup = get("alice", "/team/wx/tasks?goal_id=a&goal_id=b");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.header("content-type"), "text/plain; charset=utf-8");
  // Other methods on these paths are the framework's.
  EXPECT_EQ(client_->get("/team/wx/ask", auth("alice")).status, 405);
  EXPECT_EQ(client_->request("HEAD", "/team/wx/whoami", "", auth("alice")).status, 200);
  // A token that no longer resolves (agent deleted) is unknown too.
  core_->store().forget_tokens_of("bob");
  EXPECT_EQ(get("bob", "/team/wx/whoami").body, kUnknown);
}

TEST_F(WxRoutes, TokenSchemesAndWhoami) {
  auto lower = client_->get("/team/wx/whoami", {"authorization: bearer   " + tokens_["alice"] + "  "});
  ASSERT_EQ(lower.status, 200);
  EXPECT_EQ(lower.body,
            R"({"agent_id":"alice","name":"Alice","role":"builder","workspace_id":"w1","workspace_name":"ShimTeam"})");
  // The token is taken from the bearer header only: another scheme, or the
  // token in the query string, is no token.
  auto query = client_->get("/team/wx/whoami?x=1&agent=" + tokens_["alice"], {"Authorization: Basic abc"});
  EXPECT_EQ(query.status, 401);
  // A missing workspace and a role that is not text leave fields empty.
  auto orphan = parse(get("orphan", "/team/wx/whoami"));
  EXPECT_EQ(orphan["workspace_id"], "gone");
  EXPECT_EQ(orphan["workspace_name"], "");
  EXPECT_EQ(orphan["role"], "");
}

TEST_F(WxRoutes, BoardReadAndNote) {
  EXPECT_EQ(parse(get("nofolder", "/team/wx/board")), Json({{"board", ""}}));
  EXPECT_EQ(parse(get("alice", "/team/wx/board")), Json({{"board", ""}}));

  auto blank = post("alice", "/team/wx/board/note", {{"note", "  \n "}});
  EXPECT_EQ(blank.status, 409);
  EXPECT_EQ(blank.body, R"({"error":"note text required"})");
  auto bad = client_->post("/team/wx/board/note", "[1,", auth("alice"));
  EXPECT_EQ(bad.status, 409);
  EXPECT_EQ(parse(bad)["error"].get<std::string>().rfind("this request body is not the JSON this route takes: ", 0), 0u);

  auto ok = post("alice", "/team/wx/board/note", {{"note", "  spaced note  "}});
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"result":"noted on the board."})");
  const std::string board = parse(get("alice", "/team/wx/board"))["board"];
  EXPECT_NE(board.find("[Alice @ "), std::string::npos);
  EXPECT_NE(board.find("]   spaced note  \n"), std::string::npos) << board;

  std::string big;
  while (big.size() < 200000) big += "- [Bob @ 09:00] line of the long board\n";
  test_support::write_file(ws_ / ".wendrix_board.md", big);
  const std::string tail = parse(get("alice", "/team/wx/board"))["board"];
  const std::string notice = "\u2026 earlier board lines omitted (this is the tail) \u2026\n";
  ASSERT_EQ(tail.rfind(notice, 0), 0u);
  EXPECT_LE(tail.size() - notice.size(), 131072u);
  EXPECT_EQ(tail.substr(notice.size()).rfind("- [Bob", 0), 0u);
}

TEST_F(WxRoutes, Tasks) {
  EXPECT_EQ(get("alice", "/team/wx/tasks").body, R"([{"id":"t-new"}])");
  EXPECT_EQ(get("alice", "/team/wx/tasks?goal_id=g1&agent=ignored").body, R"([{"id":"t-old"}])");
  EXPECT_EQ(get("alice", "/team/wx/tasks?goal_id=nope").body, "[]");
  EXPECT_EQ(get("alice", "/team/wx/tasks?goal_id=g3").body, "[]");
  EXPECT_EQ(get("nofolder", "/team/wx/tasks").body, "[]");
}

TEST_F(WxRoutes, Message) {
  auto both_blank = post("alice", "/team/wx/message", {{"to", "   "}, {"text", ""}});
  EXPECT_EQ(both_blank.status, 409);
  EXPECT_EQ(both_blank.body, R"({"error":"recipient required"})");
  EXPECT_EQ(post("alice", "/team/wx/message", {{"to", "Bob"}, {"text", " "}}).body,
            R"({"error":"message text required"})");
  auto missing = post("alice", "/team/wx/message", {{"to", "Bob"}});
  EXPECT_EQ(missing.status, 409);
  EXPECT_NE(missing.body.find("missing field `text`"), std::string::npos);
  auto unknown = post("alice", "/team/wx/message", {{"to", "Zed"}, {"text", "hi"}});
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(unknown.body, R"({"error":"no teammate named 'Zed'. Use list_teammates to see who's here."})");
  // Nobody can message themselves.
  EXPECT_EQ(post("alice", "/team/wx/message", {{"to", "alice"}, {"text", "hi"}}).status, 409);

  auto queued = post("alice", "/team/wx/message", {{"to", " BOB "}, {"text", "hello"}});
  ASSERT_EQ(queued.status, 200);
  EXPECT_EQ(parse(queued)["result"],
            "Bob isn't live right now \u2014 the message is queued and will deliver when its pane is up.");
  auto inbox = agent("bob")["_inbox"];
  ASSERT_TRUE(inbox.is_array());
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["text"], "[from Alice] hello");

  // A live pane gets it typed at once.
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto handle = agent_pty::register_structured_pane("bob", prompts);
  auto live = post("alice", "/team/wx/message", {{"to", "bo"}, {"text", "now"}});
  agent_pty::unregister_pane("bob", handle.created_at());
  EXPECT_EQ(parse(live)["result"], "delivered to Bob.");

  // The inbox refuses a copy this large, but the message itself waits on
  // Bob's record for his pane, so "queued" is true.
  const std::string big(20000, 'x');
  auto huge = post("alice", "/team/wx/message", {{"to", "Bob"}, {"text", big}});
  EXPECT_EQ(huge.status, 200);
  EXPECT_EQ(parse(huge)["result"],
            "Bob isn't live right now \u2014 the message is queued and will deliver when its pane is up.");
  auto pending = agent("bob")["_pending_prompts"];
  ASSERT_TRUE(pending.is_array());
  EXPECT_EQ(pending.back()["text"], "[from Alice] " + big);
}

TEST_F(WxRoutes, AskOutcomes) {
  auto ask_async = [&](Json body) {
    return std::async(std::launch::async, [this, body] { return post("alice", "/team/wx/ask", body); });
  };
  // Answered.
  auto answered = ask_async({{"question", "Ship   it?\n"}, {"options", {"yes", "no"}}});
  auto id = wait_for_question();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(agent("alice")["_pending_ask"]["question"], "Ship it?");
  EXPECT_TRUE(core::ask::resolve(id, core::ask::Answer{"yes", true}));
  auto a = answered.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"tag":"chose","text":"yes"})");
  EXPECT_FALSE(agent("alice").contains("_pending_ask"));

  // Declined.
  auto declined = ask_async({{"question", "Dismiss me?"}});
  id = wait_for_question();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(core::ask::resolve(id, core::ask::Declined{}));
  EXPECT_EQ(parse(declined.get())["tag"], "declined");

  // Released (the pane stopped): the question stays on screen.
  auto released = ask_async({{"question", "Still there?"}});
  ASSERT_FALSE(wait_for_question().empty());
  EXPECT_TRUE(core::ask::release_agent("alice"));
  auto rel = parse(released.get());
  EXPECT_EQ(rel["tag"], "unavailable");
  EXPECT_EQ(core::ask::views_for_workspace("w1", core::feed::unix_seconds_now()).size(), 1u);

  // Timed out: one second of the limit lasts 20 ms here, so the shortest
  // limit (10 s) ends after 200 ms; the question leaves the screen.
  core::ask::set_second_length(20ms);
  auto start = std::chrono::steady_clock::now();
  auto timed = post("alice", "/team/wx/ask", {{"question", "Anyone?"}, {"timeout_secs", 1}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(parse(timed)["tag"], "timeout");
  EXPECT_TRUE(core::ask::views_for_workspace("w1", core::feed::unix_seconds_now()).empty());

  // Refusals.
  auto empty = post("alice", "/team/wx/ask", {{"question", " \t"}});
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(empty.body, R"({"error":"question required"})");
  auto not_json = post("alice", "/team/wx/ask", {{"options", {"a"}}});
  EXPECT_EQ(not_json.status, 409);
  EXPECT_NE(not_json.body.find("missing field `question`"), std::string::npos);
  auto term = std::make_shared<agent_pty::TerminalChannel>();
  agent_pty::AgentInjectHandle h(agent_pty::TerminalEndpoint{term}, std::chrono::steady_clock::now());
  agent_pty::PANE_REGISTRY.insert("alice", h);
  auto own = post("alice", "/team/wx/ask", {{"question", "Q?"}});
  agent_pty::unregister_pane("alice", h.created_at());
  EXPECT_EQ(own.status, 409);
  EXPECT_EQ(parse(own)["error"].get<std::string>().rfind("this pane is your own terminal, so ask the user there", 0),
            0u);
}

TEST_F(WxRoutes, UsageAndStatusLine) {
  auto u = get("alice", "/team/wx/usage");
  ASSERT_EQ(u.status, 200);
  auto body = parse(u);
  EXPECT_EQ(body["account_id"], "anthropic-claude");
  EXPECT_EQ(body["engine"], "claude-code");
  EXPECT_EQ(body["known"], false);
  EXPECT_EQ(body["reason"], "no usage has been read for Anthropic (claude-code) yet");
  EXPECT_EQ(body["warn_percent"], 75.0);
  EXPECT_EQ(body["service"]["health"], "unknown");

  const Json windows = {{"windows", {{{"window_minutes", 300}, {"used_percent", 42.5}, {"resets_at", 4102444800}}}}};
  auto codex = post("cody", "/team/wx/usage/statusline", windows);
  EXPECT_EQ(codex.status, 409);
  EXPECT_EQ(codex.body, R"x({"error":"this is a Claude Code status-line payload and your pane draws on ChatGPT (codex)"})x");
  EXPECT_EQ(post("alice", "/team/wx/usage/statusline",
                 {{"windows", {{{"window_minutes", 60}, {"used_percent", 1}}}}})
                .body,
            R"({"error":"unknown window length 60 minutes"})");
  EXPECT_EQ(post("alice", "/team/wx/usage/statusline", {{"windows", Json::array()}}).body,
            R"({"error":"no rate-limit windows in this payload"})");
  EXPECT_EQ(post("alice", "/team/wx/usage/statusline",
                 {{"windows", {{{"window_minutes", 300}, {"used_percent", 1}}, {{"window_minutes", 300}, {"used_percent", 2}}}}})
                .body,
            R"({"error":"the 300 minute window appears twice"})");

  auto stored = post("alice", "/team/wx/usage/statusline", windows);
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, R"({"result":"stored","warn_percent":75.0,"enabled":true})");
  EXPECT_EQ(parse(post("alice", "/team/wx/usage/statusline", windows))["result"], "throttled");

  auto known = parse(get("alice", "/team/wx/usage"));
  EXPECT_EQ(known["known"], true);
  EXPECT_EQ(known["source"], "Claude Code status line");
  ASSERT_EQ(known["windows"].size(), 1u);
  EXPECT_EQ(known["windows"][0]["label"], "5h");
  EXPECT_EQ(known["windows"][0]["text"], "\u226542.5% used");
  EXPECT_EQ(known["windows"][0]["level"], "ok");
  EXPECT_EQ(known["age"], "<1 min ago");
}

}  // namespace

namespace {

TEST_F(WxRoutes, ShutdownEndsAParkedQuestionAsUnavailable) {
  auto parked = std::async(std::launch::async, [this] { return post("alice", "/team/wx/ask", {{"question", "Q?"}}); });
  ASSERT_FALSE(wait_for_question().empty());
  core_->shutdown();
  core_->join();
  core_.reset();
  auto r = parked.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(parse(r)["tag"], "unavailable");
}

}  // namespace
