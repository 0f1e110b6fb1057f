#include "panes/agent_pty.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/panes/manual_clock.hpp"

using namespace std::chrono_literals;
using agent_pty::Activity;
using agent_pty::ActivityTracker;
using agent_pty::AgentInjectHandle;
using agent_pty::BlockDelivery;

namespace {

const agent_pty::Instant T0 = std::chrono::steady_clock::now();

// A terminal pane's handle on a manual clock, its channel read by the test.
struct Pane {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(T0);
  agent_pty::InjectChannelEnds ends = agent_pty::make_inject_channel();
  AgentInjectHandle handle;

  explicit Pane(std::string_view engine = "claude-code")
      : handle(agent_pty::TerminalEndpoint{ends.sender}, T0,
               agent_pty::PaneSlots::make(ActivityTracker::for_terminal(T0, engine), T0), clock) {}

  ActivityTracker tracker() const { return handle.slots().tracker->get(); }
  bool quiet_check() {
    std::lock_guard lock(handle.slots().tracker->mu);
    return handle.slots().tracker->value.quiet_check(clock->now());
  }
  void output(bool cursor = false) {
    std::lock_guard lock(handle.slots().tracker->mu);
    handle.slots().tracker->value.output(clock->now(), cursor);
  }
};

}  // namespace

TEST(ActivityTracker, ReadyAndToolEvents) {
  struct Case {
    Activity from;
    Activity after_ready;
  } cases[] = {{Activity::Offline, Activity::Waiting},
               {Activity::Waiting, Activity::Waiting},
               {Activity::Working, Activity::Working},
               {Activity::Finished, Activity::Finished}};
  for (auto c : cases) {
    Pane p;
    p.handle.set_activity(c.from);
    p.handle.mark_ready();
    EXPECT_EQ(p.handle.activity(), c.after_ready) << static_cast<int>(c.from);
  }

  Pane p;
  p.handle.note_tool_finished();  // at 0 stays 0 but still working
  EXPECT_EQ(p.tracker().running_tools, 0u);
  EXPECT_EQ(p.handle.activity(), Activity::Working);
  EXPECT_TRUE(p.tracker().output_seen);

  Pane off;
  off.handle.mark_offline();
  off.handle.note_tool_started();
  EXPECT_EQ(off.handle.activity(), Activity::Offline);
  EXPECT_EQ(off.tracker().running_tools, 0u);
}

TEST(ActivityTracker, QuietCheckThresholds) {
  // A running tool keeps a silent turn working until 900 s.
  Pane tool;
  tool.handle.mark_turn_started();
  tool.handle.note_tool_started();
  tool.clock->advance(600s);
  EXPECT_FALSE(tool.quiet_check());
  EXPECT_EQ(tool.handle.activity(), Activity::Working);
  tool.clock->advance(300s);
  EXPECT_TRUE(tool.quiet_check());
  EXPECT_EQ(tool.handle.activity(), Activity::Finished);
  EXPECT_TRUE(tool.handle.completion_is_heuristic());
  EXPECT_EQ(tool.tracker().running_tools, 0u);
  EXPECT_EQ(tool.handle.completion_age(), std::optional<agent_pty::Duration>(0s));

  // An ordinary turn ends after 8 s without output.
  Pane plain;
  plain.handle.mark_turn_started();
  plain.output();
  plain.clock->advance(7900ms);
  EXPECT_FALSE(plain.quiet_check());
  plain.clock->advance(100ms);
  EXPECT_TRUE(plain.quiet_check());
  EXPECT_EQ(plain.handle.activity(), Activity::Finished);

  // Without quiet_finish: only after idle followed busy with the cursor shown,
  // 0.7 s after the last sign of work.
  Pane kimi("kimi-code");
  kimi.handle.mark_turn_started();
  kimi.output();
  kimi.clock->advance(30s);
  EXPECT_FALSE(kimi.quiet_check());
  {
    std::lock_guard lock(kimi.handle.slots().tracker->mu);
    auto& t = kimi.handle.slots().tracker->value;
    t.progress_busy_report(kimi.clock->now(), false);
    t.progress_idle_report();
    t.output(kimi.clock->now(), true);
  }
  kimi.clock->advance(600ms);
  EXPECT_FALSE(kimi.quiet_check());
  kimi.clock->advance(100ms);
  EXPECT_TRUE(kimi.quiet_check());
  EXPECT_EQ(kimi.handle.activity(), Activity::Finished);
  EXPECT_FALSE(kimi.handle.completion_is_heuristic());

  // A message typed (T8 clears output_seen) into a pane that prints nothing.
  Pane silent;
  agent_pty::mark_submitted_state(*silent.handle.slots().tracker, silent.clock->now());
  EXPECT_EQ(silent.handle.activity(), Activity::Working);
  silent.clock->advance(1h);
  EXPECT_FALSE(silent.quiet_check());
}

