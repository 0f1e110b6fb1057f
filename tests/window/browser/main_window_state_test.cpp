// The main window's state in this process: construction from real
// preference files, the poll thread against a real core and without one,
// the frame's phase order, the idle window, the hooks and the teardown's
// reports (real PTY children, a recording peer standing in for the core).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty_term.hpp"
#include "browser/browser.hpp"
#include "client/writes.hpp"
#include "core/state/store.hpp"
#include "dialogs/modal_shell.hpp"
#include "ports.hpp"
#include "guide/prompt_master.hpp"
#include "monitor/resource_monitor.hpp"
#include "frame/stall.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"
#include "support/gui_context.hpp"
#include "support/line_child.hpp"
#include "support/main_window.hpp"
#include "support/session_bus.hpp"
#include "termview/termview.hpp"
#include "theme/active.hpp"
#include "theme/builtin.hpp"
#include "theme/fonts.hpp"
#include "desktop/tray.hpp"
#include "frame/window_frame.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using browser::Browser;

namespace {

using Window = test_support::MainWindow;
using test_support::pref_file;
using test_support::TrayHost;
using test_support::write_prefs;

class MainWindowState : public ::testing::Test {
 protected:
  Window w;
};

}  // namespace

TEST_F(MainWindowState, EmptyOrArrayFileGivesEveryDefault) {
  TrayHost host;
  ASSERT_TRUE(host.ready());
  for (const char* text : {"", "[]", "{}", "{oops"}) {
    test_support::write_file(pref_file(), text);
    auto b = w.make();
    EXPECT_TRUE(b->tray.has_value()) << text;
    EXPECT_TRUE(b->prefs.tray_enabled);
    EXPECT_TRUE(b->alerts.enabled);
    EXPECT_TRUE(b->keep_awake.enabled);
    EXPECT_TRUE(b->prefs.pre_trust_folders);
    EXPECT_EQ(b->prefs.time_format, app_clock::TimeFormat::H24);
    EXPECT_EQ(b->prefs.graphics_backend, gpu_backend::GraphicsBackend::Automatic);
    EXPECT_EQ(theme::active_theme().id, "graphite-glass");
    EXPECT_EQ(b->alerts.volumes(), alerts::Volumes{});
    EXPECT_EQ(b->prefs.visualizer_brightness, 100u);
    EXPECT_EQ(b->usage_cli_settings.at("claude-code"), std::make_pair(true, 0.75));
    EXPECT_TRUE(stall::probe_sections());
  }
}

TEST_F(MainWindowState, ThemeLibraryReadsOldIdsAndCompletesOlderCustomThemes) {
  write_prefs({{"wendrix.themes",
                {{"selected_id", "ember-signal"},
                 {"custom_themes",
                  ordered_json::parse(R"([{"id":"mine","material":"transparent",
                    "palette":{"text":{"r":10,"g":20,"b":30}}}, {"id":"bad","frost":"much"}])")},
                 {"performance_mode", false}}}});
  auto b = w.make();
  EXPECT_EQ(theme::active_theme().id, "wildfire");
  ASSERT_EQ(b->themes.custom_themes.size(), 1u);
  EXPECT_EQ(b->themes.custom_themes[0].frost, 0.0f);
  EXPECT_EQ(b->themes.custom_themes[0].palette.terminal_foreground, (theme::ThemeColor{10, 20, 30}));
  ASSERT_EQ(b->themes.unreadable_custom_themes.size(), 1u);
  EXPECT_EQ(ordered_json::parse(b->themes.unreadable_custom_themes[0]), ordered_json::parse(R"({"id":"bad","frost":"much"})"));
  EXPECT_EQ(b->themes.library.size(), theme::builtin_themes().size() + 1);

  // A custom theme is found before the built-in ones; unknown ids fall back.
  write_prefs({{"wendrix.themes", {{"selected_id", "mine"}, {"custom_themes", ordered_json::parse(R"([{"id":"mine","name":"Mine"}])")}, {"performance_mode", nullptr}}}});
  b = w.make();
  EXPECT_EQ(theme::active_theme().id, "mine");
  write_prefs({{"wendrix.themes", {{"selected_id", "gone"}, {"custom_themes", ordered_json::array()}, {"performance_mode", nullptr}}}});
  b = w.make();
  EXPECT_EQ(theme::active_theme().id, "graphite-glass");
}

