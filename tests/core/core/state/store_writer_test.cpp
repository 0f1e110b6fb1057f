#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::store::Json;
using core::store::RawState;
using core::store::Store;
using core::store::WriterClock;

// A clock that only moves when the test says so.
class ManualClock final : public WriterClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep_until(TimePoint deadline) override {
    std::unique_lock lock(mu_);
    sleeper_ = deadline;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= deadline || interrupted_; });
    sleeper_.reset();
    cv_.notify_all();
  }
  void interrupt() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

  static TimePoint at(std::chrono::milliseconds ms) { return TimePoint{} + ms; }

  // The deadline of the writer's current sleep, once it sleeps.
  std::optional<std::chrono::milliseconds> wait_sleeper(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return sleeper_.has_value(); })) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*sleeper_ - TimePoint{});
  }
  // Waits until the writer has left its sleep.
  void wait_awake() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return !sleeper_.has_value(); });
  }
  void advance_to(std::chrono::milliseconds ms) {
    std::lock_guard lock(mu_);
    now_ = at(ms);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_{};
  std::optional<TimePoint> sleeper_;
  bool interrupted_ = false;
};

bool wait_writes(const Store& s, std::uint64_t n) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (s.writes() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return s.writes() == n;
}

Store fresh_store() {
  Store s = Store::load_from(test_support::program_root() / "state.json");
  s.write_path = test_support::program_root() / "state.json";
  return s;
}

void add_agent(const Store& s, const std::string& id) {
  s.with_write([&](RawState& st) { st.agents[id] = Json{{"id", id}, {"workspace_id", "w"}}; });
}

TEST(StoreWriter, BurstOfMarksIsOneWriteAtTheEndOfTheWindow) {
  Store s = fresh_store();
  auto clock = std::make_shared<ManualClock>();
  auto writer = s.start_writer(clock);
  for (int i = 0; i < 20; ++i) {
    add_agent(s, "a" + std::to_string(i));
    s.mark_dirty();
  }
  EXPECT_EQ(clock->wait_sleeper(), 400ms);
  EXPECT_EQ(s.writes(), 0u);
  clock->advance_to(400ms);
  ASSERT_TRUE(wait_writes(s, 1));
  EXPECT_FALSE(clock->wait_sleeper(100ms));
  EXPECT_EQ(s.writes(), 1u);
  auto saved = Json::parse(test_support::read_file(s.write_path));
  EXPECT_EQ(saved["agents"].size(), 20u);
}

TEST(StoreWriter, WindowIsNotPushedBackByLaterMarks) {
  Store s = fresh_store();
  auto clock = std::make_shared<ManualClock>();
  auto writer = s.start_writer(clock);
  std::vector<std::chrono::milliseconds> deadlines;
  std::optional<std::chrono::milliseconds> open;
  std::uint64_t expected_writes = 0;
  // A change every 50 ms for one second.
  for (int t = 0; t <= 1000; t += 50) {
    const std::chrono::milliseconds now(t);
    clock->advance_to(now);
    if (open && *open <= now) {
      ASSERT_TRUE(wait_writes(s, ++expected_writes));
      open.reset();
    }
    add_agent(s, "a" + std::to_string(t));
    s.mark_dirty();
    if (!open) {
      open = clock->wait_sleeper();
      ASSERT_TRUE(open);
      deadlines.push_back(*open);
    }
  }
  // Later marks share the open window instead of extending it.
  EXPECT_EQ(deadlines, (std::vector<std::chrono::milliseconds>{400ms, 800ms, 1200ms}));
  EXPECT_EQ(s.writes(), 2u);
  clock->advance_to(1200ms);
  ASSERT_TRUE(wait_writes(s, 3));
  auto saved = Json::parse(test_support::read_file(s.write_path));
  EXPECT_EQ(saved["agents"].size(), 21u);
}

TEST(StoreWriter, FlushWritesAtOnceAndTheWaitingBatchFindsNothing) {
  Store s = fresh_store();
  auto clock = std::make_shared<ManualClock>();
  auto writer = s.start_writer(clock);
  add_agent(s, "a");
  s.mark_dirty();
  ASSERT_EQ(clock->wait_sleeper(), 400ms);
  s.flush();
  EXPECT_EQ(s.writes(), 1u);
  clock->advance_to(400ms);
  clock->wait_awake();
  EXPECT_FALSE(clock->wait_sleeper(100ms));
  EXPECT_EQ(s.writes(), 1u);
}

