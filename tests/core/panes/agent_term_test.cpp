#include "panes/agent_pty_term.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/panes/manual_clock.hpp"
#include "core/panes/pane_helpers.hpp"
#include "proc/backend/proc_util.hpp"
#include "backend/pty_host/client.hpp"
#include "panes/pane_sim.hpp"
#include "support/env.hpp"
#include "term/term.hpp"

using namespace std::chrono_literals;
using agent_pty::Activity;
using agent_pty::LocalAgentTerm;
using agent_pty::PaneOrigin;
namespace fs = std::filesystem;
using pane_helpers::open;
using pane_helpers::pump_until;
using pane_helpers::sh_spec;

namespace {

std::string run_to_end(LocalAgentTerm& pane) {
  EXPECT_TRUE(pump_until(pane, [&] { return pane.output_closed(); }, 20s)) << pane.screen_text();
  return pane.screen_text();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

TEST(AgentTerm, EmptyArgvFailsBeforeAnyFolderExists) {
  model::LaunchSpec spec = sh_spec("true");
  spec.argv.clear();
  auto pane = LocalAgentTerm::connect_with("a1", spec, 80, 24, [] {}, PaneOrigin::fresh({}));
  ASSERT_FALSE(pane);
  EXPECT_EQ(pane.error(), "connect_local: launch spec has empty argv");
  EXPECT_FALSE(fs::exists(spec.cwd));
}

TEST(AgentTerm, RunsInItsFolderWithOwnerOnlyGeneratedFiles) {
  model::LaunchSpec spec = sh_spec("pwd; cat .cfg/x.json; echo");
  spec.files[spec.cwd + "/.cfg/x.json"] = "{\"t\":1}";
  fs::create_directories(spec.cwd);
  ::chmod(spec.cwd.c_str(), 0755);
  auto pane = open(spec);
  ASSERT_TRUE(pane);
  std::string screen = run_to_end(*pane);
  EXPECT_NE(screen.find(spec.cwd), std::string::npos) << screen;
  EXPECT_NE(screen.find("{\"t\":1}"), std::string::npos) << screen;
  const fs::path file = spec.cwd + "/.cfg/x.json";
  EXPECT_EQ(test_support::read_file(file), "{\"t\":1}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  // A folder that was there keeps its mode.
  EXPECT_EQ(mode_of(spec.cwd), 0755u);
  for (const auto& e : fs::directory_iterator(file.parent_path())) EXPECT_EQ(e.path(), file);
}

TEST(AgentTerm, EnvironmentFollowsTheEngine) {
  test_support::ScopedEnv secret("WX_TEST_NOT_ALLOWED", std::string("leak"));
  const std::string script = "echo \"T=$TERM H=${HOME:+set} S=${WX_TEST_NOT_ALLOWED:-none} V=$SPEC_VAR\"";
  struct Case {
    std::string engine;
    std::string want;
  } cases[] = {
      {"codex", "T=xterm-256color H=set S=leak V=1"},
      {"my-custom", "T=xterm-256color H=set S=none V=1"},
  };
  for (const auto& c : cases) {
    model::LaunchSpec spec = sh_spec(script, c.engine);
    spec.env["SPEC_VAR"] = "1";
    auto pane = open(spec, "env-" + c.engine);
    ASSERT_TRUE(pane);
    std::string screen = run_to_end(*pane);
    EXPECT_NE(screen.find(c.want), std::string::npos) << c.engine << "\n" << screen;
  }
}

TEST(AgentTerm, ResumeIdAndProviderSessionId) {
  struct Case {
    std::vector<std::string> extra;
    std::string provider;
    bool resumed;
    std::optional<std::string> session;
  } cases[] = {
      {{"--resume", "abc-123"}, "   ", true, "abc-123"},
      {{"--resume", "abc-123"}, "own-id", true, "own-id"},
      {{}, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    model::LaunchSpec spec = sh_spec("true");
    spec.argv.insert(spec.argv.end(), c.extra.begin(), c.extra.end());
    spec.provider_session_id = c.provider;
    auto pane = open(spec);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->resumed(), c.resumed);
    EXPECT_EQ(pane->provider_session_id(), c.session);
  }
}

TEST(AgentTerm, EngineAnswersOfThePaneInterface) {
  struct Case {
    std::string engine;
    std::vector<std::string> first_prompt;
    bool caret;
    unsigned wheel;
    bool paste;
    bool bar;
    bool forwarded;
    pane::CursorPreference cursor;
  } cases[] = {
      {" grok ", {}, true, 1, false, true, false, pane::CursorPreference::Standard},
      {"grok", {}, true, 3, true, false, false, pane::CursorPreference::Standard},
      {"grok", {"--minimal"}, true, 3, true, true, false, pane::CursorPreference::Standard},
      {"codex", {}, true, 1, true, true, false, pane::CursorPreference::AsReported},
      {"opencode", {}, false, 1, false, true, true, pane::CursorPreference::Standard},
  };
  for (const auto& c : cases) {
    model::LaunchSpec spec = sh_spec("sleep 5", c.engine);
    spec.first_prompt_argv = c.first_prompt;
    auto pane = open(spec);
    ASSERT_TRUE(pane);
    SCOPED_TRACE(c.engine);
    EXPECT_EQ(pane->caret_marks_insertion_point(), c.caret);
    EXPECT_EQ(pane->wheel_reports_per_notch(), c.wheel);
    EXPECT_EQ(pane->native_image_paste_sequence().has_value(), c.paste);
    EXPECT_EQ(pane->shows_scrollback_bar(), c.bar);
    EXPECT_EQ(pane->forwarded_scroll() != nullptr, c.forwarded);
    EXPECT_EQ(pane->wheel_preference() == pane::WheelPreference::AltScreenLineKeys, c.forwarded);
    EXPECT_EQ(pane->cursor_preference(), c.cursor);
    EXPECT_EQ(pane->current_dir(), fs::path(spec.cwd));
    EXPECT_EQ(pane->session_generation(), "gen-1");
    EXPECT_EQ(pane->host_agent_id(), "a1");
  }
}

TEST(AgentTerm, CursorQueriesAreAnswered) {
  model::LaunchSpec spec;
  spec.argv = {test_support::fake_exe("term_query").string()};
  spec.cwd = test_support::sandbox().string();
  auto pane = open(spec);
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("reply:ESC[1;6R") != std::string::npos; }))
      << pane->screen_text();
  // A local pane starts debouncing resizes once its first reply was written
  // and output followed.
  EXPECT_TRUE(pump_until(*pane, [&] { return pane->resize_debounced(); }));
  EXPECT_FALSE(pane->write_fault());
}

