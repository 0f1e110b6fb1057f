// The prompt-delivery queue on the agent record, its store steps, the launch
// claim settlement and the per-agent flusher, driven with a manual clock and
// substitute panes in the real pane registry.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/panes/manual_clock.hpp"
#include "panes/agent_pty.hpp"
#include "core/conduct/queue.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"
#include "support/sub_pane.hpp"

namespace {

using namespace std::chrono_literals;
using core::store::Json;
using core::store::RawState;
using core::store::Store;
namespace q = core::conduct::queue;
using Outcome = q::FlushOutcome;
using Kind = q::FlushOutcome::Kind;

Store store_with(const Json& state) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state.dump());
  return Store::load_from(path);
}

Json prompt(const std::string& key, const std::string& text) {
  return Json{{"key", key}, {"text", text}, {"created_at", 0}};
}

// Agent a1 with the given queue and goal g1 with tasks taskq001 (queued)
// and t-run (running).
Json state_with(Json pending, Json agent_extra = Json::object()) {
  Json a1 = {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}, {"_pending_prompts", std::move(pending)}};
  a1.update(agent_extra);
  Json tasks = Json::array({Json{{"id", "taskq001"}, {"status", "queued"}}, Json{{"id", "t-run"}, {"status", "running"}}});
  return Json{{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}}}}},
              {"agents", {{"a1", a1}}},
              {"goals", {{"g1", {{"id", "g1"}, {"tasks", tasks}}}}}};
}

Json agent_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.agents.contains(id) ? st.agents[id] : Json(); });
}
Json goal_of(const Store& s, const std::string& id) {
  return s.with_read([&](const RawState& st) { return st.goals[id]; });
}
std::vector<std::string> keys_of(const Store& s, const std::string& id) {
  std::vector<std::string> out;
  const Json agent = agent_of(s, id);
  for (const auto& e : agent["_pending_prompts"]) out.push_back(e.value("key", ""));
  return out;
}

using test_support::SubPane;