TEST(ActivityTracker, BurstRuleAfterAnExplicitFinish) {
  Pane p;
  p.handle.mark_turn_started();
  p.handle.mark_turn_finished();
  EXPECT_FALSE(p.handle.completion_is_heuristic());
  // Output within 2 s of the finish changes nothing.
  for (int i = 0; i < 10; ++i) {
    p.clock->advance(150ms);
    p.output();
  }
  EXPECT_EQ(p.handle.activity(), Activity::Finished);

  // Two short bursts 1.5 s apart do not revive it.
  p.clock->advance(2s);
  p.output();
  p.clock->advance(100ms);
  p.output();
  p.clock->advance(1500ms);
  p.output();
  p.clock->advance(100ms);
  p.output();
  EXPECT_EQ(p.handle.activity(), Activity::Finished);

  // Output that keeps coming for 250 ms with gaps of at most 1 s does.
  p.clock->advance(1500ms);
  p.output();
  p.clock->advance(1s);
  p.output();
  EXPECT_EQ(p.handle.activity(), Activity::Working);
  EXPECT_TRUE(p.tracker().output_seen);
  EXPECT_FALSE(p.tracker().completed_at);
}

TEST(ActivityTracker, SubmittedAndOutputWhileIdle) {
  Pane p;
  p.output();  // output while waiting changes nothing
  EXPECT_EQ(p.handle.activity(), Activity::Waiting);
  EXPECT_FALSE(p.tracker().output_seen);

  p.handle.note_tool_started();
  p.handle.mark_turn_finished();
  agent_pty::mark_submitted_state(*p.handle.slots().tracker, p.clock->now());  // T8 from Finished
  ActivityTracker t = p.tracker();
  EXPECT_EQ(t.activity, Activity::Working);
  EXPECT_FALSE(t.output_seen);
  EXPECT_TRUE(t.finished_at);  // kept
  EXPECT_FALSE(t.completed_at);

  p.handle.note_tool_started();
  agent_pty::mark_submitted_state(*p.handle.slots().tracker, p.clock->now());  // T7 keeps the tool count
  EXPECT_EQ(p.tracker().running_tools, 1u);
  {
    std::lock_guard lock(p.handle.slots().tracker->mu);
    p.handle.slots().tracker->value.interrupted();
  }
  EXPECT_EQ(p.tracker().running_tools, 0u);

  p.handle.mark_offline();
  agent_pty::mark_submitted_state(*p.handle.slots().tracker, p.clock->now());
  EXPECT_EQ(p.handle.activity(), Activity::Offline);
}

TEST(InjectHandle, OutputSlotsAndStartupReady) {
  Pane p;
  EXPECT_EQ(p.handle.last_output(), T0);
  EXPECT_FALSE(p.handle.last_output_at());
  EXPECT_FALSE(p.handle.startup_ready_at());
  p.clock->advance(3s);
  p.handle.note_structured_output();
  EXPECT_EQ(p.handle.last_output(), T0 + 3s);
  EXPECT_TRUE(p.handle.last_output_at());
  EXPECT_EQ(p.handle.startup_ready_at(), std::optional(T0 + 3s));
  p.clock->advance(3s);
  p.handle.mark_startup_ready();  // only the first counts
  EXPECT_EQ(p.handle.startup_ready_at(), std::optional(T0 + 3s));
  p.handle.set_last_output(T0);
  EXPECT_EQ(p.handle.last_output(), T0);
  EXPECT_FALSE(p.handle.completion_age());
}

