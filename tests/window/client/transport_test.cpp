// The client's call shapes, their error texts and the refresh signal, over
// real HTTP on 127.0.0.1 against a scripted fake core.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/client.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeCore;

const std::string kToken(64, 'c');

FakeCore::Handler answer(unsigned status, std::string body) {
  return [=](const FakeCore::Request&) { return FakeCore::Reply{status, body}; };
}

client::Endpoint endpoint(const FakeCore& fake, std::string token = kToken) { return {fake.base(), token}; }

TEST(ClientDetail, ErrorDetailTakesOnlyAStringDetail) {
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string want;
  } cases[] = {
      {R"({"detail":"unknown engine"})", 404, "unknown engine"},
      {R"({"detail":""})", 409, ""},
      {R"({"detail":5})", 400, "HTTP 400"},
      {R"({"message":"busy"})", 409, "HTTP 409"},
      {"not json", 500, "HTTP 500"},
      {"", 404, "HTTP 404"},
      {R"(["detail"])", 422, "HTTP 422"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::error_detail(c.body, c.status), c.want) << c.body;
}

TEST(ClientDetail, RefusalDetailPrefersStringsInOrderThenTheBody) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"detail":"no such workspace","message":"m"})", "no such workspace"},
      {R"({"error":{"x":1},"message":"busy"})", "busy"},
      {R"({"error":"taken","message":"busy"})", "taken"},
      {R"({"detail":""})", ""},
      {R"({"detail":3,"error":[1]})", R"({"detail":3,"error":[1]})"},
      {"  upstream exploded \n", "upstream exploded"},
      {"", "The native core rejected the request"},
      {" \t\r\n", "The native core rejected the request"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::refusal_detail(c.body), c.want) << c.body;
}

TEST(ClientDetail, ReasonPhrases) {
  EXPECT_EQ(client::reason_phrase(404), "Not Found");
  EXPECT_EQ(client::reason_phrase(409), "Conflict");
  EXPECT_EQ(client::reason_phrase(425), "Too Early");
  EXPECT_EQ(client::reason_phrase(599), "<unknown status code>");
}

TEST(ClientShapes, ReadBackWriteRefusals) {
  struct Case {
    unsigned status;
    std::string body;
    std::string want;
  } cases[] = {
      {404, R"({"detail":"no such workspace"})", "no such workspace (HTTP 404 Not Found)"},
      {409, R"({"error":{"x":1},"message":"busy"})", "busy (HTTP 409 Conflict)"},
      {400, "  bad thing  ", "bad thing (HTTP 400 Bad Request)"},
      {599, "", "The native core rejected the request (HTTP 599 <unknown status code>)"},
      {422, R"({"detail":""})", " (HTTP 422 Unprocessable Entity)"},
      {302, "moved", "moved (HTTP 302 Found)"},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    auto r = client::shape::read_back(endpoint(fake), "POST", "/api/agents", "{}", 5s);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(ClientShapes, ReadBackWriteReturnsTheSuccessBody) {
  FakeCore fake(answer(201, R"({"id":"a1"})"));
  auto r = client::shape::read_back(endpoint(fake), "PATCH", "/api/agents/a1", "{}", 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"id":"a1"})");
  EXPECT_EQ(fake.requests().at(0).method, "PATCH");
}

TEST(ClientShapes, DefaultStatusHandlingFailsWithTheMethodAndUrl) {
  FakeCore fake(answer(409, R"({"detail":"busy"})"));
  auto ep = endpoint(fake);
  auto w = client::shape::plain_write(ep, "PATCH", "/api/workspaces/w1", R"({"name":"x"})", 5s);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "PATCH " + fake.base() + "/api/workspaces/w1: http status: 409");
  auto d = client::shape::plain_write(ep, "DELETE", "/api/agents/a1", std::nullopt, 5s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "DELETE " + fake.base() + "/api/agents/a1: http status: 409");
  auto r = client::shape::plain_read(ep, "/api/state", 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GET " + fake.base() + "/api/state: http status: 409");
}

TEST(ClientShapes, PlainWriteDoesNotCareAboutItsReplyBody) {
  FakeCore fake(answer(200, std::string(util::http::kReplyLimit + 1, 'x')));
  EXPECT_TRUE(client::shape::plain_write(endpoint(fake), "POST", "/api/x", std::nullopt, 5s));
  // A POST without a body still sends one, empty.
  auto req = fake.requests().at(0);
  EXPECT_EQ(req.body, "");
  ASSERT_TRUE(req.header("content-length"));
  EXPECT_EQ(*req.header("content-length"), "0");
}

TEST(ClientShapes, BodyCapAndReadFailures) {
  {
    FakeCore fake(answer(200, std::string(util::http::kReplyLimit, ' ') ));
    auto r = client::shape::plain_read(endpoint(fake), "/api/state", 10s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), util::http::kReplyLimit);
  }
  FakeCore fake(answer(200, std::string(util::http::kReplyLimit + 1, ' ')));
  auto ep = endpoint(fake);
  const std::string why = "the response body is larger than request limit: 10485760";
  auto r = client::shape::plain_read(ep, "/api/state", 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read body: " + why);
  auto b = client::shape::read_back(ep, "POST", "/api/agents", "{}", 10s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "read " + fake.base() + "/api/agents response: " + why);
  auto g = client::shape::guarded(ep, "GET", "/api/engines/x/auth", std::nullopt, 10s);
  ASSERT_TRUE(g) << g.error();
  auto j = client::read_json_response<nlohmann::ordered_json>(*g, "label");
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "read label: " + why);
}