TEST(StoreWriter, ChangeWithoutMarkIsSavedOnlyWithTheNextSave) {
  Store s = fresh_store();
  auto clock = std::make_shared<ManualClock>();
  auto writer = s.start_writer(clock);
  add_agent(s, "quiet");
  EXPECT_FALSE(clock->wait_sleeper(100ms));
  EXPECT_FALSE(fs::exists(s.write_path));
  add_agent(s, "loud");
  s.mark_dirty();
  clock->wait_sleeper();
  clock->advance_to(400ms);
  ASSERT_TRUE(wait_writes(s, 1));
  auto saved = Json::parse(test_support::read_file(s.write_path));
  EXPECT_TRUE(saved["agents"].contains("quiet"));
  EXPECT_TRUE(saved["agents"].contains("loud"));
}

TEST(StoreWriter, FailedSaveLeavesNoTempAndIsRetriedOnTheNextMark) {
  Store s = fresh_store();
  // A folder in place of the target makes the rename fail.
  fs::create_directories(s.write_path / "keep");
  add_agent(s, "a");
  EXPECT_FALSE(s.write_to_disk());
  EXPECT_EQ(s.writes(), 0u);
  EXPECT_TRUE(fs::is_directory(s.write_path / "keep"));
  EXPECT_FALSE(fs::exists(core::store::sibling_with_suffix(s.write_path, ".tmp")));

  auto clock = std::make_shared<ManualClock>();
  auto writer = s.start_writer(clock);
  fs::remove_all(s.write_path);
  add_agent(s, "b");
  s.mark_dirty();
  clock->wait_sleeper();
  clock->advance_to(400ms);
  ASSERT_TRUE(wait_writes(s, 1));
  auto saved = Json::parse(test_support::read_file(s.write_path));
  EXPECT_TRUE(saved["agents"].contains("a"));
  EXPECT_TRUE(saved["agents"].contains("b"));
}

TEST(StoreWriter, FailedSaveKeepsThePreviousFile) {
  Store s = fresh_store();
  add_agent(s, "a");
  ASSERT_TRUE(s.write_to_disk());
  const std::string before = test_support::read_file(s.write_path);
  // A folder where the temporary file should go makes its creation fail.
  fs::create_directories(core::store::sibling_with_suffix(s.write_path, ".tmp"));
  add_agent(s, "b");
  EXPECT_FALSE(s.write_to_disk());
  EXPECT_EQ(s.writes(), 1u);
  EXPECT_EQ(test_support::read_file(s.write_path), before);
}

TEST(StoreWriter, TokenForCreatesOnceAndRegistersTheOwner) {
  test_support::write_file(test_support::program_root() / "state.json",
                           R"({"agents":{"a":{"id":"a"},"k":{"name":"no id"},"bad":3}})");
  Store s = fresh_store();
  auto t1 = s.token_for("a");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->size(), 32u);
  EXPECT_EQ(t1->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(s.dirty());
  s.flush();
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.token_for("a"), t1);
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.tokens()[*t1], "a");
  EXPECT_EQ(s.snapshot().agents["a"]["mcp_token"], *t1);

  auto t2 = s.token_for("k");
  ASSERT_TRUE(t2);
  EXPECT_EQ(s.tokens()[*t2], "k");
  EXPECT_FALSE(s.token_for("missing"));
  EXPECT_FALSE(s.token_for("bad"));
}

TEST(StoreWriter, ConcurrentSavesNeverMixFiles) {
  Store s = fresh_store();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        add_agent(s, "t" + std::to_string(t) + "-" + std::to_string(i));
        s.write_to_disk();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.writes(), 100u);
  auto saved = Json::parse(test_support::read_file(s.write_path));
  EXPECT_EQ(saved["agents"].size(), 100u);
  EXPECT_FALSE(fs::exists(core::store::sibling_with_suffix(s.write_path, ".tmp")));
}

TEST(StoreWriter, FailedMutatorBreaksTheStateLock) {
  Store s = fresh_store();
  EXPECT_THROW(s.with_write([](RawState&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  try {
    s.with_read([](const RawState&) { return 0; });
    FAIL() << "expected the lock to be broken";
  } catch (const core::store::LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "store state lock poisoned");
  }
  // The token index and the feed have their own locks.
  s.register_token("t", "a");
  EXPECT_EQ(s.tokens().size(), 1u);
}

}  // namespace

namespace {

TEST(StoreWriter, SystemClockWriterSavesAndStopsPromptly) {
  Store s = fresh_store();
  auto writer = s.start_writer();
  add_agent(s, "a");
  s.mark_dirty();
  ASSERT_TRUE(wait_writes(s, 1));
  // Stopping inside a window ends the writer; the shutdown flush saves.
  add_agent(s, "b");
  s.mark_dirty();
  writer->stop();
  s.flush();
  EXPECT_TRUE(Json::parse(test_support::read_file(s.write_path))["agents"].contains("b"));
}

}  // namespace
