// The steps that open and close every frame of the main window: window-wide
// shortcuts and the system hot keys, close to tray, the start-up cover, the
// editor's relayed selections, the selected workspace and the frame's end.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "browser/browser.hpp"
#include "dialogs/confirm_modals.hpp"
#include "desktop/keybindings.hpp"
#include "dialogs/modal_shell.hpp"
#include "termview/paste.hpp"
#include "termview/pty_composer.hpp"
#include "termview/termview.hpp"
#include "theme/startup_cover.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "unreal/capture.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

constexpr std::size_t kShortcutsPage = 8;

bool shotdump_mode() { return std::getenv("WENDRIX_SHOTDUMP") != nullptr; }

bool has_workspace(const model::AppState& state, const std::string& id) {
  return std::any_of(state.workspaces.begin(), state.workspaces.end(), [&](const auto& w) { return w.id == id; });
}

}  // namespace

// ---- start-up cover -----------------------------------------------------

bool StartupCover::wanted(double now) {
  if (!first_frame_time) first_frame_time = now;
  const double elapsed = now - *first_frame_time;
  const std::uint8_t seen = frames;
  if (frames < 255) ++frames;
  return elapsed < 0.18 || seen < 2;
}

void Browser::update_startup_cover(window_frame::Frame& frame) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const bool wanted = startup_cover.wanted(toolkit::input_time(ctx));
  startup_cover_opacity =
      toolkit::animate_bool(ctx, toolkit::make_id("wendrix-startup-cover-opacity"), wanted, 0.26f);
  if (wanted || startup_cover_opacity > 0.001f) frame.request_repaint_after(std::chrono::milliseconds(16));
  const bool storage_not_chosen = !shotdump_mode() && !storage::read_data_root_pref();
  const Cover c = embed_host_cover(storage_not_chosen, startup_cover_opacity);
  web_pane.covered = c.cover;
  web_pane.startup_cover_visible = c.fading;
  web_pane.dragging = c.dragging;
}

// ---- frame-start input --------------------------------------------------

void Browser::frame_start_input(window_frame::Frame& frame) {
  using keybindings::Action;
  ImGuiContext* ctx = ImGui::GetCurrentContext();

  // 1. Flags the views set again during the frame.
  (void)paste::PASTE_HELD.exchange(false);
  paste::PASTE_EDGE.store(false);
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  termview::GRID_DRAG_WHEEL_BYPASS.store(payload && payload->IsDataType(termview::GRID_CARD_DRAG_PAYLOAD));

  // 2. A chord capture never outlives the Shortcuts page.
  if (!(settings_open && settings_page == kShortcutsPage)) keybindings::cancel_capture();

  // 3-5. Window-wide shortcuts; none while a chord is captured.
  if (!keybindings::is_capturing() && keybindings::consume(ctx, Action::OpenSettings)) settings_open = true;
  if (!keybindings::is_capturing() && keybindings::consume(ctx, Action::OpenPromptMaster)) {
    prompt_master.toggle_open();
  }
  if (focused_agent_id) {
    auto pane = panes.find(*focused_agent_id);
    // Only a terminal pane has a composer; otherwise the key stays for others.
    if (pane != panes.end() && pane->second.terminal() && !keybindings::is_capturing() &&
        keybindings::consume(ctx, Action::TerminalComposer)) {
      pty_composer::toggle(*focused_agent_id);
    }
  }

  // 6. Toggles the shared browser queued.
  for (auto n = std::exchange(web_pane.prompt_master_toggles, 0u); n > 0; --n) prompt_master.toggle_open();

  // 7.
  prompt_master::consume_files_mode_hotkey(ctx, prompt_master);
  code_view::consume_hotkeys(ctx, code_view);

  // 8. The Prompt Master hot key only ever opens the palette.
  if (prompt_master::OS_HOTKEY_FIRED.exchange(false)) {
    prompt_master.palette_open = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::focus());
    frame.send_viewport_cmd(window_frame::ViewportCommand::minimized(false));
  }

  // 9. The guide voice hot key; its presses go on to the guide's voice step.
  guide_voice_presses = prompt_master::GUIDE_VOICE_HOTKEY_FIRED.exchange(0);
  if (guide_voice_presses != 0) show_window_on_hot_key(frame);
}

void Browser::show_window_on_hot_key(window_frame::Frame& frame) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& p = prefs;
  if (!p.guide_surface_active && !p.guide_detached) {
    p.guide_detached = true;
    p.guide_window_expanded = false;
    p.guide_surface_active = false;
    save_ui_pref(ui_pref_path, "wendrix.guide-detached", nlohmann::ordered_json(true));
    save_ui_pref(ui_pref_path, "wendrix.guide-detached-mode",
                 nlohmann::ordered_json(p.guide_window_expanded ? "expanded" : "compact"));
    save_ui_pref(ui_pref_path, "wendrix.app-surface", nlohmann::ordered_json("workspace"));
  }
  frame.send_viewport_cmd(window_frame::ViewportCommand::visible(true));
  frame.send_viewport_cmd(window_frame::ViewportCommand::minimized(false));
  modal_shell::set_open_modal_visibility(ctx, true);
  if (p.guide_detached) {
    // The detached guide window lives inside the main window: raise it.
    guide_window_raise = true;
    if (ImGuiWindow* w = ImGui::FindWindowByName(kGuideWindowName)) ImGui::FocusWindow(w);
  } else {
    frame.send_viewport_cmd(window_frame::ViewportCommand::visible(true));
    frame.send_viewport_cmd(window_frame::ViewportCommand::minimized(false));
    frame.send_viewport_cmd(window_frame::ViewportCommand::focus());
  }
  if (tray) {
    tray->window_hidden = false;
    tray->set_hide_show_text(tray::HIDE_LABEL);
  }
}

