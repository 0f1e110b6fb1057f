// The frame's pane pump over real terminal panes (shell scripts in real
// PTYs) and a structured pane whose handle runs on a manual clock: the
// recent-output rule, repaint requests, write faults, the plan-update mark
// and keep-awake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "agent_tasks.hpp"
#include "browser/panes/pane_pump.hpp"
#include "core/panes/manual_clock.hpp"
#include "media_tracker.hpp"
#include "core/panes/pane_helpers.hpp"
#include "unreal/service.hpp"

namespace {

using namespace std::chrono_literals;
using agent_pty::Activity;
using browser::Panes;
using pane_helpers::open;
using pane_helpers::pump_until;
using pane_helpers::sh_spec;

// A structured pane whose handle reads the given clock.
pane::AgentPane structured_pane(const std::string& id, const std::shared_ptr<ManualClock>& clock) {
  const auto now = clock->now();
  agent_pty::AgentInjectHandle handle(
      agent_pty::StructuredEndpoint{std::make_shared<agent_pty::PromptChannel>()}, now,
      agent_pty::PaneSlots::make(agent_pty::ActivityTracker::for_structured(now), now), clock);
  return pane::AgentPane(structured::StructuredPane(id, handle));
}

model::Agent agent(const std::string& id, const std::string& status = "idle") {
  model::Agent a;
  a.id = id;
  a.workspace_id = "w1";
  a.name = id;
  a.status = status;
  return a;
}

// The window's fields the sections borrow, with a counting inhibitor.
struct Window {
  Panes panes;
  std::map<std::string, std::string> pane_errors;
  alerts::AlertManager alerts{true};
  power_awake::KeepAwake keep_awake;
  std::optional<std::size_t> wake_override;
  unreal::service::MirrorService mirror;
  model::AppState state;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  Window() {
    keep_awake.clock = [c = clock] { return c->now(); };
    power_awake::hold::set_inhibitor({[] { return std::optional<std::uint32_t>(7); }, [](std::uint32_t) {}});
  }
  ~Window() {
    panes.clear();
    power_awake::hold::release();
    power_awake::hold::reset_inhibitor();
  }
  agent_pty::LocalAgentTerm& add_terminal(const std::string& id, const std::string& script) {
    auto pane = open(sh_spec(script), id, clock);
    EXPECT_TRUE(pane);
    auto* raw = pane.get();
    panes.emplace(id, pane::AgentPane(std::move(pane)));
    state.agents.push_back(agent(id));
    return *raw;
  }
  browser::RepaintRequests frame(alerts::Activities* activities = nullptr) {
    browser::PanePumpTarget t{panes, pane_errors, alerts, keep_awake, wake_override, mirror, clock->now()};
    browser::RepaintRequests r;
    auto list = browser::pump_panes(t, state, r);
    if (activities) *activities = std::move(list);
    return r;
  }
};

TEST(PanePump, RecentOutputRule) {
  struct Case {
    bool pending;
    std::optional<agent_pty::Duration> before, after;
    bool recent;
  } cases[] = {
      {false, 50ms, 50ms, true},     // 50 ms itself counts
      {false, 51ms, 51ms, false},
      {false, 900ms, 400ms, true},   // shrank during the pump: output arrived
      {false, 400ms, 400ms, false},
      {true, 10s, 10s, true},        // unprocessed output
      {false, std::nullopt, 10s, true},
      {false, 10s, std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(browser::recent_output(c.pending, c.before, c.after), c.recent);
}

TEST(PanePump, ATerminalPaneIsRecentFor50msAfterItsOutput) {
  Window w;
  auto& pane = w.add_terminal("a1", "echo hello; sleep 30");
  ASSERT_TRUE(pump_until(pane, [&] { return pane.screen_text().find("hello") != std::string::npos; }));
  // A subscribed editor mirror samples the pane only while it is recent.
  auto sub = w.mirror.subscribe("a1", w.clock->now());
  ASSERT_TRUE(sub);
  w.frame();
  ASSERT_EQ(w.mirror.drain(*sub).size(), 1u);  // the subscription's first frame

  w.clock->advance(50ms);
  w.mirror.renew(*sub, w.clock->now());
  w.frame();
  auto frames = w.mirror.drain(*sub);
  ASSERT_EQ(frames.size(), 1u) << "quiet for exactly 50 ms is recent";
  EXPECT_NE(frames[0].text.find("hello"), std::string::npos);
  EXPECT_FALSE(frames[0].reset);

  w.clock->advance(51ms);
  w.mirror.renew(*sub, w.clock->now());
  w.frame();
  EXPECT_TRUE(w.mirror.drain(*sub).empty()) << "quiet for 51 ms is not";
}

TEST(PanePump, OutputDuringThePumpIsRecentAndUnprocessedOutputAsksForAFrameNow) {
  Window w;
  // More than one frame's byte budget arrives at once.
  auto& pane = w.add_terminal("a1", "head -c 4000000 /dev/zero | tr '\\0' x; sleep 30");
  w.clock->advance(10s);
  ASSERT_TRUE(proc_util::eventually([&] { return pane.process().output().gate()->pending() > 2 * 1024 * 1024; }, 10s));
  auto sub = w.mirror.subscribe("a1", w.clock->now());
  const auto r = w.frame();
  EXPECT_TRUE(pane.pending_output());
  EXPECT_TRUE(r.now);
  EXPECT_EQ(w.mirror.drain(*sub).size(), 1u);
}

TEST(PanePump, SynchronizedUpdatesGiveOneRequestAfterTheSmallestWait) {
  Window w;
  auto& first = w.add_terminal("a1", "printf '\\033[?2026h'; sleep 30");
  ASSERT_TRUE(pump_until(first, [&] { return first.sync_update_wait().has_value(); }));
  w.clock->advance(20ms);
  auto& second = w.add_terminal("a2", "printf '\\033[?2026h'; sleep 30");
  ASSERT_TRUE(pump_until(second, [&] { return second.sync_update_wait().has_value(); }));
  // The first update ends 150 ms after it began, the second 20 ms later.
  w.clock->advance(120ms);
  const auto r = w.frame();
  EXPECT_FALSE(r.now);
  EXPECT_EQ(std::count(r.after.begin(), r.after.end(), 10ms), 1);
  EXPECT_EQ(std::count(r.after.begin(), r.after.end(), 30ms), 0);
}

TEST(PanePump, AWriteFaultIsStoredOnceAndReplacesAnOlderText) {
  Window w;
  auto& pane = w.add_terminal("a1", "exit 0");
  ASSERT_TRUE(pump_until(pane, [&] {
    pane.send_user("x");
    return pane.write_fault().has_value();
  }));
  const std::string fault = *pane.write_fault();
  w.pane_errors["a1"] = "Could not start the agent";
  w.frame();
  EXPECT_EQ(w.pane_errors.at("a1"), fault);
  // Frame after frame the same fault leaves the entry as it is.
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.pane_errors.size(), 1u);
  EXPECT_EQ(w.pane_errors.at("a1"), fault);
}

TEST(PanePump, KeepAwakeCountsWorkingPanesUnlessOverridden) {
  Window w;
  auto& pane = w.add_terminal("a1", "sleep 30");
  pane.inject_handle().set_activity(Activity::Working);
  w.panes.emplace("s1", structured_pane("s1", w.clock));
  w.panes.at("s1").structured()->handle()->set_activity(Activity::Working);

  alerts::Activities activities;
  auto r = w.frame(&activities);
  EXPECT_EQ(w.keep_awake.working, 2u);
  EXPECT_TRUE(w.keep_awake.holding);
  EXPECT_EQ(std::count(r.after.begin(), r.after.end(), std::chrono::milliseconds(5s)), 1);
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[0], std::pair(std::string("a1"), Activity::Working));
  EXPECT_EQ(activities[1], std::pair(std::string("s1"), Activity::Working));

  w.wake_override = 0;
  w.frame();
  EXPECT_EQ(w.keep_awake.working, 0u);
  w.wake_override.reset();

  // Silent for more than two hours: no longer keeps the machine awake.
  w.clock->advance(7200s);
  w.frame();
  EXPECT_EQ(w.keep_awake.working, 2u);
  w.clock->advance(1s);
  w.frame();
  EXPECT_EQ(w.keep_awake.working, 0u);
  EXPECT_EQ(browser::wake_eligible_panes(w.panes), 0u);
}

TEST(PanePump, AStructuredPaneIsRecentOnlyByItsQuietTimeAndAsksForNoFrame) {
  Window w;
  w.panes.emplace("s1", structured_pane("s1", w.clock));
  w.clock->advance(40ms);
  EXPECT_EQ(browser::pane_quiet_for(w.panes.at("s1")), agent_pty::Duration(40ms));
  const auto r = w.frame();
  EXPECT_FALSE(r.now);
  EXPECT_TRUE(r.after.empty());
}

TEST(PanePump, PlanUpdatesMarkTheAlertPlayerOnlyWhileSoundsAreOn) {
  agent_tasks::set_enabled(true);
  auto change = [](const std::string& title) {
    agent_tasks::begin_session("a1", "gen-1", "claude-code", "Terminal");
    ASSERT_TRUE(agent_tasks::replace_reported_tasks("a1", {{"t1", title, agent_tasks::AgentTaskStatus::Pending}}));
  };
  Window w;
  w.alerts.enabled = false;
  change("first");
  w.frame();
  EXPECT_FALSE(w.alerts.tasks_updated_at);
  EXPECT_TRUE(agent_tasks::take_plan_updates().empty());  // taken all the same

  w.alerts.enabled = true;
  w.alerts.set_volume(alerts::AlertKind::TasksUpdated, 0.0f);
  change("second");
  w.frame();
  EXPECT_FALSE(w.alerts.tasks_updated_at);

  w.alerts.set_volume(alerts::AlertKind::TasksUpdated, 0.5f);
  change("third");
  w.frame();
  EXPECT_EQ(w.alerts.tasks_updated_at, w.clock->now());
  agent_tasks::set_enabled(false);
}

TEST(PanePump, TheCoresBusyVerdictWords) {
  EXPECT_TRUE(media_tracker::is_working_status(" Working "));
  for (const char* s : {"running", "planning", "dispatched", "supervising"}) EXPECT_TRUE(media_tracker::is_working_status(s));
  for (const char* s : {"idle", "done", "", "waiting"}) EXPECT_FALSE(media_tracker::is_working_status(s));
  EXPECT_FALSE(media_tracker::is_producing("working", false));
  EXPECT_TRUE(media_tracker::is_producing("RUNNING", true));
}

}  // namespace
