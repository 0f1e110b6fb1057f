// Launch specs fetched ahead, the restorable probe and the pane reports,
// against a scripted fake core and the real core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/launch.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeCore;
using Json = nlohmann::ordered_json;

FakeCore::Handler answer(unsigned status, std::string body) {
  return [=](const FakeCore::Request&) { return FakeCore::Reply{status, body}; };
}

client::Endpoint endpoint(const FakeCore& fake) { return {fake.base(), std::string(64, 'c')}; }

template <class F>
bool eventually(F f) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

TEST(LaunchSpec, FetchAnswers) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // empty: success
    std::string restore;
  } cases[] = {
      {404, R"({"detail":"no such agent"})", "no such agent", ""},
      {404, "oops", "HTTP 404 Not Found", ""},
      {599, "", "HTTP 599 <unknown status code>", ""},
      {200, R"({"engine":"codex","argv":["codex"]})", "", ""},
      {200, R"({"engine":"codex","session_restore":5})", "", ""},
      {200, R"({"engine":"codex","session_restore":"fresh-unverified"})", "", "fresh-unverified"},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    auto r = client::fetch_launch_spec(endpoint(fake), "a1");
    EXPECT_EQ(fake.requests().at(0).target, "/api/agents/a1/launch-spec");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->spec.engine, "codex");
      EXPECT_EQ(r->session_restore, c.restore);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(LaunchSpec, ParseErrorsDoNotQuoteTheSpec) {
  FakeCore fake(answer(200, R"({"token":"tok-secret","env":"AWS_KEY=sekrit"})"));
  auto r = client::fetch_launch_spec(endpoint(fake), "a1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("parse " + fake.base() + "/api/agents/a1/launch-spec: ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("sekrit"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("tok-secret"), std::string::npos) << r.error();
}

// A fake whose launch-spec answers wait until released.
struct GatedFake {
  std::atomic<bool> open{false};
  FakeCore fake{[this](const FakeCore::Request&) {
    for (int i = 0; i < 2000 && !open; ++i) std::this_thread::sleep_for(5ms);
    return FakeCore::Reply{200, R"({"engine":"codex","session_restore":"fresh"})"};
  }};
};

TEST(LaunchAhead, OneFetchPerAgentAndTheResultOnce) {
  GatedFake gate;
  std::atomic<int> wakes{0};
  client::request_launch_spec(endpoint(gate.fake), "ahead-1", [&] { ++wakes; });
  client::request_launch_spec(endpoint(gate.fake), "ahead-1", [&] { ++wakes; });
  EXPECT_FALSE(client::take_launch_spec("ahead-1"));
  gate.open = true;
  ASSERT_TRUE(eventually([] {
    auto ids = client::agents_with_ready_launch_specs();
    return std::find(ids.begin(), ids.end(), "ahead-1") != ids.end();
  }));
  auto r = client::take_launch_spec("ahead-1");
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error();
  EXPECT_EQ((*r)->session_restore, "fresh");
  EXPECT_FALSE(client::take_launch_spec("ahead-1"));
  EXPECT_EQ(gate.fake.requests().size(), 1u);
  EXPECT_TRUE(eventually([&] { return wakes == 1; }));
}

TEST(LaunchAhead, ForgettingDuringAFetchLeavesNothing) {
  GatedFake gate;
  std::atomic<int> wakes{0};
  client::request_launch_spec(endpoint(gate.fake), "ahead-2", [&] { ++wakes; });
  client::forget_launch_spec("ahead-2");
  gate.open = true;
  ASSERT_TRUE(eventually([&] { return wakes == 1; }));
  EXPECT_FALSE(client::take_launch_spec("ahead-2"));
  auto ids = client::agents_with_ready_launch_specs();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "ahead-2"), ids.end());
  client::request_launch_spec(endpoint(gate.fake), "ahead-2", [&] { ++wakes; });
  ASSERT_TRUE(eventually([&] { return wakes == 2; }));
  EXPECT_TRUE(client::take_launch_spec("ahead-2"));
  EXPECT_EQ(gate.fake.requests().size(), 2u);
}

TEST(RestorableAhead, FailedProbeIsFalseAndClearingKeepsLateAnswers) {
  FakeCore missing(answer(404, R"({"detail":"no such agent"})"));
  std::atomic<int> wakes{0};
  client::request_session_restorable(endpoint(missing), "r-1", [&] { ++wakes; });
  ASSERT_TRUE(eventually([&] { return wakes == 1; }));
  EXPECT_EQ(client::peek_session_restorable("r-1"), std::optional<bool>(false));

  std::atomic<bool> open{false};
  FakeCore slow([&](const FakeCore::Request&) {
    for (int i = 0; i < 2000 && !open; ++i) std::this_thread::sleep_for(5ms);
    return FakeCore::Reply{200, R"({"restorable":true})"};
  });
  client::request_session_restorable(endpoint(slow), "r-2", [&] { ++wakes; });
  EXPECT_FALSE(client::peek_session_restorable("r-2"));
  client::forget_session_restorable();
  EXPECT_FALSE(client::peek_session_restorable("r-1"));
  open = true;
  ASSERT_TRUE(eventually([&] { return wakes == 2; }));
  EXPECT_EQ(client::peek_session_restorable("r-2"), std::optional<bool>(true));
  client::forget_session_restorable();
}

TEST(PaneReports, NotYetRefusalsAndBodies) {
  {
    FakeCore fake(answer(425, R"({"detail":"exact CLI session id is not available yet"})"));
    auto r = client::pane_ready(endpoint(fake), "a1", "g1", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(fake.requests().at(0).body, R"({"session_generation":"g1","first_prompt_delivered":false})");
    auto s = client::pane_stopped(endpoint(fake), "a1", std::nullopt);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(*s);
    EXPECT_EQ(fake.requests().at(1).body, R"({"session_generation":""})");
    auto v = client::pane_session_versioned(endpoint(fake), "a1", "7", "s", "1.0");
    ASSERT_FALSE(v);
    EXPECT_EQ(fake.requests().at(2).body, R"({"session_generation":"7","session_id":"s","engine_version":"1.0"})");
  }
  {
    FakeCore fake(answer(409, R"({"detail":"stale agent launch generation"})"));
    auto r = client::pane_ready(endpoint(fake), "a1", "g1", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stale agent launch generation");
    auto p = client::pane_preserve(endpoint(fake), "a1", "g1");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "POST " + fake.base() + "/api/agents/a1/pane-preserve: http status: 409");
  }
  FakeCore ok(answer(200, "{}"));
  client::wait_state_refresh(0ms);
  auto r = client::pane_ready(endpoint(ok), "a1", "g1", true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_TRUE(client::session_discard(endpoint(ok), "a1"));
  auto t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