TEST(PrefRules, SurfaceOpacityBrightnessAndInputColour) {
  using browser::pref_rules::colour;
  using browser::pref_rules::surface_opacity;
  using browser::pref_rules::visualizer_brightness;
  auto j = [](const char* text) { return std::optional<ordered_json>(ordered_json::parse(text)); };
  EXPECT_EQ(surface_opacity(j("5")), 20u);
  EXPECT_EQ(surface_opacity(j("250")), 100u);
  EXPECT_EQ(surface_opacity(j("-3")), std::nullopt);
  EXPECT_EQ(surface_opacity(j("40.5")), std::nullopt);
  EXPECT_EQ(surface_opacity(std::nullopt), std::nullopt);
  EXPECT_EQ(visualizer_brightness(j("1000")), 250u);
  EXPECT_EQ(visualizer_brightness(std::nullopt), 100u);
  EXPECT_EQ(visualizer_brightness(j("3")), 25u);
  EXPECT_EQ(colour(j(R"("##FF000080")")), (theme::Color32{255, 0, 0, 128}));
  EXPECT_EQ(colour(j(R"("#00ff00")")), (theme::Color32{0, 255, 0, 255}));
  EXPECT_EQ(colour(j(R"("red")")), std::nullopt);
  EXPECT_EQ(colour(j(R"("#12345")")), std::nullopt);
}

TEST_F(MainWindowState, ProcessWideSettingsAreInstalled) {
  write_prefs({{"wendrix.acp-input-bg", "##FF000080"},
               {"wendrix.acp-surface-opacity", 5},
               {"wendrix.visualizer-brightness", 1000},
               {"wendrix.terminal-cursor-style", "bar"},
               {"wendrix.time-format", "12-hour"},
               {"wendrix.debug-reflow-probe", false},
               {"wendrix.keep-awake", "no"}});
  auto b = w.make();
  EXPECT_EQ(theme::conversation_input_bg_override(), (theme::Color32{128, 0, 0, 128}));
  EXPECT_EQ(theme::ACP_SURFACE_OPACITY.load(), 20u);
  EXPECT_EQ(theme::VISUALIZER_BRIGHTNESS.load(), 250u);
  EXPECT_EQ(termview::TERMINAL_CURSOR_STYLE.load(), 1);
  EXPECT_EQ(app_clock::FORMAT.load(), app_clock::TimeFormat::H12);
  EXPECT_FALSE(stall::probe_sections());
  EXPECT_TRUE(b->keep_awake.enabled);  // not a boolean: the default
  write_prefs({{"wendrix.acp-surface-opacity", 40.5}});
  b = w.make();
  EXPECT_EQ(theme::ACP_SURFACE_OPACITY.load(), theme::ACP_SURFACE_OPACITY_UNSET);
  EXPECT_EQ(theme::conversation_input_bg_override(), std::nullopt);
}

TEST_F(MainWindowState, AlertVolumes) {
  write_prefs({{"wendrix.alert-volume", 3}});
  EXPECT_EQ(w.make()->alerts.volumes(), (alerts::Volumes{1, 1, 1, 1, 1}));
  write_prefs({{"wendrix.alert-volume", 0.5}, {"wendrix.prompt-master.record-sounds", false}});
  EXPECT_EQ(w.make()->alerts.volumes(), (alerts::Volumes{0.5f, 0.5f, 0.5f, 0, 0}));
  write_prefs({{"wendrix.alert-volume", 0.5},
               {"wendrix.prompt-master.record-sounds", false},
               {"wendrix.alert-volumes", {{"record-start", 0.25}, {"working", -1}, {"update", "loud"}}}});
  EXPECT_EQ(w.make()->alerts.volumes(), (alerts::Volumes{0, 0.5f, 0.5f, 0.25f, 0}));
  write_prefs({{"wendrix.prompt-master.record-volume", 0.3}, {"wendrix.alert-volumes", {{"complete", 7}}}});
  EXPECT_EQ(w.make()->alerts.volumes(), (alerts::Volumes{1, 1, 1, 0.3f, 0.3f}));
}

TEST_F(MainWindowState, TrayFollowsTheSwitchAndTheTrayHost) {
  std::unique_ptr<Browser> b;
  {
    TrayHost host;
    ASSERT_TRUE(host.ready());
    write_prefs({{"wendrix.tray-enabled", "false"}});
    b = w.make();
    EXPECT_TRUE(b->tray.has_value());  // only the boolean false turns it off
    EXPECT_TRUE(b->prefs.tray_enabled);
    b.reset();
    write_prefs({{"wendrix.tray-enabled", false}});
    b = w.make();
    EXPECT_FALSE(b->tray.has_value());
    EXPECT_FALSE(b->prefs.tray_enabled);
    b.reset();
  }

  // No tray host on this desktop.
  write_prefs({{"wendrix.tray-enabled", "false"}});
  b = w.make();
  EXPECT_FALSE(b->tray.has_value());
  EXPECT_FALSE(b->prefs.tray_enabled);
  b.reset();
  EXPECT_EQ(*browser::load_ui_pref(pref_file(), "wendrix.tray-enabled"), "false");  // left as stored
}

TEST_F(MainWindowState, GuideTranscriptKeepsTheNewestTurns) {
  const fs::path history = test_support::data_root() / "guide" / "history.jsonl";
  fs::create_directories(history.parent_path());
  {
    std::ofstream out(history);
    for (int i = 1; i <= 5000; ++i) {
      out << ordered_json{{"id", "guide-turn-" + std::to_string(i)}, {"role", "user"}, {"text", "t"}, {"created_at_unix_ms", 0}}.dump()
          << "\n";
    }
    out << "not json\n";
  }
  write_prefs({{"wendrix.guide", {{"history", {{"persist", true}, {"max_turns", 1000}}}}}});
  auto b = w.make();
  ASSERT_EQ(b->guide.turns.size(), 1000u);
  EXPECT_EQ(b->guide.turns.front().id, "guide-turn-4001");
  EXPECT_EQ(b->guide.turns.back().id, "guide-turn-5000");
  EXPECT_EQ(b->guide.next_id, 5001u);

  // Without persistence nothing is read; an old turn expires by age.
  write_prefs({{"wendrix.guide", {{"history", {{"persist", false}}}}}});
  EXPECT_TRUE(w.make()->guide.turns.empty());
  {
    std::ofstream out(history);
    out << R"({"id":"guide-a-7","created_at_unix_ms":1000})" << "\n" << R"({"id":"guide-a-2","created_at_unix_ms":0})" << "\n";
  }
  write_prefs({{"wendrix.guide", {{"history", {{"persist", true}}}}}});
  b = w.make();
  ASSERT_EQ(b->guide.turns.size(), 1u);
  EXPECT_EQ(b->guide.next_id, 3u);
}

TEST_F(MainWindowState, WithoutACoreTheWindowSaysSoAndTheServicesStillStart) {
  auto b = w.make();
  for (int i = 0; i < 3; ++i) w.run_frame(*b);
  EXPECT_EQ(b->poll->last_error.get(), std::optional<std::string>("Could not start the native backend"));
  EXPECT_FALSE(b->poll->state_received.load());
  EXPECT_TRUE(ports::running());
  EXPECT_TRUE(resource_monitor::running());
  EXPECT_TRUE(prompt_master::OS_HOTKEY_STARTED.load());
}

TEST_F(MainWindowState, AnIdleWindowAsksForNoFrame) {
  auto b = w.make();
  // The start-up cover repaints until it has faded (0.18 s, then 0.26 s).
  for (int i = 0; i < 10; ++i) w.run_frame(*b, 0.1f);
  EXPECT_FALSE(w.frame.repaint_pending());
}

namespace {
std::vector<std::string>* g_sections = nullptr;
void record_section(stall::Section s) { g_sections->emplace_back(stall::section_name(s)); }
}  // namespace

TEST_F(MainWindowState, TheFrameEntersItsSectionsInOrder) {
  auto b = w.make();
  std::vector<std::string> sections, phases;
  g_sections = &sections;
  b->phase_recorder = [&](std::string_view phase, const model::AppState&, bool) { phases.emplace_back(phase); };
  stall::set_section_observer(record_section);
  w.run_frame(*b);
  stall::set_section_observer(nullptr);
  const std::vector<std::string> order = {
      "frame start",   "state snapshot",   "frame services", "pane lifecycle",  "frame services",
      "cli update checks", "frame services", "name suggestions", "frame services", "terminal output",
      "alert sounds",  "attention verdicts", "taskbar badge", "guide snapshot",  "frame setup",
      "modals",        "drawers"};
  EXPECT_EQ(phases, order);
  // The row's finer sections come inside "frame setup".
  auto finer = order;
  finer.insert(std::find(finer.begin(), finer.end(), "modals"), {"sidebar", "workspace shell", "workspace topbar"});
  EXPECT_EQ(sections, finer);
}

class MainWindowCore : public test_support::CoreFixture {
 protected:
  Window w;
};

TEST_F(MainWindowCore, ThePollThreadFillsTheFrameCopyAndFollowsWrites) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"One"}}})")));
  const std::string base = "http://127.0.0.1:" + std::to_string(core_->port());
  browser::CreateOptions options;
  options.poll_timing.interval = 60s;  // only pokes wake it after the first pass
  auto b = w.make(base, core_->control_token(), options);
  std::string seen_name;
  bool seen_loaded = false;
  b->phase_recorder = [&](std::string_view phase, const model::AppState& s, bool loaded) {
    if (phase != "pane lifecycle") return;
    seen_loaded = loaded;
    seen_name = s.workspaces.empty() ? "" : s.workspaces[0].name;
  };
  auto frames_until = [&](const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      w.run_frame(*b);
      if (seen_name == name) return std::chrono::steady_clock::now();
      std::this_thread::sleep_for(10ms);
    }
    return std::chrono::steady_clock::time_point::max();
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_LT(frames_until("One"), start + 3s);
  EXPECT_TRUE(seen_loaded);
  EXPECT_FALSE(b->poll->last_error.get());

  const auto wrote = std::chrono::steady_clock::now();
  ASSERT_TRUE(client::update_workspace({base, core_->control_token()}, "w1", Json{{"name", "Two"}}));
  EXPECT_LT(frames_until("Two"), wrote + 3s);
}

namespace {

// A terminal pane whose program runs until closed (cat) or has ended (true).
pane::AgentPane start_pane(const std::string& program, std::optional<std::string> generation, bool wait_exit) {
  model::LaunchSpec spec;
  spec.argv = {program};
  spec.cwd = test_support::sandbox().string();
  spec.engine = "claude-code";
  spec.session_generation = generation.value_or("");
  auto p = agent_pty::LocalAgentTerm::connect_with(
      "t-" + program, std::move(spec), 80, 24, [] {},
      agent_pty::PaneOrigin::fresh(backend::pty_host::policy::SurvivalPolicy::Off));
  EXPECT_TRUE(p) << (p ? "" : p.error());
  if (wait_exit) {
    for (int i = 0; i < 500 && (*p)->is_alive(); ++i) {
      (*p)->pump();
      std::this_thread::sleep_for(10ms);
    }
  }
  return pane::AgentPane(std::unique_ptr<pane::TermPaneView>(std::move(*p)));
}

}  // namespace

TEST_F(MainWindowState, ClosingSettlesEveryPaneWithTheCore) {
  test_support::FakeCore core([](const test_support::FakeCore::Request& r) {
    if (r.target == "/api/agents/live/pane-preserve") return test_support::FakeCore::Reply{500, R"({"detail":"no"})"};
    if (r.target == "/api/state") return test_support::FakeCore::Reply{200, "{}"};
    return test_support::FakeCore::Reply{200, "{}"};
  });
  {
    auto b = w.make(core.base(), std::string(64, 't'));
    b->panes.emplace("live", start_pane("/bin/cat", "gen-live", false));
    b->panes.emplace("done", start_pane("/bin/true", "gen-done", true));
    b->panes.emplace("nogen", start_pane("/bin/cat", std::nullopt, false));
    b->alerts.enabled = false;
  }
  std::vector<test_support::FakeCore::Request> reports;
  for (const auto& r : core.requests()) {
    if (r.target.find("/pane-") != std::string::npos) reports.push_back(r);
  }
  ASSERT_EQ(reports.size(), 2u);
  // The map's order: "done" before "live"; the refused preserve did not stop the walk.
  EXPECT_EQ(reports[0].target, "/api/agents/done/pane-stopped");
  EXPECT_EQ(ordered_json::parse(reports[0].body)["session_generation"], "gen-done");
  EXPECT_EQ(reports[1].target, "/api/agents/live/pane-preserve");
  EXPECT_EQ(ordered_json::parse(reports[1].body)["session_generation"], "gen-live");
  EXPECT_EQ(*browser::load_ui_pref(pref_file(), "wendrix.activity-sounds"), false);
}

TEST_F(MainWindowState, WithoutACoreClosingSendsNothingAndStillSaves) {
  {
    auto b = w.make();
    b->panes.emplace("live", start_pane("/bin/cat", "gen", false));
  }
  EXPECT_EQ(*browser::load_ui_pref(pref_file(), "wendrix.activity-sounds"), true);
}

TEST_F(MainWindowState, HooksTrayClearColourAndCover) {
  TrayHost host;
  ASSERT_TRUE(host.ready());
  auto b = w.make();
  ASSERT_TRUE(b->tray);
  using Kind = window_frame::ViewportCommand::Kind;
  auto kinds = [&] {
    std::vector<Kind> k;
    for (const auto& c : w.frame.pending_commands()) k.push_back(c.kind);
    return k;
  };
  EXPECT_EQ(host.ask("wait 5"), "item");
  // A dialog open in the last frame goes to the tray with the window.
  modal_shell::ModalViewportSpec settings;
  settings.key = "settings";
  settings.size = settings.min_size = {520, 420};
  w.gui.frame(0.016f, [&] { return modal_shell::modal_viewport<int>(w.gui.ctx, settings, [] { return 0; }).value; });
  const auto settings_window = modal_shell::modal_viewport_id("settings");
  EXPECT_TRUE(modal_shell::modal_viewport_visible(w.gui.ctx, settings_window));
  // The watcher's click waits for the item's answer, which the window's
  // poll gives: keep the frames going while it waits.
  host.watcher->send("click Hide window");
  std::optional<std::string> answer;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while ((!answer || w.frame.pending_commands().empty()) && std::chrono::steady_clock::now() < until) {
    b->logic(w.frame);
    if (!answer) answer = host.watcher->read_line(5ms);
  }
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Visible});
  ASSERT_FALSE(w.frame.pending_commands().empty());
  EXPECT_FALSE(w.frame.pending_commands()[0].flag);
  EXPECT_TRUE(b->tray->window_hidden);
  EXPECT_EQ(b->tray->hide_show_text(), "Show window");
  EXPECT_FALSE(modal_shell::modal_viewport_visible(w.gui.ctx, settings_window));

  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // a desktop without a tray host
  auto plain = w.make();
  EXPECT_FALSE(plain->tray);
  plain->logic(w.frame);
  EXPECT_EQ(w.frame.pending_commands().size(), 1u);  // nothing added

  const auto bg = theme::palette().background;
  EXPECT_EQ(b->clear_color(), (std::array<float, 4>{bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f}));
  EXPECT_FALSE(b->embed_host_cover(false, 0.0005f).fading);
  EXPECT_TRUE(b->embed_host_cover(false, 0.002f).fading);
  EXPECT_TRUE(b->embed_host_cover(true, 0).cover);
  EXPECT_FALSE(b->embed_host_cover(false, 0).cover);
  b->delete_dialog = Browser::WorkspaceDeleteDialog{"w1", std::nullopt};
  EXPECT_TRUE(b->embed_host_cover(false, 0).cover);
  b->delete_dialog.reset();

  b->alerts.enabled = false;
  b->save();
  EXPECT_EQ(*browser::load_ui_pref(pref_file(), "wendrix.activity-sounds"), false);
}

TEST_F(MainWindowCore, DeletingAWorkspaceThroughTheDialog) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"One"},"w2":{"id":"w2","name":"Two"}},
    "agents":{"a1":{"id":"a1","workspace_id":"w1","name":"Ada"}}})")));
  const std::string base = "http://127.0.0.1:" + std::to_string(core_->port());
  auto b = w.make(base, core_->control_token());
  bool loaded = false;
  b->phase_recorder = [&](std::string_view, const model::AppState&, bool l) { loaded = l; };
  for (int i = 0; i < 300 && !loaded; ++i) {
    w.run_frame(*b);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(loaded);
  using D = Browser::WorkspaceDeleteDecision;
  b->selected_workspace_id = "w2";
  b->pending_delete_target = "w1";
  w.run_frame(*b);
  ASSERT_TRUE(b->delete_dialog);
  b->answer_delete_dialog(std::nullopt, false);  // no answer: stays
  ASSERT_TRUE(b->delete_dialog);
  b->answer_delete_dialog(D::Delete, false);
  EXPECT_FALSE(b->delete_dialog);
  EXPECT_FALSE(core_->store().with_read([](const core::store::RawState& st) { return st.workspaces.contains("w1"); }));
  EXPECT_EQ(b->selected_workspace_id, std::optional<std::string>("w2"));  // another one: kept
  // Deleting the selected one clears the selection; a refusal keeps the dialog.
  b->selected_workspace_id = "w2";
  b->pending_delete_target = "w2";
  w.run_frame(*b);
  stop_core();
  b->answer_delete_dialog(D::Delete, false);
  ASSERT_TRUE(b->delete_dialog);
  EXPECT_EQ(b->delete_dialog->error->rfind("Could not delete workspace: ", 0), 0u);
  b->answer_delete_dialog(D::Cancel, false);
  EXPECT_FALSE(b->delete_dialog);
}

