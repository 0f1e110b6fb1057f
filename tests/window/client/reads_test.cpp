// The state, catalogue, feed and board reads and the board save, against a
// scripted fake core and against the real core on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "client/client.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"

namespace {

using test_support::FakeCore;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

FakeCore::Handler answer(unsigned status, std::string body) {
  return [=](const FakeCore::Request&) { return FakeCore::Reply{status, body}; };
}

client::Endpoint endpoint(const FakeCore& fake) { return {fake.base(), std::string(64, 'c')}; }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(ClientReads, StateReadErrors) {
  struct Case {
    unsigned status;
    std::string body;
    std::string prefix;
  } cases[] = {
      {200, "not json", "parse /api/state: "},
      {200, R"({"agents":[]} trailing)", "parse /api/state: "},
      {200, std::string(util::http::kReplyLimit + 1, ' '), "read body: "},
      {503, "{}", "GET "},
  };
  for (const auto& c : cases) {
    FakeCore fake(answer(c.status, c.body));
    auto r = client::fetch_state(endpoint(fake));
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), c.prefix)) << r.error();
  }
  FakeCore fake(answer(200, R"({"workspaces":[{"id":"w1","name":"One"}],"agents":[{"id":"a1","workspace_id":"w1","name":"Ada"}]})"));
  auto r = client::fetch_state(endpoint(fake));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->agents.size(), 1u);
  EXPECT_EQ(r->agents[0].workspace_id, "w1");
  EXPECT_EQ(fake.requests().at(0).target, "/api/state");
}

TEST(ClientReads, CatalogueForms) {
  const std::string engine = R"({"id":"ignored","displayName":"A","protocol":"acp"})";
  {
    FakeCore fake(answer(200, R"({"engines":{"a":)" + engine + R"(,"b":5}})"));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "parse /api/engines entry b: ")) << r.error();
  }
  {
    FakeCore fake(answer(200, R"({"engines":{"a":)" + engine + "}}"));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->engines.size(), 1u);
    EXPECT_EQ(r->engines[0].id, "a");
    EXPECT_EQ(r->source.kind, "legacy");
    EXPECT_EQ(r->schema_version, 0u);
  }
  for (std::string body : {"{}", R"({"engines":"x"})"}) {
    FakeCore fake(answer(200, body));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->engines.empty());
    EXPECT_EQ(r->source.kind, "legacy");
  }
  {
    FakeCore fake(answer(200, R"({"schema_version":2,"source":{"kind":"registry"},"engines":[{"id":"x"},{"id":3}]})"));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "parse /api/engines: ")) << r.error();
  }
  {
    FakeCore fake(answer(200, "{"));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "parse /api/engines: ")) << r.error();
  }
  {
    // The core's "cannot assemble" answer is an error although it holds a catalogue.
    FakeCore fake(answer(503, R"({"schema_version":1,"source":{"kind":"error","status":"unavailable"},"engines":[]})"));
    auto r = client::fetch_engine_catalog(endpoint(fake));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "GET " + fake.base() + "/api/engines: http status: 503");
  }
}