TEST(AgentTerm, ALargeBurstPausesTheProducerAndNothingIsLost) {
  auto pane = open(sh_spec("head -c 8388608 /dev/zero | tr '\\0' x; echo; echo DONE"));
  ASSERT_TRUE(pane);
  // Let the producer run into the pause before the first frame.
  std::this_thread::sleep_for(300ms);
  pane->pump();
  EXPECT_TRUE(pane->pending_output());
  std::string screen = run_to_end(*pane);
  auto last = screen.find_last_not_of(" \n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(screen.substr(last - 3, 4), "DONE") << screen;
  EXPECT_FALSE(pane->is_alive());
  EXPECT_EQ(pane->activity(), Activity::Offline);
}

TEST(AgentTerm, UserBytesReachTheProgram) {
  auto pane = open(sh_spec("read line; echo \"got:$line\""));
  ASSERT_TRUE(pane);
  pane->send_user("hello\r");
  EXPECT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("got:hello") != std::string::npos; }))
      << pane->screen_text();
  EXPECT_TRUE(pane->input_recent_for());
  EXPECT_FALSE(pane->write_fault());
}

TEST(AgentTerm, AKeystrokeTheTerminalRefusesIsRecordedOnce) {
  auto pane = open(sh_spec("exit 0"));
  ASSERT_TRUE(pane);
  run_to_end(*pane);
  // The writer closes once the child has gone.
  ASSERT_TRUE(pump_until(*pane, [&] {
    pane->send_user("x");
    return pane->write_fault().has_value();
  }));
  std::string first = *pane->write_fault();
  EXPECT_NE(first.find("This pane's terminal stopped accepting writes ("), std::string::npos) << first;
  pane->send_user("y");
  EXPECT_EQ(pane->write_fault(), first);
}

