// The schedule runner's passes with a scripted control and clock, the
// start-up settlement, and the precheck command with real processes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/schedule.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace {

using namespace core::schedule;
using Json = nlohmann::ordered_json;
using core::store::Store;

double utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return static_cast<double>(test_support::utc_epoch(y, mo, d, h, mi, s));
}

class ScriptedClock final : public RunnerClock {
 public:
  Moment wall = from_epoch(0);
  std::chrono::steady_clock::time_point mono{};
  Moment wall_now() override { return wall; }
  std::chrono::steady_clock::time_point mono_now() override { return mono; }
  bool sleep_until(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) override {
    if (mono < deadline) mono = deadline;
    return !stop.load();
  }
  void advance(std::chrono::seconds s) {
    mono += s;
    wall += s;
  }
};

class ScriptedControl final : public RunControl {
 public:
  std::map<std::string, bool> busy;
  std::function<PrecheckResult(const std::string&, const std::string&)> precheck = [](const std::string&,
                                                                                     const std::string&) {
    PrecheckResult r;
    r.exit_code = 0;
    return r;
  };
  std::vector<std::string> started;
  std::vector<std::string> prechecks;
  bool agent_busy(const std::string& id) override { return busy[id]; }
  PrecheckResult run_precheck(const std::string& command, const std::string& folder) override {
    prechecks.push_back(command);
    return precheck(command, folder);
  }
  void start_pane(const std::string& id) override { started.push_back(id); }
};

using K = TickAction::Kind;

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    take_run_now();
    store_.with_write([](core::store::RawState& st) {
      st.workspaces["w1"] = {{"id", "w1"}, {"name", "One"}, {"path", "/"}};
      st.agents["a1"] = {{"id", "a1"}, {"name", "Ada"}, {"workspace_id", "w1"}};
    });
  }
  void TearDown() override {
    if (old_tz_)
      ::setenv("TZ", old_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    take_run_now();
  }

  // A schedule as stored, daily at 09:00 and due at `due`.
  Schedule daily(const std::string& id, double due, const std::string& precheck = "") {
    Schedule s;
    s.id = id;
    s.name = "Due soon " + id;
    s.enabled = true;
    s.spec = DailyAt{9, 0};
    s.workspace_id = "w1";
    s.agent_id = "a1";
    s.prompt = "Run the suite.";
    s.precheck = precheck;
    s.next_fire_at = due;
    store_.with_write([&](core::store::RawState& st) { put_locked(st, s); });
    return s;
  }
  std::vector<TickAction> pass(double at_secs) {
    clock_.wall = from_epoch(at_secs);
    return tick(store_, clock_.wall, control_, clock_, RunnerConfig{});
  }
  Schedule read(const std::string& id) { return *get(store_, id); }
  Json agent() {
    return store_.with_read([](const core::store::RawState& st) { return st.agents["a1"]; });
  }

  Store store_ = Store::load_from(test_support::sandbox() / "state.json");
  ScriptedClock clock_;
  ScriptedControl control_;
  std::optional<std::string> old_tz_;
  const double nine_ = utc(2026, 6, 10, 9, 0);
  const double tomorrow_ = utc(2026, 6, 11, 9, 0);
};

TEST_F(Runner, DueFireDeliversRecordsAndReArms) {
  daily("s1", nine_);
  auto acts = pass(nine_ + 20);
  ASSERT_EQ(acts, (std::vector<TickAction>{{K::Delivered, "s1", std::nullopt}}));
  Schedule s = read("s1");
  EXPECT_EQ(s.next_fire_at, tomorrow_);
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].outcome, Outcome::Completed);
  EXPECT_EQ(s.history[0].agent_name, "Ada");
  EXPECT_EQ(s.history[0].tail, "queued \u2014 it is delivered as soon as the pane is ready");
  EXPECT_EQ(s.history[0].started_at, nine_ + 20);
  EXPECT_EQ(control_.started, (std::vector<std::string>{"a1"}));
  Json a = agent();
  EXPECT_EQ(a["task"], "Due soon s1 \u00b7 scheduled");
  ASSERT_EQ(a["_pending_prompts"].size(), 1u);
  EXPECT_EQ(a["_pending_prompts"][0]["text"], "[scheduled: Due soon s1] Run the suite.");
  const std::string key = a["_pending_prompts"][0]["key"];
  EXPECT_EQ(key.rfind("schedule:s1:", 0), 0u);
  EXPECT_EQ(key.size(), std::string("schedule:s1:").size() + 8);
  auto feed = store_.feed_for_workspace("w1");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["kind"], "schedule");
  EXPECT_EQ(feed[0]["from"], "Schedule");
  EXPECT_EQ(feed[0]["to"], "Ada");
  EXPECT_EQ(feed[0]["text"], "Due soon s1");
  EXPECT_TRUE(store_.dirty());
  // Nothing is due on the next pass.
  EXPECT_TRUE(pass(nine_ + 50).empty());
}