TEST(InjectHandle, SendsAndTheirResults) {
  Pane p;
  EXPECT_TRUE(p.handle.inject("  fix the build\r\nthen run the tests\r\n"));
  EXPECT_EQ(p.handle.inject_block("a\nb"), BlockDelivery::Flattened);
  p.handle.slots().bracketed_paste->store(true);
  EXPECT_EQ(p.handle.inject_block("a\nb"), BlockDelivery::AsBlock);
  EXPECT_TRUE(p.handle.inject_raw("\x1b"));
  auto m = p.ends.receiver->try_recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, agent_pty::InjectMsg::Kind::Line);
  EXPECT_EQ(m->data, "fix the build then run the tests");
  EXPECT_EQ(p.ends.receiver->try_recv()->data, "a\nb");
  EXPECT_EQ(p.ends.receiver->try_recv()->kind, agent_pty::InjectMsg::Kind::Block);
  EXPECT_EQ(p.ends.receiver->try_recv()->data, "\x1b");

  // The receiver has ended.
  p.ends.receiver->close();
  EXPECT_FALSE(p.handle.inject("x"));
  EXPECT_EQ(p.handle.inject_block("x"), BlockDelivery::NotDelivered);
  EXPECT_FALSE(p.handle.inject_raw("x"));

  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto s = agent_pty::register_structured_pane("structured-sends", prompts);
  EXPECT_FALSE(s.inject_raw("x"));
  EXPECT_EQ(s.inject_block("a\nb"), BlockDelivery::AsBlock);
  EXPECT_EQ(prompts->try_recv(), std::optional<std::string>("a\nb"));
  EXPECT_FALSE(prompts->try_recv());
  EXPECT_FALSE(s.completion_is_heuristic());
  agent_pty::unregister_pane("structured-sends", s.created_at());
}

TEST(InjectChannel, ClosesWhenTheLastSenderIsGone) {
  auto ends = agent_pty::make_inject_channel();
  auto receiver = ends.receiver;
  {
    auto copy = ends.sender;
    ends.sender.reset();
    EXPECT_FALSE(receiver->closed());
  }
  EXPECT_TRUE(receiver->closed());
}

TEST(PaneRegistry, ReplaceUnregisterAndLookups) {
  auto c1 = agent_pty::make_inject_channel();
  auto c2 = agent_pty::make_inject_channel();
  AgentInjectHandle first(agent_pty::TerminalEndpoint{c1.sender}, T0);
  AgentInjectHandle second(agent_pty::TerminalEndpoint{c2.sender}, T0 + 1s);
  agent_pty::PANE_REGISTRY.insert("reg-a", first);
  agent_pty::PANE_REGISTRY.insert("reg-a", second);
  EXPECT_EQ(agent_pty::PANE_REGISTRY.get("reg-a")->created_at(), T0 + 1s);
  // The old pane's teardown leaves the new entry.
  agent_pty::unregister_pane("reg-a", T0);
  ASSERT_TRUE(agent_pty::PANE_REGISTRY.get("reg-a"));
  EXPECT_EQ(agent_pty::pane_is_raw_terminal("reg-a"), std::optional(true));

  second.slots().live_cwd->set(std::filesystem::path("/tmp/w"));
  second.slots().title->set("build");
  EXPECT_EQ(agent_pty::stream_cwd("reg-a"), std::optional(std::filesystem::path("/tmp/w")));
  auto loc = agent_pty::stream_location("reg-a");
  EXPECT_EQ(loc.cwd, std::optional(std::filesystem::path("/tmp/w")));
  EXPECT_EQ(loc.title, std::optional<std::string>("build"));

  agent_pty::unregister_pane("reg-a", T0 + 1s);
  EXPECT_FALSE(agent_pty::PANE_REGISTRY.get("reg-a"));
  auto none = agent_pty::stream_location("reg-a");
  EXPECT_FALSE(none.cwd);
  EXPECT_FALSE(none.title);
  EXPECT_FALSE(agent_pty::stream_cwd("reg-a"));
  EXPECT_FALSE(agent_pty::pane_is_raw_terminal("reg-a"));

  auto s = agent_pty::register_structured_pane("reg-s", std::make_shared<agent_pty::PromptChannel>());
  EXPECT_EQ(agent_pty::pane_is_raw_terminal("reg-s"), std::optional(false));
  EXPECT_TRUE(s.alive());
  EXPECT_EQ(s.activity(), Activity::Waiting);
  agent_pty::unregister_pane("reg-s", s.created_at());
}