TEST(PromptQueue, FamiliesLabelsAndReplay) {
  const std::vector<std::pair<std::string, std::string>> families = {
      {"goal:g1:plan", "goal:g1:plan"},        {"goal:g1:plan-retry-2", "goal:g1:plan"},
      {"goal:g1:complete", "goal:g1:complete"}, {"goal:g1:failed:t1", "goal:g1:failed:t1"},
      {"task:7:x", "task:7"},                   {"task:", "task:"},
      {"schedule:s1:ab12cd34", "schedule:s1"}, {"chat:a:b:c", "chat:a:b:c"},
      {"rename:a1", "rename:a1"},               {"task", "task"}};
  for (const auto& [key, fam] : families) EXPECT_EQ(q::prompt_family(key), fam) << key;

  EXPECT_EQ(q::unix_to_utc_label(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(q::unix_to_utc_label(86399.9), "1970-01-01 23:59:59 UTC");
  EXPECT_EQ(q::unix_to_utc_label(-1), "1969-12-31 23:59:59 UTC");
  EXPECT_EQ(q::unix_to_utc_label(951782400), "2000-02-29 00:00:00 UTC");

  EXPECT_EQ(q::replay_text("chat:Conductor:a2:abcd1234", "hi", 0), "[queued 1970-01-01 00:00:00 UTC] hi");
  EXPECT_EQ(q::replay_text("chat:", "hi", 0), "[queued 1970-01-01 00:00:00 UTC] hi");
  EXPECT_EQ(q::replay_text("chat", "hi", 0), "hi");
  EXPECT_EQ(q::replay_text("manual:x:y:z", "hi", 0), "hi");
}

TEST(PromptQueue, QueuingWithoutAPaneKeepsOnePromptPerFamily) {
  Store s = store_with(state_with(Json::array({prompt("goal:goal0002:plan-1", "P1"), prompt("task:zzz9", "T")})));
  EXPECT_FALSE(q::queue_prompt(s, "a1", "P2", "goal:goal0002:plan-2"));
  EXPECT_EQ(keys_of(s, "a1"), (std::vector<std::string>{"task:zzz9", "goal:goal0002:plan-2"}));

  EXPECT_FALSE(q::queue_prompt(s, "a1", "PROMPT-ONE", "task:taskq001"));
  EXPECT_FALSE(q::queue_prompt(s, "a1", "PROMPT-TWO", "task:taskq001"));
  Json pending = agent_of(s, "a1")["_pending_prompts"];
  ASSERT_EQ(pending.back()["key"], "task:taskq001");
  EXPECT_EQ(pending.back()["text"], "PROMPT-TWO");
  EXPECT_EQ(keys_of(s, "a1"), (std::vector<std::string>{"task:zzz9", "goal:goal0002:plan-2", "task:taskq001"}));
  EXPECT_TRUE(pending.back()["created_at"].is_number_float());
  // Chat keys are their own family: two messages both wait.
  EXPECT_FALSE(q::queue_prompt(s, "a1", "m1", "chat:b:a1:1"));
  EXPECT_FALSE(q::queue_prompt(s, "a1", "m2", "chat:b:a1:2"));
  EXPECT_EQ(keys_of(s, "a1").size(), 5u);
  // Each queued text also went to the inbox, with kind and sender from the key.
  Json inbox = agent_of(s, "a1")["_inbox"];
  ASSERT_FALSE(inbox.empty());
  EXPECT_EQ(inbox.back()["kind"], "chat");
  EXPECT_EQ(inbox.back()["from"], "b");

  // An empty key becomes 32 lowercase hex digits.
  EXPECT_FALSE(q::queue_prompt(s, "a1", "anon", ""));
  const std::string random_key = keys_of(s, "a1").back();
  EXPECT_EQ(random_key.size(), 32u);
  EXPECT_EQ(random_key.find_first_not_of("0123456789abcdef"), std::string::npos);

  // No such agent: nothing written anywhere.
  const Json before = s.snapshot().agents;
  EXPECT_FALSE(q::queue_prompt(s, "ghost", "x", "task:1"));
  EXPECT_EQ(s.snapshot().agents, before);
}

TEST(PromptQueue, LivePaneTakesAFreshPromptAtOnceButAReplacementWaits) {
  Store s = store_with(state_with(Json::array()));
  SubPane pane("a1", std::chrono::steady_clock::now());
  EXPECT_TRUE(q::queue_prompt(s, "a1", "line one\nline two", "goal:g1:plan"));
  EXPECT_EQ(pane.typed(), (std::vector<std::string>{"line one line two"}));
  EXPECT_TRUE(agent_of(s, "a1")["_pending_prompts"].empty());
  EXPECT_EQ(goal_of(s, "g1")["prompt_attempts"], 1);

  // A pane that is not alive leaves the prompt pending and starts no flusher.
  pane.handle.set_alive(false);
  EXPECT_FALSE(q::queue_prompt(s, "a1", "later", "task:taskq001"));
  EXPECT_TRUE(pane.typed().empty());
  EXPECT_EQ(keys_of(s, "a1"), (std::vector<std::string>{"task:taskq001"}));
  EXPECT_FALSE(q::FLUSHERS.contains("a1"));
}

TEST(PromptQueue, DeliveryStamps) {
  Json st = state_with(Json::array());
  st["goals"]["g1"]["prompt_attempts"] = 2.5;
  st["goals"]["g2"] = {{"id", "g2"}, {"prompt_attempts", -3}};
  Store s = store_with(st);
  s.with_write([](RawState& r) {
    q::settle_delivered_prompt_locked(r, "goal:g1:plan-retry-1");
    q::settle_delivered_prompt_locked(r, "goal:g2:plan");
    q::settle_delivered_prompt_locked(r, "goal:g2:complete");
    q::settle_delivered_prompt_locked(r, "task:taskq001:extra");
    q::settle_delivered_prompt_locked(r, "task:t-run");
  });
  EXPECT_EQ(goal_of(s, "g1")["prompt_attempts"], 1);
  EXPECT_TRUE(goal_of(s, "g1")["last_prompt_at"].is_number());
  EXPECT_EQ(goal_of(s, "g2")["prompt_attempts"], -2);
  Json tasks = goal_of(s, "g1")["tasks"];
  EXPECT_EQ(tasks[0]["status"], "dispatched");
  EXPECT_TRUE(tasks[0]["dispatched_at"].is_number());
  EXPECT_EQ(tasks[1]["status"], "running");
  EXPECT_FALSE(tasks[1].contains("dispatched_at"));

  s.with_read([](const RawState& r) {
    auto loc = q::find_task_location(r, "t-run");
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->goal_id, "g1");
    EXPECT_EQ(loc->index, 1u);
    EXPECT_FALSE(q::find_task_location(r, "nope"));
    EXPECT_EQ(q::task_fields(r, "g1", 1).status, "running");
    EXPECT_EQ(q::task_fields(r, "g1", 9).status, "");
  });
}

TEST(PromptQueue, FlusherDeliveredStepSettlesAKeyNoLongerPending) {
  Store s = store_with(state_with(Json::array()));
  q::flusher_delivered_step(s, "a1", "task:taskq001");
  EXPECT_EQ(goal_of(s, "g1")["tasks"][0]["status"], "dispatched");
  EXPECT_FALSE(q::flusher_check_step(s, "a1"));
  EXPECT_FALSE(q::flusher_check_step(s, "ghost"));
}

TEST(PromptQueue, ClaimResolution) {
  Json first = prompt("task:taskq001", "T");
  first["argv_launch"] = "n1";
  Store s = store_with(state_with(Json::array({first, prompt("chat:b:a1:1", "C")})));
  // Not delivered: the entry stays, without its tag.
  EXPECT_EQ(q::resolve_first_prompt_claim(s, "a1", "n1", false), 1u);
  EXPECT_FALSE(agent_of(s, "a1")["_pending_prompts"][0].contains("argv_launch"));
  EXPECT_EQ(keys_of(s, "a1").size(), 2u);
  // Delivered: exactly the tagged entry goes, and its task is dispatched.
  s.with_write([](RawState& r) { q::claim_first_prompt_locked(r, "a1", "n2"); });
  EXPECT_EQ(q::resolve_first_prompt_claim(s, "a1", "n2", true), 1u);
  EXPECT_EQ(keys_of(s, "a1"), (std::vector<std::string>{"chat:b:a1:1"}));
  EXPECT_EQ(goal_of(s, "g1")["tasks"][0]["status"], "dispatched");
  EXPECT_EQ(q::resolve_first_prompt_claim(s, "a1", "", true), 0u);
}

// The gates, each case on a fresh pane: pane age and time since its last
// output, as the manual clock sees them.
TEST(PromptFlusher, ReadinessGates) {
  struct Case {
    const char* name;
    agent_pty::Duration age;
    agent_pty::Duration since_output;
    agent_pty::Activity activity;
    bool delivered;
  };
  using A = agent_pty::Activity;
  const std::vector<Case> cases = {
      {"age 0", 0s, 0s, A::Waiting, false},
      {"age 2, quiet", 2s, 2s, A::Waiting, false},
      {"age 3.5, output 0.1 s ago, working", 3500ms, 100ms, A::Working, false},
      {"age 3.5, output 1.5 s ago", 3500ms, 1500ms, A::Working, true},
      {"quiet at exactly 1.25 s", 4s, 1250ms, A::Working, true},
      {"not quiet at 1.249 s", 4s, 1249ms, A::Working, false},
      {"age 8, noisy, working", 8s, 0s, A::Working, false},
      {"age 8, noisy, waiting", 8s, 0s, A::Waiting, true},
      {"age 8, noisy, finished", 8s, 0s, A::Finished, true},
      {"age 7.9, noisy, waiting", 7900ms, 0s, A::Waiting, false},
  };
  for (const auto& c : cases) {
    Store s = store_with(state_with(Json::array({prompt("task:taskq001", "PROMPT-TWO")})));
    ManualClock clock;
    SubPane pane("a1", clock.now());
    clock.advance(c.age);
    pane.handle.set_last_output(clock.now() - c.since_output);
    pane.handle.set_activity(c.activity);
    const Outcome out = q::flush_step(s, "a1", clock);
    if (!c.delivered) {
      EXPECT_EQ(out.kind, Kind::NotReady) << c.name;
      EXPECT_TRUE(pane.typed().empty()) << c.name;
      EXPECT_EQ(keys_of(s, "a1").size(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(out, (Outcome{Kind::Delivered, "task:taskq001"})) << c.name;
    EXPECT_EQ(out.describe(), "Delivered(\"task:taskq001\")");
    EXPECT_EQ(pane.typed(), (std::vector<std::string>{"PROMPT-TWO"})) << c.name;
    EXPECT_TRUE(agent_of(s, "a1")["_pending_prompts"].empty()) << c.name;
    Json task = goal_of(s, "g1")["tasks"][0];
    EXPECT_EQ(task["status"], "dispatched") << c.name;
    EXPECT_TRUE(task["dispatched_at"].is_number()) << c.name;
  }
}

TEST(PromptFlusher, CandidatesClaimsAndRemoval) {
  Json claimed = prompt("task:taskq001", "T");
  claimed["argv_launch"] = "n1";
  ManualClock clock;
  {
    // Claimed by the current launch: nothing to do; with no nonce it is typed.
    Store s = store_with(state_with(Json::array({claimed}), {{"_session_nonce", "n1"}}));
    SubPane pane("a1", clock.now() - 10s);
    EXPECT_EQ(q::flush_step(s, "a1", clock).kind, Kind::NoPending);
    s.with_write([](RawState& r) { r.agents["a1"]["_session_nonce"] = ""; });
    EXPECT_EQ(q::flush_step(s, "a1", clock), (Outcome{Kind::Delivered, "task:taskq001"}));
  }
  {
    // Two entries with one key go with one delivery; a chat key is replayed
    // with its time; no pane means PaneGone.
    Store s = store_with(state_with(
        Json::array({prompt("chat:Conductor:a1:abcd1234", "HELLO"), prompt("x:1", "A"), prompt("x:1", "B")})));
    EXPECT_EQ(q::flush_step(s, "a1", clock).kind, Kind::PaneGone);
    SubPane pane("a1", clock.now() - 10s);
    EXPECT_EQ(q::flush_step(s, "a1", clock), (Outcome{Kind::Delivered, "chat:Conductor:a1:abcd1234"}));
    EXPECT_EQ(q::flush_step(s, "a1", clock), (Outcome{Kind::Delivered, "x:1"}));
    EXPECT_EQ(pane.typed(), (std::vector<std::string>{"[queued 1970-01-01 00:00:00 UTC] HELLO", "A"}));
    EXPECT_TRUE(agent_of(s, "a1")["_pending_prompts"].empty());
    EXPECT_EQ(q::flush_step(s, "a1", clock).kind, Kind::NoPending);
  }
  {
    // An entry without a key cannot be removed once typed, so it is passed over.
    Store s = store_with(state_with(Json::array({Json{{"text", "NOKEY"}}, prompt("k", "K")})));
    SubPane pane("a1", clock.now() - 10s);
    EXPECT_EQ(q::flush_step(s, "a1", clock), (Outcome{Kind::Delivered, "k"}));
    EXPECT_EQ(q::flush_step(s, "a1", clock).kind, Kind::NoPending);
    EXPECT_EQ(pane.typed(), (std::vector<std::string>{"K"}));
  }
  {
    // A refused hand-over keeps the prompt first in line.
    Store s = store_with(state_with(Json::array({prompt("k", "K")})));
    SubPane pane("a1", clock.now() - 10s);
    pane.channel->close();
    EXPECT_EQ(q::flush_step(s, "a1", clock).kind, Kind::InjectFailed);
    EXPECT_EQ(keys_of(s, "a1"), (std::vector<std::string>{"k"}));
  }
}

TEST(PromptFlusher, LoopWaitsForTheFloorThenDeliversInOrder) {
  Store s = store_with(state_with(Json::array({prompt("a:1", "ONE"), prompt("b:1", "TWO")})));
  ManualClock clock;
  SubPane pane("a1", clock.now());
  std::vector<agent_pty::Duration> sleeps;
  clock.on_sleep([&](agent_pty::Instant, agent_pty::Duration d) { sleeps.push_back(d); });
  q::flush_pending(s, "a1", clock);
  EXPECT_EQ(pane.typed(), (std::vector<std::string>{"ONE", "TWO"}));
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.front(), agent_pty::Duration(350ms));
  EXPECT_EQ(sleeps.back(), agent_pty::Duration(750ms));
  EXPECT_GE(clock.now() - pane.handle.created_at(), agent_pty::Duration(3s));
}

TEST(PromptFlusher, StartsOnlyWhenNeededAndReleasesAFailedStart) {
  Store s = store_with(state_with(Json::array({prompt("k", "K")})));
  // No pane: no flusher.
  q::ensure_prompt_flusher(s, "a1");
  EXPECT_FALSE(q::FLUSHERS.contains("a1"));

  SubPane pane("a1", std::chrono::steady_clock::now() - 10s);
  auto old = agent_pty::set_thread_starter(
      [](std::string, std::function<void()>) -> tl::expected<void, std::string> { return tl::unexpected(std::string("no threads")); });
  q::ensure_prompt_flusher(s, "a1");
  agent_pty::set_thread_starter(old);
  EXPECT_FALSE(q::FLUSHERS.contains("a1")) << "a failed start must not keep the id";

  // A real start: the live flusher types the prompt and releases the id.
  q::ensure_prompt_flusher(s, "a1");
  for (int i = 0; i < 400 && q::FLUSHERS.contains("a1"); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(q::FLUSHERS.contains("a1"));
  EXPECT_EQ(pane.typed(), (std::vector<std::string>{"K"}));
  EXPECT_TRUE(agent_of(s, "a1")["_pending_prompts"].empty());

  // Nothing pending: no thread.
  q::ensure_prompt_flusher(s, "a1");
  EXPECT_FALSE(q::FLUSHERS.contains("a1"));
}

TEST(PromptFlusher, OneFlusherPerAgent) {
  Store s = store_with(state_with(Json::array({prompt("k", "K")})));
  SubPane pane("a1", std::chrono::steady_clock::now() - 10s);
  int starts = 0;
  auto old = agent_pty::set_thread_starter([&](std::string, std::function<void()>) -> tl::expected<void, std::string> {
    ++starts;
    return {};  // pretend it runs; the id stays registered
  });
  q::ensure_prompt_flusher(s, "a1");
  q::ensure_prompt_flusher(s, "a1");
  agent_pty::set_thread_starter(old);
  EXPECT_EQ(starts, 1);
  std::lock_guard lock(q::FLUSHERS.mu);
  q::FLUSHERS.ids.erase("a1");
}

}  // namespace