TEST_F(Runner, LateFireIsMissedWithinFiveMinutesItStillRuns) {
  daily("late", nine_);
  daily("onTime", nine_);
  clock_.wall = from_epoch(nine_ + 360);
  auto acts = pass(nine_ + 360);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0], (TickAction{K::Recorded, "late", Outcome::SkippedMissed}));
  Schedule s = read("late");
  EXPECT_EQ(s.next_fire_at, tomorrow_);
  EXPECT_EQ(s.history[0].outcome, Outcome::SkippedMissed);
  EXPECT_EQ(s.history[0].agent_name, "");
  EXPECT_EQ(s.history[0].tail.rfind("its time passed while nothing was running it", 0), 0u);
  EXPECT_TRUE(control_.started.empty());

  daily("four", nine_);
  EXPECT_EQ(pass(nine_ + 240), (std::vector<TickAction>{{K::Delivered, "four", std::nullopt}}));
}

TEST_F(Runner, BudgetDefersTheSecondPrecheckToTheNextPass) {
  daily("p1", nine_, "slow");
  daily("p2", nine_, "fast");
  control_.precheck = [this](const std::string& cmd, const std::string&) {
    if (cmd == "slow") clock_.advance(std::chrono::seconds(45));
    PrecheckResult r;
    r.exit_code = 0;
    return r;
  };
  auto acts = pass(nine_ + 200);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[1], (TickAction{K::Deferred, "p2", std::nullopt}));
  Schedule s = read("p2");
  EXPECT_EQ(s.deferred_at, nine_ + 200);
  EXPECT_EQ(s.next_fire_at, nine_);
  EXPECT_TRUE(s.history.empty());
  // Over five minutes after the due time, but within five of the deferral.
  EXPECT_EQ(pass(nine_ + 400), (std::vector<TickAction>{{K::Delivered, "p2", std::nullopt}}));
  s = read("p2");
  EXPECT_EQ(s.deferred_at, 0);
  EXPECT_EQ(s.next_fire_at, tomorrow_);
}

TEST_F(Runner, RunNowDeferredForBudgetIsAskedAgain) {
  daily("p1", nine_, "slow");
  Schedule r = daily("r", 0, "check");
  control_.precheck = [this](const std::string& cmd, const std::string&) {
    if (cmd == "slow") clock_.advance(std::chrono::seconds(31));
    PrecheckResult res;
    res.exit_code = 0;
    return res;
  };
  request_run_now("r");
  auto acts = pass(nine_ + 1);
  EXPECT_EQ(acts.back(), (TickAction{K::Deferred, "r", std::nullopt}));
  EXPECT_EQ(pending_run_now(), (std::vector<std::string>{"r"}));
  EXPECT_EQ(read("r").deferred_at, 0);
  EXPECT_EQ(pass(nine_ + 40), (std::vector<TickAction>{{K::Delivered, "r", std::nullopt}}));
}

TEST_F(Runner, RunNowOnADisabledSchedule) {
  Schedule s = daily("off", 0);
  s.enabled = false;
  store_.with_write([&](core::store::RawState& st) { put_locked(st, s); });
  request_run_now("off");
  request_run_now("nobody-has-this-id");
  EXPECT_EQ(pass(nine_), (std::vector<TickAction>{{K::Delivered, "off", std::nullopt}}));
  Schedule after = read("off");
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.next_fire_at, 0);
  EXPECT_EQ(after.history.size(), 1u);
  // Busy with the queue policy: spent without a record, queued stays false.
  control_.busy["a1"] = true;
  s = read("off");
  s.overlap = OverlapPolicy::Queue;
  store_.with_write([&](core::store::RawState& st) { put_locked(st, s); });
  request_run_now("off");
  EXPECT_EQ(pass(nine_ + 30), (std::vector<TickAction>{{K::Queued, "off", std::nullopt}}));
  EXPECT_FALSE(read("off").queued);
  EXPECT_EQ(read("off").history.size(), 1u);
}

