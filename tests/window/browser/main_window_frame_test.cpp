// The opening and closing steps of the main window's frame, driven frame by
// frame: window shortcuts and system hot keys, close to tray, the start-up
// cover, relayed editor selections, the selected workspace and the frame's
// end (a real core for the workspace cases, a fake tray host on a private
// session bus).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include <GLFW/glfw3.h>
#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "browser/browser.hpp"
#include "client/writes.hpp"
#include "desktop/keybindings.hpp"
#include "panes/pane_sim.hpp"
#include "termview/paste.hpp"
#include "guide/prompt_master.hpp"
#include "termview/pty_composer.hpp"
#include "support/core_fixture.hpp"
#include "support/main_window.hpp"
#include "termview/termview.hpp"
#include "unreal/link.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using Kind = window_frame::ViewportCommand::Kind;
using test_support::pref_file;
using test_support::write_prefs;

namespace {

std::optional<ordered_json> pref(const char* key) { return browser::load_ui_pref(pref_file(), key); }

class FrameEdges : public ::testing::Test {
 protected:
  void TearDown() override {
    w.release_keys();
    keybindings::cancel_capture();
  }
  // A frame in which the key is pressed; whether a later widget of the
  // frame still sees the press.
  bool frame_with_key(browser::Browser& b, int key, bool ctrl, bool shift = false, bool alt = false) {
    w.press(key, ctrl, shift, alt);
    w.frame.clear_commands();
    const bool seen = w.gui.frame(0.016f, [&] {
      b.ui(w.frame);
      return ImGui::IsKeyPressed(key, false);
    });
    w.release_keys();
    w.run_frame(b);  // the key goes up
    return seen;
  }
  test_support::MainWindow w;
};

}  // namespace

// ---- the shortcut table ------------------------------------------------

TEST(Keybindings, ChordTextsReadBackOrAreRefused) {
  struct Case {
    const char* text;
    std::optional<std::string> read;  // the chord's text; none: unreadable
  };
  const Case cases[] = {
      {"Ctrl+Shift+P", "Ctrl+Shift+P"}, {"cmd + Shift + p", "Ctrl+Shift+P"}, {"ctrl+shift+p", std::nullopt}, {"Option+Return", "Alt+Enter"},
      {"Escape", "Esc"},                {"Disabled", "Disabled"},           {"Alt", "Alt"},
      {"Ctrl+F12", "Ctrl+F12"},         {"Ctrl+,", "Ctrl+,"},               {"Ctrl+F13", std::nullopt},
      {"Ctrl+A+B", std::nullopt},       {"Hyper+A", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chord = keybindings::parse_chord(c.text);
    EXPECT_EQ(chord ? std::optional(chord->text()) : std::nullopt, c.read) << c.text;
  }
  using keybindings::Action;
  EXPECT_EQ(keybindings::refusal(Action::OpenSettings, {}), "This shortcut needs a key.");
  EXPECT_FALSE(keybindings::refusal(Action::TogglePromptRecording, {}));
  EXPECT_EQ(keybindings::refusal(Action::OpenSettings, *keybindings::parse_chord("Ctrl+Shift")),
            "Only hold-to-dictate accepts a modifier by itself.");
  EXPECT_EQ(keybindings::refusal(Action::OsPromptMaster, *keybindings::parse_chord("Shift+P")),
            "System-wide shortcuts need Ctrl or Alt and a supported key.");
}

TEST(Keybindings, StoredChordsApplyOneActionAtATime) {
  using keybindings::Action;
  write_prefs({{"wendrix.keybindings",
                {{"open-settings", "Ctrl+Shift+O"}, {"open-prompt-master", "Shift"}, {"terminal-composer", 7},
                 {"os-guide-voice", "Ctrl+Alt+V"}}},
               {"wendrix.prompt-master.hold-key", "F8"}});
  keybindings::load_from_prefs(pref_file());
  EXPECT_EQ(keybindings::chord(Action::OpenSettings).text(), "Ctrl+Shift+O");
  EXPECT_EQ(keybindings::chord(Action::OpenPromptMaster).text(), "Ctrl+Shift+P");  // refused entry
  EXPECT_EQ(keybindings::chord(Action::TerminalComposer).text(), "Ctrl+Shift+I");  // not a string
  EXPECT_EQ(keybindings::chord(Action::OsGuideVoice).text(), "Ctrl+Alt+V");
  EXPECT_EQ(keybindings::chord(Action::HoldPromptRecording).text(), "F8");  // the older preference
  write_prefs({{"wendrix.keybindings", {{"hold-prompt-recording", "Alt"}}}, {"wendrix.prompt-master.hold-key", "F9"}});
  keybindings::load_from_prefs(pref_file());
  EXPECT_EQ(keybindings::chord(Action::HoldPromptRecording).text(), "Alt");
  EXPECT_EQ(keybindings::chord(Action::OpenSettings).text(), "Ctrl+,");
}

// ---- frame-start input -------------------------------------------------

TEST_F(FrameEdges, ACaptureEndsOffTheShortcutsPageAndBlocksShortcutsOnIt) {
  auto b = w.make();
  keybindings::begin_capture(keybindings::Action::OpenSettings);
  b->settings_open = true;
  b->settings_page = 8;  // "Shortcuts"
  EXPECT_TRUE(frame_with_key(*b, GLFW_KEY_P, true, true));  // no shortcut while capturing
  EXPECT_TRUE(keybindings::is_capturing());
  EXPECT_FALSE(b->prompt_master.palette_open);
  b->settings_page = 3;  // "Themes"
  w.run_frame(*b);
  EXPECT_FALSE(keybindings::is_capturing());
  keybindings::begin_capture(keybindings::Action::OpenSettings);
  b->settings_open = false;
  w.run_frame(*b);
  EXPECT_FALSE(keybindings::is_capturing());
}

TEST_F(FrameEdges, WindowShortcutsFireAndTakeTheirKeys) {
  keybindings::load_from_prefs(pref_file());
  auto b = w.make();
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_COMMA, true));
  EXPECT_TRUE(b->settings_open);
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_P, true, true));
  EXPECT_TRUE(b->prompt_master.palette_open);
  // Ctrl+P with the palette open toggles its files mode.
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_P, true));
  EXPECT_EQ(b->prompt_master.query, "/");
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_P, true, true));
  EXPECT_FALSE(b->prompt_master.palette_open);
  // A chord with an extra modifier is not the shortcut.
  EXPECT_TRUE(frame_with_key(*b, GLFW_KEY_P, true, true, true));
  EXPECT_FALSE(b->prompt_master.palette_open);
}