TEST(AgentTerm, InjectedMessagesAreTypedByThePump) {
  auto pane = open(sh_spec("read line; echo \"got:$line\""));
  ASSERT_TRUE(pane);
  auto registered = agent_pty::PANE_REGISTRY.get("a1");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->created_at(), pane->created_at());
  ASSERT_TRUE(registered->inject_raw("raw-bytes\r"));
  EXPECT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("got:raw-bytes") != std::string::npos; }))
      << pane->screen_text();
}

TEST(AgentTerm, TheSecondPaneOfAnAgentStaysRegistered) {
  auto first = open(sh_spec("sleep 5"), "twice");
  auto second = open(sh_spec("sleep 5"), "twice");
  ASSERT_TRUE(first && second);
  first.reset();
  auto registered = agent_pty::PANE_REGISTRY.get("twice");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->created_at(), second->created_at());
  second.reset();
  EXPECT_FALSE(agent_pty::PANE_REGISTRY.get("twice"));
}

TEST(AgentTerm, LocalResizeIsAppliedAtOnceUntilDebounced) {
  auto clock = std::make_shared<ManualClock>();
  auto pane = open(sh_spec("sleep 5"), "a1", clock);
  ASSERT_TRUE(pane);
  EXPECT_FALSE(pane->resize(100, 30));
  EXPECT_EQ(pane->term().columns(), 100u);
  EXPECT_EQ(pane->process().size().first, 100);
  EXPECT_EQ(pane->process().size().second, 30);
  EXPECT_FALSE(pane->resize_debounced());
}

TEST(AgentTerm, DebouncedResizeWaitsForAStableSize) {
  auto clock = std::make_shared<ManualClock>();
  model::LaunchSpec spec;
  spec.argv = {test_support::fake_exe("term_query").string()};
  spec.cwd = test_support::sandbox().string();
  auto pane = open(spec, "a1", clock);
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->resize_debounced(); }));
  // Dragging: no intermediate size is applied.
  EXPECT_TRUE(pane->resize(90, 20));
  clock->advance(100ms);
  EXPECT_TRUE(pane->resize(91, 20));
  clock->advance(100ms);
  EXPECT_TRUE(pane->resize(91, 20));
  EXPECT_EQ(pane->cols(), 80);
  clock->advance(40ms);
  EXPECT_FALSE(pane->resize(91, 20));
  EXPECT_EQ(pane->cols(), 91);
  // Asking for the current size cancels a pending one.
  EXPECT_TRUE(pane->resize(70, 20));
  EXPECT_FALSE(pane->resize(91, 20));
  clock->advance(1s);
  EXPECT_TRUE(pane->resize(70, 20));
  EXPECT_EQ(pane->cols(), 91);
}

TEST(AgentTerm, ResumeHintEndsAtFortyFiveSecondsAndStaysOff) {
  auto clock = std::make_shared<ManualClock>();
  model::LaunchSpec spec = sh_spec("read x; echo late");
  spec.argv.insert(spec.argv.end(), {"--resume", "abc"});
  auto pane = open(spec, "a1", clock);
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane->resumed());
  EXPECT_TRUE(pane->resume_hint_active());
  clock->advance(44s);
  EXPECT_TRUE(pane->resume_hint_active());
  clock->advance(1s);
  EXPECT_FALSE(pane->resume_hint_active());
  pane->send_user("go\r");
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("late") != std::string::npos; }));
  EXPECT_FALSE(pane->resume_hint_active());
}

TEST(AgentTerm, WatchdogFinishesAQuietTurnButWaitsForRunningTools) {
  auto clock = std::make_shared<ManualClock>();
  auto pane = open(sh_spec("sleep 30"), "a1", clock);
  ASSERT_TRUE(pane);
  auto handle = pane->inject_handle();
  handle.mark_turn_started();
  {
    std::lock_guard lock(handle.slots().tracker->mu);
    handle.slots().tracker->value.output(clock->now(), false);
  }
  handle.note_tool_started();
  clock->advance(100s);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pane->activity(), Activity::Working);
  clock->advance(900s);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pane->activity() != Activity::Finished && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(pane->activity(), Activity::Finished);
  EXPECT_TRUE(pane->completion_age());
}