TEST_F(Runner, OverlapSkipAndQueue) {
  control_.busy["a1"] = true;
  daily("skip", nine_);
  Schedule q = daily("queue", nine_);
  q.overlap = OverlapPolicy::Queue;
  store_.with_write([&](core::store::RawState& st) { put_locked(st, q); });
  auto acts = pass(nine_ + 5);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0], (TickAction{K::Recorded, "skip", Outcome::SkippedOverlap}));
  EXPECT_EQ(acts[1], (TickAction{K::Queued, "queue", std::nullopt}));
  EXPECT_EQ(read("skip").history[0].tail, "the previous run was still working");
  EXPECT_TRUE(read("queue").queued);
  EXPECT_EQ(read("queue").next_fire_at, tomorrow_);
  // Still busy: stays queued, nothing recorded.
  EXPECT_TRUE(pass(nine_ + 35).empty());
  control_.busy["a1"] = false;
  EXPECT_EQ(pass(nine_ + 65), (std::vector<TickAction>{{K::Delivered, "queue", std::nullopt}}));
  EXPECT_FALSE(read("queue").queued);
  EXPECT_EQ(read("queue").history.size(), 1u);
}

TEST_F(Runner, MissingAgentFailsAndStaysArmed) {
  Schedule s = daily("gone", nine_);
  s.agent_id = "deleted-agent";
  store_.with_write([&](core::store::RawState& st) { put_locked(st, s); });
  EXPECT_EQ(pass(nine_ + 5), (std::vector<TickAction>{{K::Recorded, "gone", Outcome::Failed}}));
  Schedule after = read("gone");
  EXPECT_TRUE(after.enabled);
  EXPECT_EQ(after.next_fire_at, tomorrow_);
  EXPECT_EQ(after.history[0].tail, "the agent this schedule runs on no longer exists");
  EXPECT_EQ(after.history[0].agent_id, "deleted-agent");
}

TEST_F(Runner, PrecheckFailureAndDeletionDuringPrecheck) {
  daily("dirty", nine_, "git diff --quiet");
  daily("doomed", nine_, "slow");
  control_.precheck = [this](const std::string& cmd, const std::string&) {
    PrecheckResult r;
    if (cmd == "slow") {
      delete_schedule(store_, "doomed");
      r.exit_code = 0;
    } else {
      r.exit_code = 1;
      r.output = "dirty\nwarning";
    }
    return r;
  };
  auto acts = pass(nine_ + 5);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0], (TickAction{K::Recorded, "dirty", Outcome::SkippedPrecheck}));
  EXPECT_EQ(acts[1], (TickAction{K::Abandoned, "doomed", std::nullopt}));
  EXPECT_EQ(read("dirty").history[0].tail, "precheck exited 1: dirty warning");
  EXPECT_FALSE(get(store_, "doomed"));
  EXPECT_TRUE(control_.started.empty());
}

TEST_F(Runner, AnEarlierUndeliveredPromptOfTheScheduleIsReplaced) {
  daily("rep", nine_);
  store_.with_write([](core::store::RawState& st) {
    st.agents["a1"]["_pending_prompts"] =
        Json::array({Json{{"key", "schedule:rep:00000000"}, {"text", "OLD"}, {"created_at", 1}},
                     Json{{"key", "chat:x:a1:1"}, {"text", "OTHER"}, {"created_at", 1}}});
  });
  EXPECT_EQ(pass(nine_ + 5), (std::vector<TickAction>{{K::Delivered, "rep", std::nullopt}}));
  EXPECT_EQ(read("rep").history[0].tail,
            "queued \u2014 and it replaced an earlier scheduled prompt this agent never came up to receive");
  Json pending = agent()["_pending_prompts"];
  int ours = 0;
  for (const auto& p : pending) {
    if (p["key"].get<std::string>().rfind("schedule:rep:", 0) == 0) {
      ++ours;
      EXPECT_EQ(p["text"], "[scheduled: Due soon rep] Run the suite.");
    }
  }
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(pending.size(), 2u);
}

