#include <gtest/gtest.h>

#include <thread>

#include "panes/agent_pty.hpp"
#include "core/panes/manual_clock.hpp"

using namespace std::chrono_literals;
using agent_pty::Activity;
using agent_pty::AgentInjectHandle;
using agent_pty::Instant;
using agent_pty::UrgentMode;
using agent_pty::UrgentOutcome;

namespace {

const Instant T0 = std::chrono::steady_clock::now();

// One inject worker on a manual clock. Messages are queued first; run()
// then drops the test's sender and runs the worker on this thread until it
// has typed everything, noting at which virtual instant each chunk went out.
struct Rig {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(T0);
  agent_pty::InjectChannelEnds ends = agent_pty::make_inject_channel();
  agent_pty::PaneSlots slots = agent_pty::PaneSlots::make(agent_pty::ActivityTracker::for_terminal(T0, ""), T0);
  agent_pty::InjectWorkerArgs args;
  std::optional<AgentInjectHandle> handle;

  explicit Rig(std::string_view engine = "claude-code") {
    auto [steer, confirm] = agent_pty::engine_inject_keys(engine);
    args = agent_pty::InjectWorkerArgs{ends.receiver,
                                       std::make_shared<agent_pty::OutputChannel>(),
                                       slots.tracker,
                                       slots.bracketed_paste,
                                       std::make_shared<agent_pty::Shared<std::optional<Instant>>>(),
                                       std::make_shared<agent_pty::Shared<Instant>>(T0 - 60s),
                                       std::make_shared<agent_pty::Shared<std::optional<Instant>>>(),
                                       10s,
                                       120s,
                                       steer,
                                       confirm,
                                       clock};
    handle.emplace(agent_pty::TerminalEndpoint{ends.sender}, T0, slots, clock);
    ends.sender.reset();
  }

  struct Sent {
    std::string bytes;
    agent_pty::Duration at;  // since T0
  };
  // Runs after every sleep of the worker, with the new virtual instant.
  std::function<void(Instant)> during;

  // No virtual time passes between two sleeps, so every chunk found at a
  // sleep was sent at the instant the sleep began.
  std::vector<Sent> run() {
    handle.reset();
    std::vector<Sent> out;
    auto drain = [&](Instant at) {
      while (auto c = args.output->try_recv()) out.push_back({std::move(*c), at - T0});
    };
    clock->on_sleep([&](Instant now, agent_pty::Duration slept) {
      drain(now - slept);
      if (during) during(now);
    });
    agent_pty::run_inject_worker_with_steer(args);
    drain(clock->now());
    clock->on_sleep(nullptr);
    return out;
  }
};

std::vector<std::string> bytes_of(const std::vector<Rig::Sent>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.bytes);
  return out;
}

}  // namespace
TEST(CalmGate, WaitsForKeysOutputAndAnUnsubmittedLine) {
  struct Case {
    const char* name;
    std::optional<agent_pty::Duration> keystroke;      // relative to T0
    bool constant_output;
    std::optional<agent_pty::Duration> composing;      // relative to T0
    std::optional<agent_pty::Duration> cleared_at;     // the line is submitted or cleared
    agent_pty::Duration typed_at;
  } cases[] = {
      {"keystroke 1 s before", -1s, false, std::nullopt, std::nullopt, 1500ms},
      {"calm", std::nullopt, false, std::nullopt, std::nullopt, 0s},
      {"output never pauses", std::nullopt, true, std::nullopt, std::nullopt, 10s},
      {"line begun 30 s ago", std::nullopt, true, -30s, std::nullopt, 90s},
      {"line submitted after 5 s", std::nullopt, false, -30s, 5s, 5s},
      {"line older than the limit", std::nullopt, false, -121s, std::nullopt, 0s},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.keystroke) rig.args.last_input_at->set(T0 + *c.keystroke);
    if (c.composing) rig.args.composing_since->set(T0 + *c.composing);
    if (c.constant_output) rig.args.last_output->set(T0);
    rig.during = [&](Instant now) {
      if (c.constant_output) rig.args.last_output->set(now);
      if (c.cleared_at && now >= T0 + *c.cleared_at) rig.args.composing_since->set(std::nullopt);
    };
    rig.handle->inject("hello");
    auto sent = rig.run();
    ASSERT_EQ(bytes_of(sent), (std::vector<std::string>{"hello", "\r"})) << c.name;
    EXPECT_EQ(sent[0].at, c.typed_at) << c.name;
    EXPECT_EQ(sent[1].at, c.typed_at + 350ms) << c.name;
  }
}

