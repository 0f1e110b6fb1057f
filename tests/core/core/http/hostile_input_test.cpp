// Hostile input against a real core on 127.0.0.1: each request gets a short
// client error (or its plain answer), the core keeps answering /health, and
// the state file stays as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Client;
using test_support::http::RawConnection;
using test_support::http::Reply;

const std::string kAccept = "Accept: application/json, text/event-stream";

// Nesting built as text: no JSON library walks it on this side.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string ping_batch(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  }
  return out + "]";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HostileInput : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    Json state = {
        {"workspaces", {{"w1", {{"id", "w1"}, {"name", "Team"}, {"path", (test_support::sandbox() / "ws").string()}}}}},
        {"agents", {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}}}}},
        {"goals", Json::object()},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
    agent_bearer_ = "Authorization: Bearer " + *core_->store().token_for("a1");
  }
  std::string agent_bearer_;
};

TEST_F(HostileInput, EachCaseIsAShortClientErrorAndTheCoreStaysUp) {
  const std::string folder = (test_support::sandbox() / "made").string();
  struct Case {
    const char* what;
    std::function<Reply()> send;
    long status;
    std::string body_has;
  };
  const std::vector<Case> cases = {
      {"a batch of 5,000 pings is answered, one event each",
       [&] { return anon_->post("/team/mcp", ping_batch(5000), {kAccept, agent_bearer_}); }, 200, "event: message"},
      {"tool arguments nested 200,000 deep",
       [&] {
         return anon_->post("/team/mcp",
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whoami","arguments":)" +
                                nested(200000) + "}}",
                            {kAccept, agent_bearer_});
       },
       400, "nested too deeply"},
      {"a body nested 1,000,000 deep", [&] { return anon_->post("/team/mcp", nested(1000000), {kAccept, agent_bearer_}); },
       400, "nested too deeply"},
      {"a number of 100,000 digits",
       [&] {
         return client_->post("/api/workspaces", R"({"name":"n","path":")" + folder + R"(","n":)" +
                                                     std::string(100000, '9') + "}");
       },
       400, "number out of range"},
      {"lead_roster_creation nested 70,000 deep",
       [&] {
         return client_->request("PATCH", "/api/workspaces/w1", R"({"lead_roster_creation":)" + nested(70000) + "}");
       },
       400, "nested too deeply"},
      {"lead_roster_creation nested 45,000 deep",
       [&] {
         return client_->request("PATCH", "/api/workspaces/w1", R"({"lead_roster_creation":)" + nested(45000) + "}");
       },
       400, "nested too deeply"},
      // Only a boolean is stored: 200 KB of text is ignored.
      {"lead_roster_creation of 200 KB",
       [&] {
         return client_->request("PATCH", "/api/workspaces/w1",
                                 R"({"lead_roster_creation":")" + std::string(200000, 'x') + "\"}");
       },
       200, R"("category":"General"})"},
      {"NUL in a workspace folder",
       [&] { return client_->post("/api/workspaces", R"({"name":"n","path":")" + folder + R"(\u0000b"})"); }, 400,
       "path cannot contain NUL"},
      {"NUL in a workspace name",
       [&] { return client_->post("/api/workspaces", R"({"name":"a\u0000b","path":")" + folder + R"("})"); }, 400,
       "name cannot contain NUL"},
      {"a line break in a workspace rename",
       [&] { return client_->request("PATCH", "/api/workspaces/w1", R"({"name":"a\nb"})"); }, 400,
       "name cannot contain NUL"},
      {"a control character in an agent's model",
       [&] { return client_->request("PATCH", "/api/agents/a1", R"({"model":"opus\u001b[2J"})"); }, 400,
       "model cannot contain NUL"},
      {"the agent token in the query string",
       [&] {
         return anon_->post("/team/mcp?agent=" + *core_->store().token_for("a1"),
                            R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {kAccept});
       },
       401, "unauthorized"},
  };
  const auto state_file = test_support::program_root() / "state.json";
  // The core may rewrite the file once after its start; wait until it rests.
  for (int i = 0; i < 20; ++i) {
    const std::string a = test_support::read_file(state_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (test_support::read_file(state_file) == a) break;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = test_support::read_file(state_file);
    const Reply r = c.send();
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << r.body.substr(0, 300);
    if (c.status >= 400) EXPECT_LT(r.body.size(), 400u) << r.body.substr(0, 300);
    EXPECT_EQ(anon_->get("/health").status, 200);
    const std::string after = test_support::read_file(state_file);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(Json::parse(after, nullptr, false).is_discarded());
  }
  // The batch's answers: one per ping, in one stream.
  const Reply batch = anon_->post("/team/mcp", ping_batch(5000), {kAccept, agent_bearer_});
  EXPECT_EQ(count_of(batch.body, "event: message"), 5000u);
}

// A header that never completes is closed after the header time limit; a
// body that stalls after its header, after the body limit.
TEST_F(HostileInput, StalledHeaderAndBodyAreClosed) {
  RawConnection header(core_->port());
  ASSERT_TRUE(header.connected());
  ASSERT_TRUE(header.send("GET /hea"));
  RawConnection body(core_->port());
  ASSERT_TRUE(body.connected());
  ASSERT_TRUE(body.send("POST /api/workspaces HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"));
  const auto t0 = std::chrono::steady_clock::now();
  header.read_until("never", std::chrono::seconds(20));
  const auto header_closed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(header_closed, std::chrono::milliseconds(4000));
  EXPECT_LT(header_closed, std::chrono::milliseconds(9000));
  body.read_until("never", std::chrono::seconds(30));
  const auto body_closed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(body_closed, std::chrono::milliseconds(14000));
  EXPECT_LT(body_closed, std::chrono::milliseconds(25000));
  EXPECT_EQ(anon_->get("/health").status, 200);
}

// With a descriptor limit of 256, 320 connections that send half a request
// line, held for 30 s (each one the server closes is opened again at once),
// do not keep a normal client from /health.
TEST(HostileFlood, IdleConnectionsDoNotLockOutHealth) {
  test_support::Harness harness({"--harness-smoke"}, 256);
  const std::uint16_t port = harness.port();
  std::vector<std::unique_ptr<RawConnection>> idle(320);
  int reopened = 0;
  auto top_up = [&] {
    for (auto& c : idle) {
      if (c && !c->peer_closed()) continue;
      if (c) ++reopened;
      c = std::make_unique<RawConnection>(port);
      if (c->connected()) c->send("GET /health HT");
    }
  };
  top_up();
  Client client(port);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int tries = 0;
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    const Reply r = client.get("/health");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 200) << "try " << tries;
    EXPECT_LT(took, std::chrono::seconds(1)) << "try " << tries;
    ++tries;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    top_up();
  }
  // The server closed idle connections and the flood kept coming back.
  EXPECT_GT(reopened, 0);
  EXPECT_GT(tries, 40);
}

}  // namespace
