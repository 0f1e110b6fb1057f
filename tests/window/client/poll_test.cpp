// The state-poll thread against a scripted fake core. The catalogue clock is
// a fake that every pass moves on by one second, so the 15-second rule is
// checked pass by pass without sleeping through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "client/client.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeCore;
using Clock = std::chrono::steady_clock;

const std::string kOneAgent = R"({"agents":[{"id":"a1","workspace_id":"w1","name":"Ada"}]})";

// Scripted replies by route: the n-th call of a route gets the n-th entry
// (the last one repeats).
struct Script {
  std::vector<FakeCore::Reply> state{{200, kOneAgent}};
  std::vector<FakeCore::Reply> engines{{200, R"({"engines":{"a":{}}})"}};
  std::function<void(const std::string&)> on_request;
  std::atomic<std::size_t> state_calls{0}, engine_calls{0};

  FakeCore::Handler handler() {
    return [this](const FakeCore::Request& r) {
      if (on_request) on_request(r.target);
      if (r.target == "/api/state") return pick(state, state_calls++);
      if (r.target == "/api/engines") return pick(engines, engine_calls++);
      return FakeCore::Reply{404, ""};
    };
  }
  static FakeCore::Reply pick(const std::vector<FakeCore::Reply>& list, std::size_t n) {
    return list[std::min(n, list.size() - 1)];
  }
};

class StatePoll : public ::testing::Test {
 protected:
  void SetUp() override { client::wait_state_refresh(0ms); }
  void TearDown() override { stop(); }

  // Starts the poll; `each_pass` runs in the repaint hook with the pass number.
  void start(FakeCore& fake, std::function<void(int)> each_pass, std::chrono::milliseconds interval = 10ms) {
    client::PollTiming timing;
    timing.interval = interval;
    timing.now = [this] { return Clock::time_point(std::chrono::seconds(fake_seconds_.load())); };
    thread_ = client::start_state_poll({fake.base(), std::string(64, 'c')}, slots_,
                                       [this, each_pass] {
                                         int pass = ++passes_;
                                         each_pass(pass);
                                         ++fake_seconds_;
                                       },
                                       timing);
  }
  void stop() {
    slots_->stop = true;
    if (thread_.joinable()) thread_.join();
  }
  void wait_for_passes(int n) {
    auto deadline = Clock::now() + 30s;
    while (passes_.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(passes_.load(), n);
  }

  std::shared_ptr<client::PollSlots> slots_ = std::make_shared<client::PollSlots>();
  std::atomic<int> passes_{0};
  std::atomic<long> fake_seconds_{1000};
  std::thread thread_;
};

TEST_F(StatePoll, CatalogueOnTheFirstPassThenEveryFifteenWholeSeconds) {
  Script script;
  script.engines = {{200, R"({"engines":{"a":{}}})"}, {503, "{}"}, {200, R"({"engines":{"a":{},"b":{}}})"}};
  FakeCore fake(script.handler());
  std::vector<std::size_t> catalogue_at;  // catalogue reads seen by the end of each pass
  std::vector<std::size_t> engines_at;
  start(fake, [&](int pass) {
    catalogue_at.push_back(script.engine_calls);
    engines_at.push_back(slots_->engines.get().size());
    if (pass == 31) slots_->stop = true;
  });
  wait_for_passes(31);
  stop();
  ASSERT_EQ(catalogue_at.size(), 31u);
  for (int pass = 1; pass <= 31; ++pass) {
    std::size_t want = pass < 16 ? 1 : pass < 31 ? 2 : 3;
    EXPECT_EQ(catalogue_at[pass - 1], want) << "pass " << pass;
  }
  // The failed read of pass 16 kept the old list.
  EXPECT_EQ(engines_at[15], 1u);
  EXPECT_EQ(engines_at[30], 2u);
  EXPECT_EQ(script.state_calls, 31u);
  EXPECT_EQ(fake.count("GET", "/api/engines"), 3u);
}

TEST_F(StatePoll, AnEmptyListIsReadAgainEveryPass) {
  Script script;
  script.engines = {{503, "{}"}, {200, "{}"}, {200, R"({"engines":{"a":{}}})"}};
  FakeCore fake(script.handler());
  start(fake, [&](int pass) {
    if (pass == 6) slots_->stop = true;
  });
  wait_for_passes(6);
  stop();
  // Failed, empty, then one engine: three reads in a row, then none.
  EXPECT_EQ(script.engine_calls, 3u);
  EXPECT_EQ(slots_->engines.get().size(), 1u);
}

TEST_F(StatePoll, AFailedStateReadKeepsTheSnapshotAndSetsTheError) {
  Script script;
  script.state = {{200, kOneAgent}, {200, "not json"}, {404, ""}, {200, R"({"agents":[]})"}};
  FakeCore fake(script.handler());
  struct Seen {
    std::size_t agents;
    bool received;
    std::optional<std::string> error;
  };
  std::vector<Seen> seen;
  start(fake, [&](int pass) {
    seen.push_back({slots_->state.snapshot().agents.size(), slots_->state_received, slots_->last_error.get()});
    if (pass == 4) slots_->stop = true;
  });
  wait_for_passes(4);
  stop();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].agents, 1u);
  EXPECT_TRUE(seen[0].received);
  EXPECT_FALSE(seen[0].error);
  EXPECT_EQ(seen[1].agents, 1u);
  ASSERT_TRUE(seen[1].error);
  EXPECT_EQ(seen[1].error->rfind("parse /api/state: ", 0), 0u) << *seen[1].error;
  ASSERT_TRUE(seen[2].error);
  EXPECT_EQ(*seen[2].error, "GET " + fake.base() + "/api/state: http status: 404");
  EXPECT_TRUE(seen[2].received);
  EXPECT_EQ(seen[3].agents, 0u);
  EXPECT_TRUE(seen[3].received);
  EXPECT_FALSE(seen[3].error);
}