TEST(InjectWorker, FramesBlocksAndLines) {
  for (bool bracketed : {true, false}) {
    Rig rig;
    rig.slots.bracketed_paste->store(bracketed);
    rig.handle->inject_block("a\r\nb\nc");
    auto sent = rig.run();
    std::vector<std::string> want = bracketed ? std::vector<std::string>{"\x1b[200~a\rb\rc\x1b[201~", "\r"}
                                              : std::vector<std::string>{"a b c", "\r"};
    EXPECT_EQ(bytes_of(sent), want) << bracketed;
    EXPECT_EQ(sent[1].at - sent[0].at, 350ms);
    EXPECT_EQ(rig.slots.tracker->get().activity, Activity::Working);  // the message started a turn
  }
}

TEST(InjectWorker, ControlBytesInAMessageNeverReachTheTerminal) {
  // A message from another agent trying to interrupt, end or clear the CLI.
  const std::string hostile = "stop\x03 now\x04\x1a\x1b[2J\x7f\tok";
  for (bool bracketed : {false, true}) {
    Rig rig;
    rig.slots.bracketed_paste->store(bracketed);
    rig.handle->inject(hostile);
    rig.handle->inject_block(hostile + "\nline2\x1b");
    rig.handle->urgent_inject(UrgentMode{UrgentMode::Kind::ReadsMidTurn, {}}, hostile);
    rig.handle->inject_raw("\x1b[I");  // raw bytes are the caller's own keys
    auto sent = bytes_of(rig.run());
    const std::string clean = "stop now[2J\tok";
    const std::string pre = bracketed ? "\x1b[200~" : "", post = bracketed ? "\x1b[201~" : "";
    std::vector<std::string> want{pre + clean + post,
                                  "\r",
                                  bracketed ? pre + clean + "\rline2" + post : clean + " line2",
                                  "\r",
                                  pre + clean + post,
                                  "\r",
                                  "\x1b[I"};
    EXPECT_EQ(sent, want) << bracketed;
  }
}

TEST(InjectWorker, EngineFollowUpKeys) {
  struct Case {
    const char* engine;
    bool composing;
    std::vector<const char*> messages;
    std::vector<std::string> want;
  } cases[] = {
      {"claude-code", false, {"hi"}, {"hi", "\r"}},
      {"codex", false, {"hi"}, {"hi", "\r", "\r"}},
      {"codex", true, {"hi"}, {"hi", "\r"}},
      {"kimi-code", false, {"hi"}, {"hi", "\r", "\x13", "\x13"}},
      {"kimi-code", true, {"hi"}, {"hi", "\r"}},
      // Back to back: the steer key follows only the second.
      {"kimi-code", false, {"a", "b"}, {"a", "\r", "\x13", "b", "\r", "\x13", "\x13"}},
  };
  for (const auto& c : cases) {
    Rig rig(c.engine);
    // A line begun long ago no longer holds the gate, but still stops the keys.
    if (c.composing) rig.args.composing_since->set(T0 - 200s);
    for (const char* m : c.messages) rig.handle->inject(m);
    auto sent = rig.run();
    EXPECT_EQ(bytes_of(sent), c.want) << c.engine << " " << c.composing;
    if (std::string(c.engine) == "codex" && !c.composing) {
      EXPECT_EQ(sent[2].at - sent[1].at, 350ms);
    }
  }
}

TEST(InjectWorker, UrgentSkipsTheGateAndSplicesTheSteer) {
  Rig rig("kimi-code");
  rig.args.last_input_at->set(T0);  // the user is typing: a Line would wait
  rig.handle->urgent_inject(UrgentMode{UrgentMode::Kind::Steer, "\x13"}, "now\nplease");
  auto sent = rig.run();
  EXPECT_EQ(bytes_of(sent), (std::vector<std::string>{"now please", "\r", "\x13"}));
  EXPECT_EQ(sent[0].at, 0s);
  EXPECT_EQ(sent[2].at, 350ms);
}

TEST(InjectWorker, EndsWhenTheOutputRefusesAndThenRefusesSends) {
  Rig rig;
  AgentInjectHandle kept = *rig.handle;
  rig.args.output->close();
  kept.inject("a");
  rig.run();
  EXPECT_FALSE(kept.inject("b"));
  EXPECT_EQ(kept.urgent_inject(UrgentMode{}, "c").kind, UrgentOutcome::Kind::NotAccepting);
}