TEST_F(FrameEdges, TheComposerChordActsOnlyOnAFocusedTerminalPane) {
  auto b = w.make();
  // The window keeps panes of the agents its state lists.
  auto state = model::read_app_state(R"({"workspaces":[{"id":"w1","name":"One"}],
    "agents":[{"id":"s1","workspace_id":"w1","name":"S"},{"id":"t1","workspace_id":"w1","name":"T"}]})");
  ASSERT_TRUE(state);
  b->poll->state.replace(*state);
  b->poll->state_received = true;
  // No focused agent, then a focused agent without a pane: the key stays.
  EXPECT_TRUE(frame_with_key(*b, GLFW_KEY_I, true, true));
  b->focused_agent_id = "s1";
  EXPECT_TRUE(frame_with_key(*b, GLFW_KEY_I, true, true));
  // A structured pane has no composer.
  auto ends = agent_pty::make_inject_channel();
  b->panes.emplace("s1", pane::AgentPane(structured::StructuredPane(
                             "s1", agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{ends.sender},
                                                                std::chrono::steady_clock::now()))));
  EXPECT_TRUE(frame_with_key(*b, GLFW_KEY_I, true, true));
  EXPECT_FALSE(pty_composer::session("s1").open);
  // A terminal pane: the chord is taken and flips its composer.
  ::setenv("WENDRIX_SHOTDUMP", "composer", 1);  // simulated panes exist only for pictures
  auto sim = pane_sim::SimulatedPane::make(agent_pty::Activity::Waiting, 0s, "ready\n");
  ::unsetenv("WENDRIX_SHOTDUMP");
  ASSERT_TRUE(sim);
  b->panes.emplace("t1", pane::AgentPane(std::make_unique<pane_sim::SimulatedPane>(std::move(*sim))));
  b->focused_agent_id = "t1";
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_I, true, true));
  EXPECT_TRUE(pty_composer::session("t1").open);
  EXPECT_FALSE(frame_with_key(*b, GLFW_KEY_I, true, true));
  EXPECT_FALSE(pty_composer::session("t1").open);
}