TEST_F(MainWindowState, DeleteDialogWithoutACore) {
  auto b = w.make();
  b->delete_dialog = Browser::WorkspaceDeleteDialog{"w1", std::nullopt};
  b->answer_delete_dialog(Browser::WorkspaceDeleteDecision::Delete, false);
  ASSERT_TRUE(b->delete_dialog);
  EXPECT_EQ(b->delete_dialog->error, std::optional<std::string>("Backend is not connected."));
  b->answer_delete_dialog(std::nullopt, true);  // the close control or Esc
  EXPECT_FALSE(b->delete_dialog);
  // A workspace no longer in the state closes the dialog.
  b->delete_dialog = Browser::WorkspaceDeleteDialog{"gone", std::nullopt};
  w.run_frame(*b);
  EXPECT_FALSE(b->delete_dialog);
}

TEST_F(MainWindowState, EngineRecoveryPrompt) {
  auto b = w.make();
  browser::EngineRecoveryPrompt p{"codex", "Codex", "Ada", "a1", 0};
  EXPECT_EQ(browser::engine_recovery_title(p), "Update Codex?");
  EXPECT_EQ(browser::engine_recovery_message(p, "Ada"), "Ada couldn't start because Codex needs an update.");
  // Esc or the close control dismisses without queuing anything.
  b->engine_recovery = p;
  b->answer_engine_recovery(std::nullopt, false);
  EXPECT_TRUE(b->engine_recovery);
  b->answer_engine_recovery(std::nullopt, true);
  EXPECT_FALSE(b->engine_recovery);
  EXPECT_TRUE(b->update_queue.empty());
  EXPECT_FALSE(b->engine_manager_open);
  // Confirming an update queues it once and opens the Engine Manager.
  b->engine_recovery = p;
  b->answer_engine_recovery(0, false);
  b->engine_recovery = p;
  b->answer_engine_recovery(0, false);
  EXPECT_EQ(b->update_queue, std::vector<std::string>{"codex"});
  EXPECT_TRUE(b->engine_manager_open);
  EXPECT_TRUE(b->reinstall_engines.empty());
  // A reinstall.
  p = {"grok", "Grok", "Bea", "a2", 2};
  EXPECT_EQ(browser::engine_recovery_title(p), "Reinstall Grok?");
  EXPECT_EQ(browser::engine_recovery_close_tooltip(p), "Dismiss — reinstall later from the Engine Manager");
  b->engine_recovery = p;
  b->answer_engine_recovery(0, false);
  EXPECT_TRUE(b->reinstall_engines.count("grok"));
  // "Not now" drops it; a private agent is not named; the prompt draws.
  b->private_agents.insert("a2");
  b->engine_recovery = p;
  w.run_frame(*b);
  EXPECT_TRUE(b->engine_recovery);
  b->answer_engine_recovery(1, false);
  EXPECT_FALSE(b->engine_recovery);
  EXPECT_EQ(browser::engine_recovery_message({"x", "X", "Ada", "a1", 1}, "Private agent").rfind("Private agent exited", 0), 0u);
}

TEST_F(MainWindowState, EngineQueuesSkipRunningJobsAndDropOldLogs) {
  auto b = w.make();
  b->updating.insert("codex");
  b->update_logs["codex"] = {"running"};
  b->queue_reinstall("codex");  // runs already
  EXPECT_TRUE(b->update_queue.empty());
  EXPECT_FALSE(b->reinstall_engines.count("codex"));
  EXPECT_EQ(b->update_logs["codex"], std::vector<std::string>{"running"});
  b->update_logs["grok"] = {"✔ update check complete"};
  b->queue_reinstall("grok");
  EXPECT_EQ(b->update_queue, std::vector<std::string>{"grok"});
  EXPECT_TRUE(b->reinstall_engines.count("grok"));
  EXPECT_FALSE(b->update_logs.count("grok"));
}
