// The pending-question list on a real store in the test's sandbox: how
// questions are cleaned, how each way of ending one reaches its waiting
// call and the saved agent records, and the views the window reads.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/team/ask.hpp"
#include "core/team/feed.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

using core::store::Json;
using core::store::RawState;
using core::store::Store;
namespace ask = core::ask;

// The outcome each parked question received, by ask id.
class Outcomes {
 public:
  void park(const ask::Parked& p) {
    p.wait([this, id = p.id](ask::AskOutcome o) {
      std::lock_guard lock(mu_);
      got_[id] = ask::outcome_kind(o);
    });
  }
  std::string of(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = got_.find(id);
    return it == got_.end() ? "" : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> got_;
};

class AskList : public ::testing::Test {
 protected:
  void SetUp() override {
    Json agents = Json::object();
    for (const auto& [id, ws] : std::vector<std::pair<std::string, std::string>>{
             {"a1", "w1"}, {"a2", "w1"}, {"a3", "w2"}, {"a4", "w2"}, {"a5", "w3"}}) {
      agents[id] = {{"id", id}, {"workspace_id", ws}, {"name", "N-" + id}};
    }
    auto path = test_support::program_root() / "state.json";
    test_support::write_file(path, Json{{"agents", agents}}.dump());
    store_ = Store::load_from(path);
    ask::attach_store(*store_);
    ask::clear_all();
    ask::set_second_length(std::chrono::seconds(1));
  }
  void TearDown() override { ask::clear_all(); }

  // Opens a question for the agent (in its stored workspace) and parks a
  // call on it.
  std::string park(const std::string& agent, const std::string& question = "Go?") {
    const std::string ws = record(agent).value("workspace_id", "");
    auto opened = ask::open(agent, "N-" + agent, ws, question, {}, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<ask::Parked>(opened));
    if (!std::holds_alternative<ask::Parked>(opened)) return {};
    const auto& p = std::get<ask::Parked>(opened);
    outcomes_.park(p);
    return p.id;
  }
  Json record(const std::string& id) {
    return store_->with_read([&](const RawState& s) { return s.agents.contains(id) ? s.agents[id] : Json(); });
  }