TEST(AgentTerm, AThreadThatCannotStartEndsTheStart) {
  struct Case {
    std::string refuse;
    std::string error;
  } cases[] = {{"inject-", "spawn inject worker: no threads"}, {"", "spawn quiet watchdog: no threads"}};
  for (const auto& c : cases) {
    auto old = agent_pty::set_thread_starter([&](std::string name, std::function<void()> body)
                                                 -> tl::expected<void, std::string> {
      const bool refuse = c.refuse.empty() ? name.empty() : name.rfind(c.refuse, 0) == 0;
      if (refuse) {
        return tl::unexpected(std::string("no threads"));
      }
      std::thread(std::move(body)).detach();
      return {};
    });
    auto pane = LocalAgentTerm::connect_with("refused", sh_spec("sleep 30"), 80, 24, [] {}, PaneOrigin::fresh({}));
    agent_pty::set_thread_starter(old);
    ASSERT_FALSE(pane);
    EXPECT_EQ(pane.error(), c.error);
    EXPECT_FALSE(agent_pty::PANE_REGISTRY.get("refused"));
  }
}

TEST(PaneSim, OnlyWithTheScreenshotVariable) {
  {
    test_support::ScopedEnv unset("WENDRIX_SHOTDUMP", std::nullopt);
    EXPECT_FALSE(pane_sim::SimulatedPane::make(Activity::Waiting, 0s, "a\nb"));
  }
  test_support::ScopedEnv empty("WENDRIX_SHOTDUMP", std::string());
  auto sim = pane_sim::SimulatedPane::make(Activity::Finished, 6s, "a\nb");
  ASSERT_TRUE(sim);
  std::string screen = sim->screen_text();
  EXPECT_EQ(screen.substr(0, 4), "a\nb\n") << screen;
  EXPECT_EQ(sim->activity(), Activity::Finished);
  EXPECT_EQ(sim->output_quiet_for(), 6s);
  EXPECT_TRUE(sim->is_alive());
}

TEST(PaneSim, ClearHistoryEmptiesScreenAndScrollbackAndReturnsToTheBottom) {
  test_support::ScopedEnv on("WENDRIX_SHOTDUMP", std::string("1"));
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  auto sim = pane_sim::SimulatedPane::make(Activity::Waiting, 0s, text);
  ASSERT_TRUE(sim);
  ASSERT_GT(sim->term().grid().history_size(), 0u);
  sim->term_mut().scroll_display(term::Scroll::by(10));
  sim->clear_history();
  EXPECT_EQ(sim->term().grid().history_size(), 0u);
  EXPECT_EQ(sim->term().grid().display_offset(), 0u);
  EXPECT_EQ(sim->screen_text().find_first_not_of(" \n"), std::string::npos);
}

namespace {

// Hosted panes of this test start this build's host (never the test binary).
struct HostedPanes : ::testing::Test {
  void SetUp() override {
    backend::pty_host::client::StartOptions opts;
    opts.exe = test_support::wendrix_exe();
    opts.grace_seconds = 5;
    backend::pty_host::client::set_start_options(opts);
  }
};

}  // namespace

TEST_F(HostedPanes, SurvivalSweepDisarmsAnIdlePaneAndArmsItWhenBusy) {
  using backend::pty_host::policy::SurvivalPolicy;
  auto started = LocalAgentTerm::connect_with("hosted-a", sh_spec("sleep 60"), 80, 24, [] {},
                                              PaneOrigin::fresh(SurvivalPolicy::Working));
  ASSERT_TRUE(started) << started.error();
  auto& pane = **started;
  ASSERT_TRUE(pane.hosted());
  // A hosted pane debounces resizes from the start.
  EXPECT_TRUE(pane.resize_debounced());
  EXPECT_TRUE(pane.resize(100, 30));
  ASSERT_TRUE(proc_util::eventually([&] { return !pane.process().armed(); }, 10s));
  const agent_pty::Instant t0 = std::chrono::steady_clock::now();
  // Idle and not armed: left alone.
  pane.sweep_survival(false, t0 + 1000s);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(pane.process().armed());
  // Busy: armed again on the first such frame.
  pane.sweep_survival(true, t0);
  ASSERT_TRUE(proc_util::eventually([&] { return pane.process().armed(); }, 10s));
  // Idle from t0 on: disarmed once 600 s have passed.
  pane.sweep_survival(false, t0);
  pane.sweep_survival(false, t0 + 599s);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(pane.process().armed());
  pane.sweep_survival(false, t0 + 600s);
  EXPECT_TRUE(proc_util::eventually([&] { return !pane.process().armed(); }, 10s));
}