TEST_F(FrameEdges, QueuedPromptMasterTogglesAndTheInputFlags) {
  auto b = w.make();
  paste::PASTE_HELD = true;
  paste::PASTE_EDGE = true;
  termview::GRID_DRAG_WHEEL_BYPASS = true;
  b->web_pane.prompt_master_toggles = 2;
  w.run_frame(*b);
  EXPECT_FALSE(b->prompt_master.palette_open);
  EXPECT_EQ(b->web_pane.prompt_master_toggles, 0u);
  EXPECT_FALSE(paste::PASTE_HELD);
  EXPECT_FALSE(paste::PASTE_EDGE);
  EXPECT_FALSE(termview::GRID_DRAG_WHEEL_BYPASS);
  b->web_pane.prompt_master_toggles = 3;
  w.run_frame(*b);
  EXPECT_TRUE(b->prompt_master.palette_open);
}

TEST_F(FrameEdges, ThePromptMasterHotKeyOnlyOpens) {
  auto b = w.make();
  b->prompt_master.palette_open = true;
  prompt_master::OS_HOTKEY_FIRED = true;
  w.run_frame(*b);
  EXPECT_TRUE(b->prompt_master.palette_open);
  EXPECT_FALSE(prompt_master::OS_HOTKEY_FIRED);
  EXPECT_EQ(w.command_kinds(), (std::vector<Kind>{Kind::Focus, Kind::Minimized}));
  w.run_frame(*b);
  EXPECT_TRUE(w.command_kinds().empty());  // taken once
}

TEST_F(FrameEdges, TheGuideVoiceHotKeyBringsTheGuideUp) {
  // Docked as the active surface: nothing is stored, the main window rises.
  write_prefs({{"wendrix.app-surface", "guide"}});
  auto b = w.make();
  ASSERT_TRUE(b->prefs.guide_surface_active);
  prompt_master::GUIDE_VOICE_HOTKEY_FIRED = 2;
  w.run_frame(*b);
  EXPECT_EQ(b->guide_voice_presses, 2u);
  EXPECT_EQ(w.command_kinds(),
            (std::vector<Kind>{Kind::Visible, Kind::Minimized, Kind::Visible, Kind::Minimized, Kind::Focus}));
  EXPECT_FALSE(pref("wendrix.guide-detached"));
  EXPECT_FALSE(b->tray);  // no tray host here: nothing to update

  // Neither docked nor detached: it comes up detached, with three writes.
  write_prefs(ordered_json::object());
  b = w.make();
  prompt_master::GUIDE_VOICE_HOTKEY_FIRED = 1;
  w.run_frame(*b);
  EXPECT_TRUE(b->prefs.guide_detached);
  EXPECT_EQ(pref("wendrix.guide-detached"), ordered_json(true));
  EXPECT_EQ(pref("wendrix.guide-detached-mode"), ordered_json("compact"));
  EXPECT_EQ(pref("wendrix.app-surface"), ordered_json("workspace"));

  // Detached: its window is raised, the main window is not focused.
  w.gui.frame(0.016f, [&] {
    b->ui(w.frame);
    ImGui::Begin("other");
    ImGui::End();
    return 0;
  });
  ASSERT_STREQ(GImGui->NavWindow->Name, "other");
  prompt_master::GUIDE_VOICE_HOTKEY_FIRED = 1;
  w.run_frame(*b);
  EXPECT_EQ(w.command_kinds(), (std::vector<Kind>{Kind::Visible, Kind::Minimized}));
  EXPECT_FALSE(b->guide_window_raise);  // the detached window took it this frame
  ASSERT_TRUE(GImGui->NavWindow);
  EXPECT_STREQ(GImGui->NavWindow->Name, browser::kGuideWindowName);
  w.run_frame(*b);
  EXPECT_EQ(b->guide_voice_presses, 0u);
}

// ---- close to tray ------------------------------------------------------

TEST_F(FrameEdges, WithoutATrayACloseGoesThrough) {
  auto b = w.make();
  ASSERT_FALSE(b->tray);
  w.frame.set_close_requested(true);
  w.run_frame(*b);
  EXPECT_TRUE(w.command_kinds().empty());
  EXPECT_FALSE(b->tray_notice_open);
  EXPECT_FALSE(pref("wendrix.tray-first-hide-confirmed"));
}