  std::optional<Store> store_;
  Outcomes outcomes_;
};

TEST_F(AskList, OpenCleansTheQuestionAndItsOptions) {
  struct Case {
    std::string question;
    std::vector<std::string> options;
    std::string want_question;  // empty: refused
    std::vector<std::string> want_options;
  };
  const std::string four_byte = "\U0001F600";
  std::string emoji_1000;
  for (int i = 0; i < 1000; ++i) emoji_1000 += four_byte;
  std::string emoji_512;
  for (int i = 0; i < 512; ++i) emoji_512 += four_byte;
  const std::vector<Case> cases = {
      {" \n\n  \t", {}, "", {}},
      {"  two\n\nwords  ", {}, "two words", {}},
      {std::string(3000, 'q'), {}, std::string(2048, 'q') + "\u2026", {}},
      {emoji_1000, {}, emoji_512 + "\u2026", {}},
      {"ctrl\x01\x7f" "chars", {}, "ctrlchars", {}},
      {"Pick", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "Pick", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"Pick", {" ", "a", std::string(100, 'o'), "a"}, "Pick", {"a", std::string(80, 'o') + "\u2026", "a"}},
  };
  for (const auto& c : cases) {
    auto opened = ask::open("a1", "Ann", "w1", c.question, c.options, std::nullopt);
    if (c.want_question.empty()) {
      ASSERT_TRUE(std::holds_alternative<ask::AskRefusal>(opened)) << c.question;
      EXPECT_EQ(std::get<ask::AskRefusal>(opened).tool_result(), "error: question required");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ask::Parked>(opened)) << c.question;
    EXPECT_EQ(std::get<ask::Parked>(opened).question, c.want_question);
    const Json saved = record("a1")["_pending_ask"];
    EXPECT_EQ(saved["question"], c.want_question);
    EXPECT_EQ(saved["options"], Json(c.want_options));
  }
  auto nobody = ask::open("  ", "", "w1", "Hi?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::AskRefusal>(nobody));
  EXPECT_EQ(std::get<ask::AskRefusal>(nobody).tool_result(), "error: unknown caller");
}

TEST_F(AskList, TimeLimitsAreClamped) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::int64_t>> cases = {
      {std::nullopt, 600}, {0, 10}, {5, 10}, {10, 10}, {99'999, 3600}};
  for (const auto& [given, want] : cases) {
    auto opened = ask::open("a1", "Ann", "w1", "How long?", {}, given);
    ASSERT_TRUE(std::holds_alternative<ask::Parked>(opened));
    EXPECT_EQ(std::get<ask::Parked>(opened).timeout.count(), want);
  }
}

// Deleting the agent or its workspace takes the question off the screen
// and out of the saved record; the waiting call hears "discarded".
TEST_F(AskList, ForgetEndsTheCallAsDiscarded) {
  const std::string q1 = park("a1"), q2 = park("a2"), q3 = park("a3"), q4 = park("a4");
  EXPECT_TRUE(record("a1").contains("_pending_ask"));
  EXPECT_TRUE(ask::forget_agent("a1"));
  EXPECT_EQ(outcomes_.of(q1), "discarded");
  EXPECT_FALSE(record("a1").contains("_pending_ask"));
  EXPECT_FALSE(ask::forget_agent("a1"));
  EXPECT_EQ(outcomes_.of(q2), "");

  // A released question has no call left; forgetting it still removes it.
  EXPECT_TRUE(ask::release_agent("a3"));
  EXPECT_EQ(outcomes_.of(q3), "unavailable");
  EXPECT_EQ(ask::forget_workspace("w2"), 2u);
  EXPECT_EQ(outcomes_.of(q3), "unavailable");
  EXPECT_EQ(outcomes_.of(q4), "discarded");
  EXPECT_FALSE(record("a4").contains("_pending_ask"));
  EXPECT_EQ(ask::forget_workspace("w2"), 0u);
  EXPECT_EQ(ask::live_ids(), (std::set<std::string>{q2}));
}

TEST_F(AskList, RetainKeepsQuestionsNewerThanTheSnapshot) {
  const std::string old_q = park("a1");
  const std::string kept_q = park("a2");
  const double snapshot_at = core::feed::unix_seconds_now();
  const std::string newer_q = park("a5");  // its agent is not in the snapshot yet
  const std::set<std::string> snapshot = {"a2"};
  auto in_snapshot = [&](const std::string& id) { return snapshot.count(id) > 0; };
  EXPECT_EQ(ask::retain_agents(in_snapshot, snapshot_at), 1u);
  EXPECT_EQ(outcomes_.of(old_q), "discarded");
  EXPECT_FALSE(record("a1").contains("_pending_ask"));
  EXPECT_EQ(outcomes_.of(kept_q), "");
  EXPECT_EQ(outcomes_.of(newer_q), "");
  EXPECT_EQ(ask::live_ids(), (std::set<std::string>{kept_q, newer_q}));
  // Once a later snapshot lists it too, nothing changes.
  EXPECT_EQ(ask::retain_agents([](const std::string&) { return true; }, core::feed::unix_seconds_now()), 0u);
  EXPECT_EQ(ask::live_ids().size(), 2u);
}

TEST_F(AskList, ViewsForTheCardAndThePanels) {
  auto first = ask::open("a1", "Ann", "w1", "Ship it?", {"yes", "no"}, 60);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(first));
  outcomes_.park(std::get<ask::Parked>(first));
  EXPECT_TRUE(ask::release_agent("a1"));
  auto opened = ask::open("a2", "Bob", "w1", "Which branch?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(opened));
  outcomes_.park(std::get<ask::Parked>(opened));
  const std::string parked_id = std::get<ask::Parked>(opened).id;
  opened = ask::AskRefusal{};  // the asking call keeps only its wait
  const double now = record("a1")["_pending_ask"]["asked_at"].get<double>() + 20.5;

  auto v = ask::view_for_agent("a1", false, now);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->agent_name, "Ann");
  EXPECT_EQ(v->question, "Ship it?");
  EXPECT_EQ(v->options, (std::vector<std::string>{"yes", "no"}));
  EXPECT_EQ(v->age_secs, 20u);
  EXPECT_EQ(v->remaining_secs, 40u);
  // Its call was released: the question stays, detached.
  EXPECT_FALSE(v->waiting);
  EXPECT_TRUE(v->detached);
  auto waiting = ask::view_for_agent("a2", false, now);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->waiting);
  EXPECT_FALSE(waiting->detached);

  auto hidden = ask::view_for_agent("a1", true, now);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->agent_name, "Private agent");
  EXPECT_FALSE(hidden->question);
  EXPECT_TRUE(hidden->options.empty());
  EXPECT_EQ(ask::card_question("a1"), "Ship it?");
  EXPECT_FALSE(ask::view_for_agent("a3", false, now));
  EXPECT_FALSE(ask::card_question("a3"));
  for (const auto& view : ask::views_for_workspace("w1", now, [](const std::string& id) { return id == "a2"; }))
    EXPECT_EQ(view.agent_name, view.agent_id == "a2" ? "Private agent" : "Ann");

  // Clearing tells nobody: the parked call sees its channel close.
  ask::clear_all();
  EXPECT_TRUE(ask::live_ids().empty());
  EXPECT_EQ(outcomes_.of(parked_id), "unavailable");
  EXPECT_FALSE(record("a1").contains("_pending_ask"));
}