TEST_F(Runner, MalformedHistoryIsNeverFired) {
  Schedule s = daily("bad", nine_);
  store_.with_write([](core::store::RawState& st) {
    st.schedules["bad"]["history"] =
        Json::array({Json{{"started_at", 1}, {"ended_at", 2}, {"outcome", "exploded"}}});
  });
  const Json before = store_.with_read([](const core::store::RawState& st) { return st.schedules["bad"]; });
  EXPECT_TRUE(pass(nine_ + 5).empty());
  EXPECT_EQ(store_.with_read([](const core::store::RawState& st) { return st.schedules["bad"]; }), before);
}

TEST_F(Runner, HistoryStaysAtFiftyAcrossRuns) {
  Schedule s = daily("many", nine_);
  for (int i = 0; i < 50; ++i) s.push_history(RunRecord{static_cast<double>(i), 0, Outcome::Completed, "", "", ""});
  store_.with_write([&](core::store::RawState& st) { put_locked(st, s); });
  pass(nine_ + 5);
  Schedule after = read("many");
  ASSERT_EQ(after.history.size(), 50u);
  EXPECT_EQ(after.history.front().started_at, 1);
  EXPECT_EQ(after.history.back().outcome, Outcome::Completed);
}

TEST_F(Runner, StartUpSettlesWhatFellDueWhileClosed) {
  const double now = nine_ + 3600;
  daily("due", nine_);
  Schedule q = daily("queued", tomorrow_);
  q.queued = true;
  q.deferred_at = 123;
  Schedule off = daily("off", nine_ - 86400);
  off.enabled = false;
  Schedule future = daily("future", tomorrow_);
  store_.with_write([&](core::store::RawState& st) {
    put_locked(st, q);
    put_locked(st, off);
    st.schedules["odd"] = Json::parse(
        R"({"id":"odd","name":"n","enabled":true,"spec":{"kind":"every_hours","hours":2.5},"next_fire_at":1})");
  });
  const std::string odd_before =
      store_.with_read([](const core::store::RawState& st) { return st.schedules["odd"].dump(); });
  const Json future_before = store_.with_read([](const core::store::RawState& st) { return st.schedules["future"]; });
  EXPECT_EQ(settle_at_start(store_, from_epoch(now)), 3u);
  Schedule d = read("due");
  EXPECT_EQ(d.next_fire_at, tomorrow_);
  ASSERT_EQ(d.history.size(), 1u);
  EXPECT_EQ(d.history[0].outcome, Outcome::SkippedMissed);
  Schedule qq = read("queued");
  EXPECT_FALSE(qq.queued);
  EXPECT_EQ(qq.deferred_at, 0);
  EXPECT_EQ(qq.next_fire_at, tomorrow_);
  EXPECT_EQ(read("off").next_fire_at, 0);
  EXPECT_TRUE(read("off").history.empty());
  EXPECT_EQ(store_.with_read([](const core::store::RawState& st) { return st.schedules["odd"].dump(); }), odd_before);
  EXPECT_EQ(store_.with_read([](const core::store::RawState& st) { return st.schedules["future"]; }), future_before);
  // A second start changes nothing.
  EXPECT_EQ(settle_at_start(store_, from_epoch(now + 5)), 0u);
}

TEST_F(Runner, LoopSpacesPassesAndStops) {
  daily("loop", nine_ + 60);
  clock_.wall = from_epoch(nine_);
  std::atomic<bool> stop{false};
  struct Counting final : RunnerClock {
    ScriptedClock& inner;
    std::atomic<bool>& stop;
    std::vector<std::chrono::steady_clock::time_point> sleeps;
    Counting(ScriptedClock& c, std::atomic<bool>& s) : inner(c), stop(s) {}
    Moment wall_now() override { return inner.wall_now(); }
    std::chrono::steady_clock::time_point mono_now() override { return inner.mono_now(); }
    bool sleep_until(std::chrono::steady_clock::time_point d, const std::atomic<bool>& st) override {
      sleeps.push_back(d);
      const auto before = inner.mono;
      inner.sleep_until(d, st);
      inner.wall += inner.mono - before;
      if (sleeps.size() == 4) stop.store(true);
      return !st.load();
    }
  } counting(clock_, stop);
  const auto start = clock_.mono;
  run_until(store_, stop, counting, control_, RunnerConfig{});
  ASSERT_EQ(counting.sleeps.size(), 4u);
  EXPECT_EQ(counting.sleeps[0] - start, std::chrono::seconds(30));
  EXPECT_EQ(counting.sleeps[1] - start, std::chrono::seconds(60));
  // The pass at 09:01 delivered.
  EXPECT_EQ(read("loop").history.size(), 1u);
}