TEST_F(FrameEdges, TheFirstCloseAsksOnceWhatClosingMeans) {
  test_support::TrayHost host;
  ASSERT_TRUE(host.ready());
  auto b = w.make();
  ASSERT_TRUE(b->tray);
  auto close = [&] {
    w.frame.set_close_requested(true);
    w.run_frame(*b);
    w.frame.set_close_requested(false);
  };

  // Esc (through the notice itself) asks again next time.
  ImGui::GetIO().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  close();
  EXPECT_EQ(w.command_kinds(), std::vector<Kind>{Kind::CancelClose});
  EXPECT_TRUE(b->tray_notice_open);
  for (int i = 0; i < 3 && b->tray_notice_open; ++i) {
    w.press(GLFW_KEY_ESCAPE, false);
    w.run_frame(*b);
    w.release_keys();
    w.run_frame(*b);
  }
  EXPECT_FALSE(b->tray_notice_open);
  EXPECT_FALSE(pref("wendrix.tray-first-hide-confirmed"));
  close();
  EXPECT_TRUE(b->tray_notice_open);
  b->answer_tray_notice(w.frame, std::nullopt, true);  // "Ask again next time"
  EXPECT_FALSE(b->tray_notice_open);

  // "Hide to tray": stored, and later closes hide at once.
  close();
  w.frame.clear_commands();
  b->answer_tray_notice(w.frame, true, false);
  EXPECT_EQ(w.command_kinds(), std::vector<Kind>{Kind::Visible});
  EXPECT_FALSE(w.frame.pending_commands()[0].flag);
  EXPECT_TRUE(b->tray->window_hidden);
  EXPECT_EQ(b->tray->hide_show_text(), "Show window");
  EXPECT_EQ(pref("wendrix.tray-first-hide-confirmed"), ordered_json(true));
  b->tray->window_hidden = false;
  close();
  EXPECT_EQ(w.command_kinds(), (std::vector<Kind>{Kind::CancelClose, Kind::Visible}));
  EXPECT_FALSE(b->tray_notice_open);
  EXPECT_TRUE(b->tray->window_hidden);
}

TEST_F(FrameEdges, QuitFromTheNoticeEndsTheWindow) {
  test_support::TrayHost host;
  ASSERT_TRUE(host.ready());
  auto b = w.make();
  ASSERT_TRUE(b->tray);
  w.frame.set_close_requested(true);
  w.run_frame(*b);
  w.frame.clear_commands();
  b->answer_tray_notice(w.frame, false, false);
  EXPECT_EQ(w.command_kinds(), std::vector<Kind>{Kind::Close});
  EXPECT_TRUE(b->tray->force_close);
  EXPECT_EQ(pref("wendrix.tray-first-hide-confirmed"), ordered_json(true));
  w.run_frame(*b);  // the close that follows is let through
  EXPECT_TRUE(w.command_kinds().empty());

  // The screenshot mode always lets a close through.
  ::setenv("WENDRIX_SHOTDUMP", "bars-plain", 1);
  auto shot = w.make();
  shot->prefs.tray_first_hide_confirmed = false;
  w.frame.set_close_requested(true);
  w.run_frame(*shot);
  ::unsetenv("WENDRIX_SHOTDUMP");
  for (auto k : w.command_kinds()) EXPECT_NE(k, Kind::CancelClose);
  EXPECT_FALSE(shot->tray_notice_open);
}