// A question whose asking call went away, or that no call ever waited on,
// stays on the card detached; an answer to it removes it and reaches no one.
TEST_F(AskList, QuestionsWithoutTheirCallAreDetached) {
  auto unwaited = ask::open("a1", "Ann", "w1", "Nobody waits?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(unwaited));
  const double now = core::feed::unix_seconds_now();
  auto view = ask::view_for_agent("a1", false, now);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->waiting) << "still held by the asking side";
  unwaited = ask::AskRefusal{};
  view = ask::view_for_agent("a1", false, now);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->waiting);
  EXPECT_TRUE(view->detached);

  auto opened = ask::open("a2", "Bob", "w1", "Still there?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(opened));
  const ask::Parked parked = std::get<ask::Parked>(opened);
  outcomes_.park(parked);
  opened = ask::AskRefusal{};
  EXPECT_TRUE(ask::view_for_agent("a2", false, now)->waiting);
  parked.abandon();
  view = ask::view_for_agent("a2", false, now);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->detached);
  EXPECT_TRUE(record("a2").contains("_pending_ask"));
  EXPECT_TRUE(ask::resolve(view->id, ask::Answer{"yes", false}));
  EXPECT_FALSE(ask::view_for_agent("a2", false, now));
  EXPECT_FALSE(record("a2").contains("_pending_ask"));
  EXPECT_EQ(outcomes_.of(parked.id), "") << "the answer goes nowhere";
  // Nor is the gone call told of a release.
  EXPECT_EQ(ask::release_agent("a1"), true);
  EXPECT_EQ(ask::release_all(), 0u);
}

// Eight questions with parked calls fill the list; a ninth is refused until
// one of them is detached, which is then evicted, oldest first.
TEST_F(AskList, NinthQuestionWaitsForAFreeSlot) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    const std::string agent = "slot" + std::to_string(i);
    auto opened = ask::open(agent, agent, "w9", "Q" + std::to_string(i), {}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ask::Parked>(opened));
    outcomes_.park(std::get<ask::Parked>(opened));
    ids.push_back(std::get<ask::Parked>(opened).id);
  }
  auto refused = ask::open("ninth", "Nine", "w9", "Me too?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::AskRefusal>(refused));
  EXPECT_EQ(std::get<ask::AskRefusal>(refused).tool_result(),
            "error: 8 of 8 question slots are already waiting on the user. Try again once one is answered.");
  // The agent's own newer question replaces its older one even when full.
  auto again = ask::open("slot0", "slot0", "w9", "Q0 again", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(again));
  EXPECT_EQ(outcomes_.of(ids[0]), "superseded");
  outcomes_.park(std::get<ask::Parked>(again));

  EXPECT_TRUE(ask::release_agent("slot3"));
  EXPECT_TRUE(ask::release_agent("slot5"));
  auto ninth = ask::open("ninth", "Nine", "w9", "Me too?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ask::Parked>(ninth));
  const auto left = ask::live_ids();
  EXPECT_EQ(left.size(), 8u);
  EXPECT_EQ(left.count(ids[3]), 0u);
  EXPECT_EQ(left.count(ids[5]), 1u);
  EXPECT_EQ(ask::release_all(), 7u);  // all but slot5, whose call was released already
}

// Saved questions come back detached; broken ones are skipped and vanish
// from their records at the next change of the list.
TEST_F(AskList, HydrateRestoresSavedQuestions) {
  auto saved = [](const std::string& agent, const std::string& question) {
    return Json{{"id", "ask-" + agent}, {"agent_id", agent}, {"agent_name", "N"}, {"workspace_id", "w1"},
                {"question", question}, {"asked_at", 100}};
  };
  store_->with_write([&](RawState& s) {
    s.agents["a1"]["_pending_ask"] = saved("a1", "Still?");
    s.agents["a2"]["_pending_ask"] = saved("a2", "");
    s.agents["a3"]["_pending_ask"] = Json{{"id", "ask-a3"}};
  });
  EXPECT_EQ(ask::hydrate(*store_), 1u);
  auto v = ask::view_for_agent("a1", false, 130);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->waiting);
  EXPECT_EQ(v->remaining_secs, 0u);
  EXPECT_EQ(v->age_secs, 30u);
  EXPECT_EQ(v->options, std::vector<std::string>{});
  EXPECT_EQ(ask::live_ids(), (std::set<std::string>{"ask-a1"}));
  // Hydrating again adds nothing for an agent already listed.
  EXPECT_EQ(ask::hydrate(*store_), 0u);
  EXPECT_TRUE(ask::resolve("ask-a1", ask::Declined{}));
  EXPECT_FALSE(record("a1").contains("_pending_ask"));
  EXPECT_FALSE(record("a2").contains("_pending_ask"));
  EXPECT_FALSE(ask::resolve("ask-a1", ask::Declined{}));
}

// The list comes before the state: entering it from inside the store is
// reported.
TEST_F(AskList, EnteringFromInsideTheStoreIsReported) {
#ifndef NDEBUG
  GTEST_SKIP() << "debug builds abort on this";
#endif
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  ask::live_ids();
  store_->with_read([](const RawState&) { return ask::live_ids(); });
  spdlog::set_default_logger(previous);
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ask: question list entered while this thread holds the state lock"), std::string::npos);
}

}  // namespace