TEST(PaneLifecycle, DrainsInArrivalOrder) {
  using K = agent_pty::PaneLifecycleRequest::Kind;
  EXPECT_TRUE(agent_pty::drain_pane_lifecycle_requests().empty());
  agent_pty::request_pane_stop("a");
  agent_pty::request_pane_start("b");
  agent_pty::request_clean_restart("a");
  agent_pty::enqueue_pane_lifecycle_request({K::Stop, "a"});
  std::vector<agent_pty::PaneLifecycleRequest> want{{K::Stop, "a"}, {K::Start, "b"}, {K::CleanRestart, "a"}, {K::Stop, "a"}};
  EXPECT_EQ(agent_pty::drain_pane_lifecycle_requests(), want);
  EXPECT_TRUE(agent_pty::drain_pane_lifecycle_requests().empty());
}

TEST(PtyWriteFault, FirstFailureWinsAndCopiesShareIt) {
  agent_pty::PtyWriteFault fault;
  EXPECT_FALSE(fault.get());
  auto copy = fault;
  copy.record("an agent message", "terminal input writer closed");
  fault.record("a keystroke", "Broken pipe (os error 32)");
  EXPECT_EQ(fault.get(), std::optional<std::string>(
                             "This pane's terminal stopped accepting writes (an agent message failed: terminal input "
                             "writer closed). The CLI cannot receive input until this agent is restarted."));
}

TEST(InjectText, FlattenAndFrame) {
  struct Case {
    std::string in, flat;
  } cases[] = {{"a\n\nb", "a  b"}, {"  x \r\n", "x"}, {"", ""}, {"a\rb\r\nc", "a b c"}};
  for (const auto& c : cases) EXPECT_EQ(agent_pty::flatten_inject_line(c.in), c.flat) << c.in;

  EXPECT_EQ(agent_pty::frame_inject_line("hi", true), "\x1b[200~hi\x1b[201~");
  EXPECT_EQ(agent_pty::frame_inject_line("hi", true).size(), 14u);
  EXPECT_EQ(agent_pty::frame_inject_line("hi", false), "hi");
  // Another agent's text never carries keystrokes, bracketed or not; tabs
  // and non-ASCII text stay.
  for (bool bracketed : {false, true}) {
    std::string framed = agent_pty::frame_inject_line("a\x03 b\x04 c\x1a d\x1b[2J\x7f\te\xC3\xA9", bracketed);
    std::string body = bracketed ? framed.substr(6, framed.size() - 12) : framed;
    EXPECT_EQ(body, "a b c d[2J\te\xC3\xA9") << bracketed;
  }
}

TEST(InjectHandle, ConcurrentUseKeepsTransitionsWhole) {
  Pane p;
  agent_pty::PANE_REGISTRY.insert("conc", p.handle);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      p.handle.mark_turn_started();
      p.handle.note_tool_started();
      p.handle.note_tool_finished();
      p.handle.mark_turn_finished();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      p.quiet_check();
      p.output(true);
      (void)p.handle.completion_age();
      (void)p.handle.completion_is_heuristic();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      (void)agent_pty::stream_location("conc");
      (void)agent_pty::pane_is_raw_terminal("conc");
      p.handle.slots().title->set("t");
      p.handle.inject("x");
      (void)p.ends.receiver->try_recv();
    }
  });
  std::this_thread::sleep_for(200ms);
  stop = true;
  for (auto& t : threads) t.join();
  agent_pty::unregister_pane("conc", p.handle.created_at());
  auto t = p.tracker();
  EXPECT_LE(t.running_tools, 1u);
}