TEST_F(FrameEdges, TheStartUpCoverHoldsTwoFramesAndTheFirstMoment) {
  // Table: frame lengths, then whether each frame is covered.
  struct Case {
    std::vector<double> at;  // input times of the frames
    std::vector<bool> wanted;
  };
  const Case cases[] = {
      {{5.0, 5.5, 5.6}, {true, true, false}},          // a slow first frame
      {{0.0, 0.05, 0.1, 0.17, 0.19}, {true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    browser::StartupCover cover;
    for (std::size_t i = 0; i < c.at.size(); ++i) EXPECT_EQ(cover.wanted(c.at[i]), c.wanted[i]) << i;
  }
  browser::StartupCover many;
  for (int i = 0; i < 300; ++i) many.wanted(10.0 + i);
  EXPECT_EQ(many.frames, 255);
  EXPECT_FALSE(many.wanted(400.0));

  // Driven: a slow first frame keeps the cover for the second, then it
  // fades over 0.26 s and the window stops asking for frames.
  auto b = w.make();
  w.run_frame(*b, 0.5f);
  EXPECT_EQ(b->startup_cover_opacity, 1.0f);
  EXPECT_TRUE(b->web_pane.startup_cover_visible);
  w.run_frame(*b, 0.5f);
  EXPECT_EQ(b->startup_cover_opacity, 1.0f);
  w.run_frame(*b, 0.13f);
  EXPECT_NEAR(b->startup_cover_opacity, 0.5f, 0.01f);
  EXPECT_TRUE(w.frame.repaint_pending());
  w.run_frame(*b, 0.13f);
  EXPECT_LE(b->startup_cover_opacity, 0.001f);
  w.run_frame(*b, 0.13f);
  EXPECT_FALSE(w.frame.repaint_pending());
  EXPECT_FALSE(b->web_pane.startup_cover_visible);
}

// ---- relay drafts and the receipt ---------------------------------------

namespace {
unreal::link::RelayComposeRequest relay(const std::string& ws, const std::string& actor) {
  unreal::link::RelayComposeRequest r;
  r.workspace_id = ws;
  r.workspace_name = "Game";
  r.submit.kind = "actors";
  r.submit.items = {ordered_json{{"actor_name", actor}}, ordered_json{{"actor_name", 5}}};
  r.submit.note = "move it";
  return r;
}
}  // namespace

TEST_F(FrameEdges, RelayedSelectionsLeaveOneDraftPerWorkspace) {
  auto b = w.make();
  b->prefs.guide_surface_active = true;
  b->ue_compose_receipt = "Sent";
  b->ue_compose_receipt_at = b->receipt_clock();
  ASSERT_TRUE(unreal::link::enqueue_relay_compose(relay("w1", "Door_1")));
  ASSERT_TRUE(unreal::link::enqueue_relay_compose(relay("w1", "Door_2")));
  w.run_frame(*b);
  ASSERT_EQ(b->ue_compose_drafts.size(), 1u);
  const auto& d = b->ue_compose_drafts.at("w1");
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.items[0].actor_name, "Door_2");
  EXPECT_EQ(d.malformed, 1u);
  EXPECT_NE(d.payload.find("Actor:      Door_2"), std::string::npos);
  EXPECT_NE(d.payload.find("move it"), std::string::npos);
  EXPECT_FALSE(d.dump_path);
  // Raised once.
  EXPECT_EQ(w.command_kinds(), (std::vector<Kind>{Kind::Minimized, Kind::Visible, Kind::Focus}));
  EXPECT_EQ(b->ue_compose_reveal, "w1");
  EXPECT_FALSE(b->prefs.guide_surface_active);
  EXPECT_FALSE(b->ue_compose_receipt);
  EXPECT_TRUE(w.frame.repaint_pending());
}

TEST_F(FrameEdges, TheQueueHoldsAtMost64Requests) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(unreal::link::enqueue_relay_compose(relay("w" + std::to_string(i), "A")));
  auto refused = unreal::link::enqueue_relay_compose(relay("late", "A"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Wendrix already has too many Unreal relay cards waiting; try again.");
  auto taken = unreal::link::drain_relay_compose_requests();
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(taken.front().workspace_id, "w0");
  EXPECT_TRUE(unreal::link::drain_relay_compose_requests().empty());
}

TEST_F(FrameEdges, TheReceiptShowsForEightSeconds) {
  auto b = w.make();
  for (int i = 0; i < 10; ++i) w.run_frame(*b, 0.1f);  // the cover is gone
  auto t = std::chrono::steady_clock::now();
  b->receipt_clock = [&] { return t; };
  b->ue_compose_receipt = "Sent to Ada";
  b->ue_compose_receipt_at = t - 7900ms;
  w.run_frame(*b);
  ImGuiWindow* receipt = ImGui::FindWindowByName(browser::kComposeReceiptWindow);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->Active);
  ASSERT_TRUE(w.frame.repaint_at());
  EXPECT_GT(*w.frame.repaint_at(), std::chrono::steady_clock::now() + 150ms);
  t += 100ms;
  w.run_frame(*b);
  EXPECT_FALSE(b->ue_compose_receipt);
  EXPECT_FALSE(receipt->Active);
  EXPECT_FALSE(w.frame.repaint_pending());
}

// ---- the selected workspace and the frame's end (a real core) -----------

namespace {

class FrameEdgesCore : public test_support::CoreFixture {
 protected:
  std::string base() const { return core_->base_url(); }
  client::Endpoint endpoint() const { return {base(), core_->control_token()}; }
  std::unique_ptr<browser::Browser> window() {
    browser::CreateOptions options;
    options.poll_timing.interval = 50ms;
    return w.make(base(), core_->control_token(), options);
  }
  // Frames until the condition holds (at most 5 s).
  template <class F>
  bool frames_until(browser::Browser& b, F done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      w.run_frame(b);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static Json two_workspaces() {
    return Json::parse(R"({"workspaces":{"wa":{"id":"wa","name":"A"},"wb":{"id":"wb","name":"B"}}})");
  }
  test_support::MainWindow w;
};

}  // namespace

TEST_F(FrameEdgesCore, ASavedSelectionThatIsGoneGivesTheFirstAndIsNotTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(start_core(two_workspaces()));
  write_prefs({{"wendrix.selected-workspace", "gone"}});
  auto b = window();
  EXPECT_FALSE(b->selected_workspace_id);  // nothing before the first state
  ASSERT_TRUE(frames_until(*b, [&] { return b->saved_workspace_applied; }));
  EXPECT_EQ(b->selected_workspace_id, "wa");
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json("wa"));
  // Selecting B sticks; the saved id is not applied a second time.
  b->selected_workspace_id = "wb";
  w.run_frame(*b);
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json("wb"));
  // Selecting it again writes nothing (a value put there by hand stays).
  write_prefs({{"wendrix.selected-workspace", "by-hand"}});
  b->selected_workspace_id = "wb";
  w.run_frame(*b);
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json("by-hand"));
}