TEST(ClientShapes, GuardedCallsAndTheirReader) {
  struct Case {
    unsigned status;
    std::string body;
    std::string want;  // empty: success
  } cases[] = {
      {400, R"({"detail":7})", "HTTP 400"},
      {400, R"({"detail":"auth request requires methodId"})", "auth request requires methodId"},
      {200, "not json", "parse L: "},
      {200, R"({"ok":true})", ""},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    auto reply = client::shape::guarded(endpoint(fake), "POST", "/api/engines/x/probe", std::nullopt, 5s);
    ASSERT_TRUE(reply) << reply.error();
    auto r = client::read_json_response<nlohmann::ordered_json>(*reply, "L");
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
    }
  }
}

TEST(ClientShapes, GuardedCallWithoutATokenSendsNothing) {
  FakeCore fake(answer(200, "{}"));
  for (std::string token : {"", "   ", "\t\n"}) {
    auto r = client::shape::guarded(endpoint(fake, token), "GET", "/api/engine-profiles", std::nullopt, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "native control token is unavailable");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ClientShapes, TokenTravelsOnlyInItsHeader) {
  FakeCore fake(answer(200, "{}"));
  auto ep = endpoint(fake);
  ASSERT_TRUE(client::shape::plain_read(ep, "/api/state", 5s));
  ASSERT_TRUE(client::shape::plain_write(ep, "DELETE", "/api/agents/a", std::nullopt, 5s));
  ASSERT_TRUE(client::shape::read_back(ep, "POST", "/api/agents", "{}", 5s));
  ASSERT_TRUE(client::shape::guarded(ep, "PUT", "/api/engine-profiles/k", "{}", 5s));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) {
    ASSERT_TRUE(r.header("x-wendrix-control-token")) << r.target;
    EXPECT_EQ(*r.header("x-wendrix-control-token"), kToken);
    EXPECT_EQ(r.target.find(kToken), std::string::npos);
    EXPECT_EQ(r.header("authorization"), nullptr);
  }
  EXPECT_EQ(log[3].method, "PUT");
  EXPECT_EQ(log[3].body, "{}");
  EXPECT_EQ(*log[3].header("content-type"), "application/json; charset=utf-8");
  // Without a token the plain shapes send no token header at all.
  FakeCore bare(answer(200, "{}"));
  ASSERT_TRUE(client::shape::plain_read(endpoint(bare, ""), "/api/state", 5s));
  EXPECT_EQ(bare.requests().at(0).header("x-wendrix-control-token"), nullptr);
}

TEST(ClientShapes, ProxyVariablesAreIgnored) {
  FakeCore fake(answer(200, "{}"));
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::setenv(name, "http://127.0.0.1:9", 1);
  auto r = client::shape::plain_read(endpoint(fake), "/api/state", 5s);
  auto g = client::shape::guarded(endpoint(fake), "GET", "/api/engine-profiles", std::nullopt, 5s);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  EXPECT_TRUE(r) << r.error();
  EXPECT_TRUE(g) << g.error();
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(ClientShapes, NothingListeningFailsWithTheTransportText) {
  std::string base;
  {
    FakeCore gone(answer(200, "{}"));
    base = gone.base();
  }
  auto r = client::shape::plain_read({base, kToken}, "/api/state", 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("GET " + base + "/api/state: ", 0), 0u) << r.error();
  auto w = client::shape::read_back({base, kToken}, "POST", "/api/agents", "{}", 5s);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().rfind("POST " + base + "/api/agents: ", 0), 0u) << w.error();
}

TEST(ClientShapes, ACallThatRunsOutOfTimeFails) {
  FakeCore fake([](const FakeCore::Request&) {
    std::this_thread::sleep_for(1500ms);
    return FakeCore::Reply{200, "{}"};
  });
  auto started = std::chrono::steady_clock::now();
  auto r = client::shape::plain_read(endpoint(fake), "/api/state", 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("GET " + fake.base() + "/api/state: ", 0), 0u) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST(ClientRefresh, PendingPokesReturnAtOnceThenTheNextWaitIsFull) {
  client::wait_state_refresh(0ms);  // drop pokes left by other tests
  client::poke_state_refresh();
  client::poke_state_refresh();
  client::poke_state_refresh();
  auto t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(ClientRefresh, APokeWakesAWaiter) {
  client::wait_state_refresh(0ms);
  std::thread poker([] {
    std::this_thread::sleep_for(100ms);
    client::poke_state_refresh();
  });
  auto t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  poker.join();
}

}  // namespace