// ---- close to tray ------------------------------------------------------

void Browser::close_to_tray(window_frame::Frame& frame) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const bool tray_on = tray && prefs.tray_enabled;
  const bool quitting = tray && tray->force_close;
  if (!shotdump_mode() && frame.close_requested() && tray_on && !quitting) {
    frame.send_viewport_cmd(window_frame::ViewportCommand::cancel_close());
    if (prefs.tray_first_hide_confirmed) hide_to_tray(frame);
    else tray_notice_open = true;
  }
  if (!tray_notice_open) return;
  const auto answer = confirm_modals::close_notice(ctx);
  answer_tray_notice(frame, answer.choice, answer.closed);
}

void Browser::hide_to_tray(window_frame::Frame& frame) {
  if (tray) {
    tray->window_hidden = true;
    tray->set_hide_show_text(tray::SHOW_LABEL);
  }
  modal_shell::set_open_modal_visibility(ImGui::GetCurrentContext(), false);
  frame.send_viewport_cmd(window_frame::ViewportCommand::visible(false));
}

void Browser::answer_tray_notice(window_frame::Frame& frame, std::optional<bool> hide, bool closed) {
  if (!tray_notice_open) return;
  if (!hide) {
    if (closed) tray_notice_open = false;  // asked again at the next close
    return;
  }
  save_ui_pref(ui_pref_path, "wendrix.tray-first-hide-confirmed", nlohmann::ordered_json(true));
  tray_notice_open = false;
  prefs.tray_first_hide_confirmed = true;
  if (*hide) {
    hide_to_tray(frame);
  } else {
    if (tray) tray->force_close = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
}

// ---- relay drafts, the receipt and the selected workspace ---------------

UeComposeDraft UeComposeDraft::from_request(const unreal::link::RelayComposeRequest& request) {
  UeComposeDraft d;
  d.workspace_id = request.workspace_id;
  d.workspace_name = request.workspace_name;
  d.kind = request.submit.kind;
  d.note = request.submit.note.value_or("");
  d.capture_path = request.capture_path;
  d.targets = request.targets;
  for (const auto& value : request.submit.items) {
    if (auto item = unreal::ue_select::read_item(value)) d.items.push_back(std::move(*item));
  }
  d.malformed = request.submit.items.size() - d.items.size();
  if (unreal::ue_select::overflows(d.items)) {
    if (auto dump = unreal::capture::store_ue_selection_dump(d.items)) {
      d.dump_path = std::move(*dump);
    } else {
      spdlog::warn("could not persist complete Unreal selection dump: {}", dump.error());
    }
  }
  d.payload = unreal::ue_select::format_selection(d.items, d.note, d.capture_path, d.dump_path);
  return d;
}

void Browser::relay_drafts(window_frame::Frame& frame) {
  auto requests = unreal::link::drain_relay_compose_requests();
  if (requests.empty()) return;
  for (const auto& r : requests) ue_compose_drafts.insert_or_assign(r.workspace_id, UeComposeDraft::from_request(r));
  frame.send_viewport_cmd(window_frame::ViewportCommand::minimized(false));
  frame.send_viewport_cmd(window_frame::ViewportCommand::visible(true));
  modal_shell::set_open_modal_visibility(ImGui::GetCurrentContext(), true);
  frame.send_viewport_cmd(window_frame::ViewportCommand::focus());
  const std::string& last = requests.back().workspace_id;
  ue_compose_reveal = last;
  selected_workspace_id = last;
  prefs.guide_surface_active = false;
  ue_compose_receipt.reset();
  frame.request_repaint();
}

void Browser::compose_receipt(window_frame::Frame& frame) {
  if (!ue_compose_receipt) return;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(receipt_clock() - ue_compose_receipt_at);
  if (age.count() >= 8) {
    ue_compose_receipt.reset();
    return;
  }
  frame.request_repaint_after(std::chrono::milliseconds(250));
  render_ue_compose_receipt(*ue_compose_receipt);
}

void render_ue_compose_receipt(const std::string& text) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + 18.0f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin(kComposeReceiptWindow, nullptr, flags)) {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    theme::inset_frame().show([&] { ImGui::TextUnformatted(text.c_str()); });
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void Browser::check_selected_workspace(const model::AppState& state, bool loaded) {
  if (!saved_workspace_applied && loaded) {
    saved_workspace_applied = true;
    const auto& saved = prefs.saved_selected_workspace_id;
    if (saved && has_workspace(state, *saved)) selected_workspace_id = saved;
  }
  if (selected_workspace_id && has_workspace(state, *selected_workspace_id)) return;
  if (state.workspaces.empty()) selected_workspace_id.reset();
  else selected_workspace_id = state.workspaces.front().id;
}

// ---- end of frame -------------------------------------------------------

void Browser::end_of_frame(window_frame::Frame& frame) {
  // 1. The selection is stored once the saved one has been considered.
  if (saved_workspace_applied && selected_workspace_id != prefs.saved_selected_workspace_id) {
    save_ui_pref(ui_pref_path, "wendrix.selected-workspace", nlohmann::ordered_json(selected_workspace_id.value_or("")));
    prefs.saved_selected_workspace_id = selected_workspace_id;
  }
  // 2. A finished update closes the window for real, tray or not.
  if (updater && updater->view().phase == updater::Phase::Restarting) {
    if (tray) tray->force_close = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
  // 3.
  theme::paint_startup_cover(ImGui::GetCurrentContext(), startup_cover_opacity);
}

}  // namespace browser