TEST(UrgentInject, OutcomesAndTexts) {
  using K = UrgentOutcome::Kind;
  struct Case {
    UrgentMode mode;
    std::optional<Activity> activity;
    std::optional<agent_pty::Duration> quiets_after;
    UrgentOutcome want;
    std::vector<agent_pty::InjectMsg::Kind> queued;
    std::string text;
  } cases[] = {
      {{UrgentMode::Kind::ReadsMidTurn, {}}, std::nullopt, std::nullopt, {K::QueuedMidTurn, {}},
       {agent_pty::InjectMsg::Kind::Urgent},
       "queued for immediate mid-turn delivery (skips the calm gate; this CLI reads messages while it works)"},
      {{UrgentMode::Kind::Steer, "s"}, std::nullopt, std::nullopt, {K::QueuedWithSteer, {}},
       {agent_pty::InjectMsg::Kind::Urgent},
       "queued for immediate delivery into the live turn (skips the calm gate; steer splice follows the text)"},
      {{UrgentMode::Kind::InterruptFirst, "\x03"}, Activity::Working, 1s, {K::InterruptedThenQueued, {}},
       {agent_pty::InjectMsg::Kind::Raw, agent_pty::InjectMsg::Kind::Line},
       "current output interrupted; pane quieted; message queued for prompt normal delivery"},
      {{UrgentMode::Kind::InterruptFirst, "\x03"}, Activity::Working, std::nullopt, {K::InterruptNeverQuieted, {}},
       {agent_pty::InjectMsg::Kind::Raw, agent_pty::InjectMsg::Kind::Line},
       "interrupt sent; pane never quieted; message queued normally"},
      {{UrgentMode::Kind::Unsupported, "no mid-turn input"}, std::nullopt, std::nullopt,
       {K::NotDeliveredMidTurn, "no mid-turn input"}, {agent_pty::InjectMsg::Kind::Line},
       "not delivered mid-turn \u2014 no mid-turn input"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.activity) rig.handle->set_activity(*c.activity);
    rig.clock->on_sleep([&](Instant now, agent_pty::Duration) {
      if (c.quiets_after && now >= T0 + *c.quiets_after) rig.handle->mark_waiting();
    });
    UrgentOutcome got = rig.handle->urgent_inject(c.mode, "msg");
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(got.describe(), c.text);
    std::vector<agent_pty::InjectMsg::Kind> queued;
    while (auto m = rig.ends.receiver->try_recv()) queued.push_back(m->kind);
    EXPECT_EQ(queued, c.queued) << c.text;
    auto waited = rig.clock->now() - T0;
    EXPECT_EQ(waited, c.quiets_after ? *c.quiets_after : c.want.kind == K::InterruptNeverQuieted ? 5s : 0s) << c.text;
    rig.clock->on_sleep(nullptr);

    // Nobody is reading any more.
    rig.ends.receiver->close();
    EXPECT_EQ(rig.handle->urgent_inject(c.mode, "msg"), (UrgentOutcome{K::NotAccepting, {}}));
  }
  EXPECT_EQ((UrgentOutcome{K::NotAccepting, {}}.describe()),
            "not delivered: the agent's pane is not accepting input (restarting or dead)");

  // A structured pane never uses the mode.
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto s = agent_pty::register_structured_pane("urgent-s", prompts);
  for (auto kind : {UrgentMode::Kind::ReadsMidTurn, UrgentMode::Kind::InterruptFirst}) {
    EXPECT_EQ(s.urgent_inject(UrgentMode{kind, "\x03"}, "a\nb"),
              (UrgentOutcome{K::NotDeliveredMidTurn,
                             "this structured adapter queued the message for the next prompt boundary"}));
    EXPECT_EQ(prompts->try_recv(), std::optional<std::string>("a b"));
  }
  EXPECT_FALSE(prompts->try_recv());
  prompts->close();
  EXPECT_EQ(s.urgent_inject(UrgentMode{}, "x").kind, K::NotAccepting);
  agent_pty::unregister_pane("urgent-s", s.created_at());
}

TEST(MockInjectWorker, TypesIntoItsChannel) {
  auto out = std::make_shared<agent_pty::OutputChannel>();
  auto handle = agent_pty::mock_inject_worker(out, std::make_shared<ManualClock>());
  EXPECT_FALSE(agent_pty::PANE_REGISTRY.get("mock"));
  EXPECT_TRUE(handle.alive());
  EXPECT_TRUE(handle.startup_ready_at());
  ASSERT_TRUE(handle.inject("hi"));
  EXPECT_EQ(out->recv_for(10s), std::optional<std::string>("hi"));
  EXPECT_EQ(out->recv_for(10s), std::optional<std::string>("\r"));
}

TEST(MockInjectWorker, AThreadThatCannotStartLeavesAHandleThatRefuses) {
  auto previous = agent_pty::set_thread_starter(
      [](std::string, std::function<void()>) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("Resource temporarily unavailable"));
      });
  auto out = std::make_shared<agent_pty::OutputChannel>();
  auto handle = agent_pty::mock_inject_worker(out);
  agent_pty::set_thread_starter(previous);
  EXPECT_FALSE(handle.inject("hi"));
  EXPECT_EQ(handle.inject_block("a\nb"), agent_pty::BlockDelivery::NotDelivered);
  EXPECT_EQ(handle.urgent_inject(UrgentMode{}, "x").kind, UrgentOutcome::Kind::NotAccepting);
}