TEST_F(FrameEdgesCore, ADeletedSelectionMovesToTheFirstRemainingOrNone) {
  ASSERT_NO_FATAL_FAILURE(start_core(two_workspaces()));
  write_prefs({{"wendrix.selected-workspace", "wb"}});
  auto b = window();
  ASSERT_TRUE(frames_until(*b, [&] { return b->selected_workspace_id == std::optional<std::string>("wb"); }));
  ASSERT_TRUE(client::delete_workspace(endpoint(), "wb"));
  ASSERT_TRUE(frames_until(*b, [&] { return b->selected_workspace_id == std::optional<std::string>("wa"); }));
  ASSERT_TRUE(client::delete_workspace(endpoint(), "wa"));
  ASSERT_TRUE(frames_until(*b, [&] { return !b->selected_workspace_id; }));
  // Cleared: the empty string, written once.
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json(""));
  write_prefs({{"wendrix.selected-workspace", "by-hand"}});
  w.run_frame(*b);
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json("by-hand"));
}

TEST_F(FrameEdgesCore, AFirstWorkspaceCreatedWhileTheWindowRunsIsSelected) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::object()));
  auto b = window();
  ASSERT_TRUE(frames_until(*b, [&] { return b->saved_workspace_applied; }));
  EXPECT_FALSE(b->selected_workspace_id);
  const fs::path folder = test_support::sandbox() / "first";
  fs::create_directories(folder);
  auto made = client::create_workspace_record(endpoint(), "First", "General", folder.string(), "");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(frames_until(*b, [&] { return b->selected_workspace_id == std::optional<std::string>(made->id); }));
  EXPECT_EQ(pref("wendrix.selected-workspace"), ordered_json(made->id));
}

TEST_F(FrameEdges, AnUpdateRestartQuitsEvenWithATray) {
  test_support::TrayHost host;
  ASSERT_TRUE(host.ready());
  auto b = w.make();
  ASSERT_TRUE(b->tray);
  b->updater = std::make_shared<updater::UpdaterService>();
  b->updater->publish({updater::Phase::Ready, std::nullopt});
  w.run_frame(*b);
  EXPECT_TRUE(w.command_kinds().empty());
  b->updater->publish({updater::Phase::Restarting, std::nullopt});
  w.run_frame(*b);
  EXPECT_EQ(w.command_kinds(), std::vector<Kind>{Kind::Close});
  EXPECT_TRUE(b->tray->force_close);
}