TEST(ClientReads, FeedAndBoardReplies) {
  {
    FakeCore fake(answer(200, "{}"));
    auto feed = client::fetch_feed(endpoint(fake), "w1");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_TRUE(feed->empty());
    auto board = client::fetch_board(endpoint(fake), "w1");
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(*board, "");
  }
  {
    FakeCore fake(answer(200, R"({"feed":[{"id":"f1","kind":"message","text":"hi"}],"text":"# Plan","more":1})"));
    auto feed = client::fetch_feed(endpoint(fake), "w1");
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->size(), 1u);
    EXPECT_EQ((*feed)[0].text, "hi");
    auto board = client::fetch_board(endpoint(fake), "w1");
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(*board, "# Plan");
  }
  FakeCore fake(answer(200, "not json"));
  auto board = client::fetch_board(endpoint(fake), "w1");
  ASSERT_FALSE(board);
  EXPECT_TRUE(starts_with(board.error(), "parse " + fake.base() + "/api/workspaces/w1/board: ")) << board.error();
  auto feed = client::fetch_feed(endpoint(fake), "w1");
  ASSERT_FALSE(feed);
  EXPECT_TRUE(starts_with(feed.error(), "parse " + fake.base() + "/api/workspaces/w1/feed: ")) << feed.error();
}

TEST(ClientReads, BoardSavePokesOnlyOnSuccess) {
  {
    FakeCore fake(answer(409, R"({"detail":"busy"})"));
    client::wait_state_refresh(std::chrono::milliseconds(0));
    auto r = client::save_board(endpoint(fake), "w1", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "POST " + fake.base() + "/api/workspaces/w1/board: http status: 409");
    auto t0 = std::chrono::steady_clock::now();
    client::wait_state_refresh(std::chrono::milliseconds(200));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  }
  FakeCore fake(answer(200, R"({"ok":true})"));
  ASSERT_TRUE(client::save_board(endpoint(fake), "w1", "line \"one\"\n"));
  auto req = fake.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, R"({"text":"line \"one\"\n"})");
  auto t0 = std::chrono::steady_clock::now();
  client::wait_state_refresh(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(ClientReads, IdsTravelAsOnePathSegment) {
  FakeCore fake(answer(200, "{}"));
  const std::pair<std::string, std::string> cases[] = {
      {"a/b?c", "a%2Fb%3Fc"},
      {"x#y%z", "x%23y%25z"},
      {"sp ace\t\x01", "sp%20ace%09%01"},
      {"..", ".."},
      {"ü", "%C3%BC"},
  };
  for (const auto& [id, seg] : cases) {
    ASSERT_TRUE(client::fetch_feed(endpoint(fake), id));
    EXPECT_EQ(fake.requests().back().target, "/api/workspaces/" + seg + "/feed") << id;
  }
}

class ClientRealCore : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    fs::create_directories(ws_ / "one");
    fs::create_directories(ws_ / "odd");
    Json state = {
        {"workspaces",
         {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws_.string()}}},
          {"a/b?c", {{"id", "a/b?c"}, {"name", "Odd"}, {"path", ws_.string()}}}}},
        {"agents", {{"a1", {{"id", "a1"}, {"name", "Ada"}, {"workspace_id", "w1"}}}}},
        {"goals", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
    ep_ = {core_->base_url(), core_->control_token()};
  }
  fs::path ws_;
  client::Endpoint ep_;
};

TEST_F(ClientRealCore, ReadsAndTheBoardSave) {
  auto state = client::fetch_state(ep_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->agents.size(), 1u);
  EXPECT_EQ(state->workspaces.size(), 2u);

  // Without engine folders in the sandbox the core may answer 503, which
  // the client reports as an error.
  auto catalogue = client::fetch_engine_catalog(ep_);
  if (!catalogue) {
    EXPECT_EQ(catalogue.error(), "GET " + ep_.base + "/api/engines: http status: 503");
  }

  // The odd id reaches its own workspace, not another route.
  ASSERT_TRUE(client::save_board(ep_, "a/b?c", "odd board"));
  auto odd = client::fetch_board(ep_, "a/b?c");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(*odd, "odd board");
  auto feed = client::fetch_feed(ep_, "w1");
  ASSERT_TRUE(feed) << feed.error();

  auto missing = client::fetch_board(ep_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "GET " + ep_.base + "/api/workspaces/nope/board: http status: 404");
}

TEST_F(ClientRealCore, StateWithoutTheTokenIsRefused) {
  auto reply = anon_->get("/api/state");
  EXPECT_EQ(reply.status, 401);
  auto with_token = client::fetch_state(ep_);
  EXPECT_TRUE(with_token) << with_token.error();
}

}  // namespace