TEST_F(StatePoll, ManyPokesDuringAPassCostOneExtraRead) {
  Script script;
  script.on_request = [&](const std::string& target) {
    if (target == "/api/state" && script.state_calls == 0)
      for (int i = 0; i < 10; ++i) client::poke_state_refresh();
  };
  FakeCore fake(script.handler());
  std::vector<Clock::time_point> ends;
  start(
      fake,
      [&](int pass) {
        ends.push_back(Clock::now());
        if (pass == 3) slots_->stop = true;
      },
      1000ms);
  wait_for_passes(3);
  stop();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_LT(ends[1] - ends[0], 700ms);   // the pokes cut the first wait short
  EXPECT_GE(ends[2] - ends[1], 1000ms);  // one extra pass, then a full wait
  EXPECT_EQ(script.state_calls, 3u);
}

TEST_F(StatePoll, StopsWithinAboutASecondWithoutAnotherRead) {
  Script script;
  FakeCore fake(script.handler());
  start(fake, [](int) {}, 1000ms);
  wait_for_passes(1);
  auto t0 = Clock::now();
  stop();
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_EQ(script.state_calls, 1u);
  EXPECT_EQ(passes_, 1);
}

TEST_F(StatePoll, AStopDuringTheStateReadSkipsTheCatalogue) {
  Script script;
  script.on_request = [&](const std::string&) { slots_->stop = true; };
  FakeCore fake(script.handler());
  start(fake, [](int) {});
  if (thread_.joinable()) thread_.join();
  EXPECT_EQ(script.state_calls, 1u);
  EXPECT_EQ(script.engine_calls, 0u);
  EXPECT_EQ(passes_, 0);
}

TEST_F(StatePoll, AFailureInsideAPassDoesNotEndTheThread) {
  Script script;
  FakeCore fake(script.handler());
  start(fake, [&](int pass) {
    if (pass == 1) throw std::runtime_error("boom");
    if (pass == 2) slots_->stop = true;
  });
  wait_for_passes(2);
  stop();
  EXPECT_EQ(script.state_calls, 2u);
}

}  // namespace