// ---------------------------------------------------------------- precheck command

bool process_seen(const std::string& needle) {
  // The shell that ran the command is not the command.
  for (const auto& cmd : test_support::running_command_lines())
    if (cmd.find(needle) != std::string::npos && cmd.find("/bin/sh") == std::string::npos) return true;
  return false;
}

// A killed process may take a moment to go; give it two seconds.
bool process_left(const std::string& needle) {
  for (int i = 0; i < 40; ++i) {
    if (!process_seen(needle)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(Precheck, ExitStatusesAndReasons) {
  struct Case {
    const char* command;
    bool passed;
    const char* reason;
    const char* output;
  };
  const Case cases[] = {
      {"true", true, "precheck passed", ""},
      {"   ", true, "precheck passed", ""},
      {"false", false, "precheck exited 1", ""},
      {"exit 3", false, "precheck exited 3", ""},
      {"echo dirty; echo warning >&2; exit 1", false, "precheck exited 1", "dirty\nwarning\n"},
      {"echo only-err >&2; exit 2", false, "precheck exited 2", "only-err\n"},
      {"kill -9 $$", false, "precheck stopped without an exit code", ""},
  };
  for (const auto& c : cases) {
    PrecheckResult r = run_precheck_command(c.command, "");
    EXPECT_EQ(r.passed(), c.passed) << c.command;
    EXPECT_EQ(precheck_reason(r), c.reason) << c.command;
    EXPECT_EQ(r.output, c.output) << c.command;
  }
  PrecheckResult r = run_precheck_command("echo dirty; echo warning >&2; exit 1", "");
  RunRecord rec;
  EXPECT_EQ(rec.with_tail(precheck_reason(r) + ": " + r.output).tail, "precheck exited 1: dirty warning");
  PrecheckResult not_started;
  not_started.start_error = "No such file or directory";
  EXPECT_EQ(precheck_reason(not_started), "precheck could not start: No such file or directory");
}

TEST(Precheck, FolderAndOutputLimits) {
  const auto dir = test_support::sandbox() / "work";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(run_precheck_command("pwd -P", dir.string()).output, std::filesystem::canonical(dir).string());
  char here[4096];
  ASSERT_TRUE(::getcwd(here, sizeof here));
  EXPECT_EQ(run_precheck_command("pwd -P", (dir / "missing").string()).output, std::string(here));
  // 200,000 bytes on each stream: read to the end, kept to 64 KiB, passes.
  PrecheckResult big =
      run_precheck_command("head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2", "");
  EXPECT_TRUE(big.passed()) << precheck_reason(big);
  EXPECT_EQ(big.output.size(), 65536u * 2 + 1);
}

TEST(Precheck, HangIsStoppedAtTheLimitWithItsGroup) {
  const auto t0 = std::chrono::steady_clock::now();
  PrecheckResult r = run_precheck_command("sleep 611; true", "", std::chrono::seconds(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exit_code);
  EXPECT_EQ(precheck_reason(r, std::chrono::seconds(1)), "precheck exceeded 1s and was stopped");
  EXPECT_EQ(precheck_reason(r), "precheck exceeded 60s and was stopped");
  EXPECT_FALSE(process_left("sleep 611"));
  // A background child that keeps the pipes open does not hold the runner.
  const auto t1 = std::chrono::steady_clock::now();
  PrecheckResult bg = run_precheck_command("sleep 612 & exit 0", "", std::chrono::seconds(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
  EXPECT_TRUE(bg.passed()) << precheck_reason(bg);
  EXPECT_FALSE(process_left("sleep 612"));
}

TEST(Precheck, ClaimsAreExclusiveUntilReleased) {
  auto first = claim_precheck("c1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(claim_precheck("c1"));
  EXPECT_TRUE(claim_precheck("c2"));
  first.reset();
  EXPECT_TRUE(claim_precheck("c1"));
}

}  // namespace
