#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "desktop/alerts.hpp"
#include "frame/app_clock.hpp"
#include "browser/attention/attention_frame.hpp"
#include "browser/subagent_ui.hpp"
#include "browser/control_changes.hpp"
#include "browser/main_row.hpp"
#include "browser/new_workspace_modal.hpp"
#include "browser/panes/pane_pump.hpp"
#include "browser/panes/pane_lifecycle.hpp"
#include "browser/settings.hpp"
#include "client/client.hpp"
#include "termview/code_view.hpp"
#include "desktop/dock_badge.hpp"
#include "frame/gpu_backend.hpp"
#include "guide/guide_ui.hpp"
#include "panes/pane.hpp"
#include "desktop/power_awake.hpp"
#include "guide/prompt_master.hpp"
#include "frame/reopen_reason.hpp"
#include "storage.hpp"
#include "panes/structured.hpp"
#include "theme/active.hpp"
#include "desktop/tray.hpp"
#include "unreal/link.hpp"
#include "unreal/link_picker.hpp"
#include "unreal/ue_select.hpp"
#include "desktop/updater.hpp"
#include "webpane.hpp"

namespace window_frame {
class Frame;
struct CreationContext;
}  // namespace window_frame

// The main window.
namespace browser {

// The whole-file UI preference store lives with the storage paths.
using storage::load_ui_pref;
using storage::save_ui_pref;

// The state-poll slots and timing the window shares with its poll thread.
using PollSlots = client::PollSlots;

// Everything the window consults from the preference file at start, read
// once (each member's rule is where it is read, in browser.cpp).
struct Prefs {
  bool activity_sounds = true;
  bool tray_first_hide_confirmed = false;
  std::optional<std::string> saved_selected_workspace_id;
  bool guide_surface_active = false;
  bool guide_detached = false;
  bool guide_window_expanded = false;
  bool subagents_auto_cleanup = true;
  bool agent_task_lists = false;
  bool agent_media_tracking = false;
  bool debug_reflow_probe = true;
  bool debug_media_declared = false;
  bool pre_trust_folders = true;
  bool claude_statusline = true;
  bool tray_enabled = false;  // true exactly while `tray` is present
  bool keep_awake = true;
  bool name_suggestions = false;
  app_clock::TimeFormat time_format = app_clock::TimeFormat::H24;
  gpu_backend::GraphicsBackend graphics_backend = gpu_backend::GraphicsBackend::Automatic;
  std::optional<theme::Color32> acp_input_bg;          // unmultiplied
  std::optional<std::uint32_t> acp_surface_opacity;    // 20..100
  std::uint32_t visualizer_brightness = 100;           // 25..250
};

// Reading rules of single preference values, shared by the constructor and
// its tests.
namespace pref_rules {
// The stored value when it is a JSON boolean, else the default.
bool boolean(const std::optional<nlohmann::ordered_json>& v, bool fallback);
// Leading "#" dropped; 8 hex digits RRGGBBAA, 6 RRGGBB (alpha 255).
std::optional<theme::Color32> colour(const std::optional<nlohmann::ordered_json>& v);
// A non-negative integer clamped to 20..100; anything else none.
std::optional<std::uint32_t> surface_opacity(const std::optional<nlohmann::ordered_json>& v);
// A non-negative integer clamped to 25..250; anything else 100.
std::uint32_t visualizer_brightness(const std::optional<nlohmann::ordered_json>& v);
// The five alert volumes from "wendrix.alert-volume",
// "wendrix.prompt-master.record-sounds", "wendrix.prompt-master.record-volume"
// and "wendrix.alert-volumes".
alerts::Volumes alert_volumes(const std::filesystem::path& pref_path);
}  // namespace pref_rules

// The offer to update or reinstall the engine of an agent that failed at
// start: kind 0 needs an update, 1 exited for no known reason (both offer an
// update), 2 needs a reinstall.
struct EngineRecoveryPrompt {
  std::string engine;
  std::string engine_name;
  std::string agent_name;
  std::string agent_id;
  std::uint8_t kind = 0;
};
// The prompt's title, close hover text and message for the agent label shown.
std::string engine_recovery_title(const EngineRecoveryPrompt& p);
std::string engine_recovery_close_tooltip(const EngineRecoveryPrompt& p);
std::string engine_recovery_message(const EngineRecoveryPrompt& p, const std::string& agent_label);

// A compose draft made from one relayed editor selection: what the
// workspace's compose card shows and sends.
struct UeComposeDraft {
  std::string workspace_id;
  std::string workspace_name;
  std::string kind;
  std::vector<unreal::ue_select::UeItem> items;  // the values that read as items
  std::size_t malformed = 0;                     // values that did not
  std::string note;
  std::optional<std::filesystem::path> capture_path;
  std::optional<std::filesystem::path> dump_path;  // the whole selection, when the message leaves some out
  std::vector<unreal::link::RelayTarget> targets;
  std::string payload;  // the agent message

  // Reads the items; when the message would leave something out, writes the
  // whole selection to a dump first (a failed write is logged and the draft
  // goes on without it).
  static UeComposeDraft from_request(const unreal::link::RelayComposeRequest& request);
};

// The start-up cover's decision for one frame.
struct StartupCover {
  std::optional<double> first_frame_time;  // the toolkit's input time of the first frame
  std::uint8_t frames = 0;                 // frames seen, saturating at 255
  // Whether this frame is covered: the first two frames and the first 0.18 s.
  bool wanted(double now);
};

// What the constructor takes besides the core's address (tests replace the
// poll timing).
struct CreateOptions {
  client::PollTiming poll_timing;
};

// The main window's application object: its state between frames, the
// per-frame update and the toolkit's other hooks.
class Browser {
 public:
  // Builds the window state: preferences, theme, process-wide settings and
  // the background services; with a base URL the state-poll thread, without
  // one the notice "Could not start the native backend". Never fails.
  static std::unique_ptr<Browser> create(window_frame::CreationContext& cc, const std::string& program_root,
                                         std::optional<std::string> base_url,
                                         std::optional<std::string> control_token,
                                         std::optional<ReopenReason> reopen, CreateOptions options = {});
  // The teardown: settles every pane with the core, stops and joins the poll
  // thread, saves "wendrix.activity-sounds".
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // One frame of the main window.
  void ui(window_frame::Frame& frame);
  // Toolkit hooks: tray handling before each frame, the 30-second save, the
  // clear colour.
  void logic(window_frame::Frame& frame);
  void save();
  std::array<float, 4> clear_color() const;
  // The screenshot-dump mode, called every frame with the frame's state copy.
  void shotdump(window_frame::Frame& frame, const model::AppState& state);
  // Starts, restores, restarts and stops agent panes (browser/pane_lifecycle.cpp).
  void service_pane_lifecycle(const model::AppState& state, bool snapshot_loaded, window_frame::Frame& frame);
  // The PTY-host skew prompt, then, unless it shows, the session-restore
  // service (browser/restore_prompt.cpp).
  void service_startup_prompts(const model::AppState& state, window_frame::Frame& frame);
  // The skew prompt's phase: true while it shows.
  bool service_skew_prompt(window_frame::Frame& frame);
  void service_restore_prompt(const model::AppState& state, window_frame::Frame& frame);
  // The prompts' answers of this frame (none: no choice; `closed`: the close
  // button or Esc, both a leave).
  void answer_skew_prompt(std::optional<SkewChoice> choice, bool closed, window_frame::Frame& frame);
  void answer_restore_prompt(std::optional<RestoreChoice> choice, bool closed, window_frame::Frame& frame);
  void apply_restore_outcome(const RestoreOutcome& outcome, const std::string& workspace_id, window_frame::Frame& frame);
  bool startup_prompt_open() const;
  // "WENDRIX_WINDUMP": the first agent's screen text written to a private
  // file, then the window closes (browser/window_dump.cpp).
  void window_dump(window_frame::Frame& frame, const model::AppState& state);

  struct Cover {
    bool cover = false;
    bool fading = false;
    bool dragging = false;
  };
  Cover embed_host_cover(bool extra_cover, float fade) const;

  bool has_back_end() const { return base_url.has_value(); }

  // ---- core connection and shared snapshot
  std::optional<std::string> base_url;
  std::optional<std::string> control_token;
  std::shared_ptr<PollSlots> poll;  // state, state_loaded, backend_error, engines, poll_stop
  std::optional<ReopenReason> relaunch_reason;
  std::chrono::steady_clock::time_point started_at;

  // ---- preferences and paths
  std::filesystem::path ui_pref_path;
  Prefs prefs;
  std::optional<std::string> selected_workspace_id;
  std::optional<std::string> focused_agent_id;
  std::optional<std::string> selected_agent_id;
  alerts::AlertManager alerts;
  ThemeSettings themes;
  structured::RendererOverrides renderer_overrides;
  UsageCliSettings usage_cli_settings;
  power_awake::KeepAwake keep_awake;
  std::string terminal_renderer_label;
  WorkspaceOrganizerState organizer;
  guide_ui::GuideUiState guide;
  prompt_master::PromptMasterState prompt_master;
  std::optional<tray::TrayState> tray;
  std::optional<updater::SimulatedUpdate> simulated_update;
  std::map<std::string, WorkspaceGridSettings> grid_settings;

  // ---- view flags
  bool sidebar_open = true;
  bool titlebar_shown = true;
  bool settings_open = false;
  std::size_t settings_page = 0;  // index of the Settings page shown ("Shortcuts" is 8)
  bool skew_prompt_dismissed = false;
  SkewStopReceiver skew_stop;                  // the running stop of the skewed host
  std::optional<std::string> skew_stop_error;  // the last stop's error, shown in the prompt
  bool skew_prompt_shown = false;              // this frame
  bool tray_notice_open = false;

  // ---- close to tray and the start-up cover
  StartupCover startup_cover;
  float startup_cover_opacity = 1.0f;  // this frame's
  webpane::WebPaneState web_pane;
  code_view::CodeView code_view;
  // The close notice's answer (none: no choice; `closed`: its close button or
  // Esc, which asks again next time).
  void answer_tray_notice(window_frame::Frame& frame, std::optional<bool> hide_to_tray, bool closed);

  // Presses of the guide voice hot key taken this frame (for the guide's
  // voice step); the detached guide window is to come to the front.
  std::uint64_t guide_voice_presses = 0;
  bool guide_window_raise = false;

  // ---- relay drafts and the workspace selection
  std::map<std::string, UeComposeDraft> ue_compose_drafts;
  std::optional<std::string> ue_compose_reveal;
  std::optional<std::string> ue_compose_receipt;
  std::chrono::steady_clock::time_point ue_compose_receipt_at{};
  bool saved_workspace_applied = false;
  std::shared_ptr<updater::UpdaterService> updater;  // while the updater runs
  // The clock of the receipt's age (tests move it).
  std::function<std::chrono::steady_clock::time_point()> receipt_clock = [] { return std::chrono::steady_clock::now(); };

  // ---- panes and per-agent bookkeeping
  std::map<std::string, pane::AgentPane> panes;
  std::map<std::string, std::string> pane_errors;
  std::map<std::string, std::string> pane_notices;
  std::set<std::string> private_agents;
  PaneLifecycleState lifecycle;  // pending starts, stops, restarts, restore gathering
  SubagentUiState subagents;
  std::map<std::string, double> message_sightings;  // workspace id -> when its messages were last seen
  attention::AttentionLedger attention_records;
  attention::PromptScanCache attention_scans;
  AttentionFrame attention_frame;  // this frame's prompts, display states, attention and counts
  dock_badge::CompletionTaskbarBadge dock_badge;
  // When set, keep-awake is told this many working panes instead of the count.
  std::optional<std::size_t> wake_override;
  // Per workspace: which agent receives its Unreal compose hand-offs.
  std::map<std::string, UeHandoffTargetMemory> ue_handoff_targets;
  bool window_dump_done = false;

  // ---- the delete-workspace confirmation
  struct WorkspaceDeleteDialog {
    std::string workspace_id;
    std::optional<std::string> error;
  };
  enum class WorkspaceDeleteDecision { Delete, Cancel };
  std::optional<WorkspaceDeleteDialog> delete_dialog;
  std::optional<std::string> pending_delete_target;  // set by a delete request this frame
  // Acts on the dialog's answer of this frame (none: no answer; `closed`: its
  // close control or Esc).
  void answer_delete_dialog(std::optional<WorkspaceDeleteDecision> decision, bool closed);

  // ---- the new-workspace dialog: its form, and a request to open it this
  // frame from outside the main row (whose own are `row.new_workspace*`)
  NewWorkspaceForm new_workspace_form;
  bool new_workspace_requested = false;

  // ---- the engine-recovery prompt and the engine CLI queues
  std::optional<EngineRecoveryPrompt> engine_recovery;
  std::vector<std::string> update_queue;
  std::set<std::string> reinstall_engines;
  std::set<std::string> updating;  // engines whose job runs
  std::map<std::string, std::vector<std::string>> update_logs;  // the log of each engine's last job
  bool engine_manager_open = false;
  // Queue an engine CLI update or reinstall unless one runs for it or is
  // already queued; the engine's old log goes.
  void queue_update(const std::string& engine);
  void queue_reinstall(const std::string& engine);
  // Acts on the prompt's answer: 0 confirm, 1 not now, none (with `closed`:
  // its close control or Esc, a dismissal).
  void answer_engine_recovery(std::optional<int> verdict, bool closed);

  // ---- live control changes and restart offers (browser/card_requests.cpp)
  std::map<std::string, ControlSnapshot> control_snapshots;
  std::map<std::string, RestartOffer> restart_offers;
  void apply_control_changes(const model::AppState& state);
  // The link-a-project dialog.
  unreal::link_picker::LinkPicker link_picker;
  // The workspace's grid shown in Focus view (loaded when not known yet,
  // saved only when it changes).
  void show_focus_view(const std::string& workspace_id);
  // A card's answer to its restart offer: the pane stops, then starts again
  // with what the changed settings give.
  void restart_to_apply(const std::string& agent_id);

  // ---- Prompt Master and the focus mailbox (browser/card_requests.cpp)
  // The toggle, pick mode and the three mailboxes.
  void prompt_master_requests(window_frame::Frame& frame, const model::AppState& state);
  // The delivery targets and, while open, the palette.
  void prompt_master_palette(const model::AppState& state);
  std::vector<prompt_master::TargetAgent> prompt_master_targets(const model::AppState& state);

  // ---- the main row (browser/main_row_view.cpp)
  // What the row asked for this frame, cleared as the next frame's row
  // starts: `row.new_workspace` is the "New workspace" button's request, read
  // after the row in `ui`.
  MainRowOutputs row;
  MainRowState row_state;
  // Lays out the row inside the main window (`icon`, `logo`: the wordmark's
  // and the footer's textures).
  void main_row(window_frame::Frame& frame, const model::AppState& state,
                const std::optional<std::string>& backend_error, void* icon, void* logo);
  // After the row: the footer command, the detached guide window, then the
  // guide, view, navigator and area requests.
  void finish_main_row(const model::AppState& state);
  // The effects of the detached guide window's outputs on this frame's row
  // requests (`system_close`: the window was closed from outside).
  void apply_guide_window(const guide_ui::GuideDetachedControlsOutput& controls,
                          const std::optional<guide_ui::GuideSurfaceOutput>& surface, bool system_close);
  // The guide and view requests and their preference writes.
  void apply_guide_requests();
  // The navigator and area requests (selection, adding an agent).
  void apply_row_requests(const model::AppState& state);

  // ---- test injection: called as each phase of the frame begins, with
  // the frame's state copy and loaded flag.
  std::function<void(std::string_view phase, const model::AppState& state, bool loaded)> phase_recorder;

 private:
  Browser() = default;
  struct Media;
  std::unique_ptr<Media> media_;
  std::thread poll_thread_;
  // Screenshot mode.
  bool shot_fixture_ready_ = true;
  bool shot_done_ = false;
  bool shot_capture_requested_ = false;
  bool shot_seeded_ = false;
  bool window_dump_start_failed_ = false;

  void teardown();
  // Starts the first workspace's first agent (window dump, screenshot mode).
  std::optional<std::string> start_first_agent_pane(const model::AppState& state);
  // The agent panel scenes' staging ("card-focus", "prompt-master"); false
  // for any other scene.
  bool stage_agent_panel_scene(std::string_view scene, const model::AppState& state);
  // An unlisted scene shows the first agent's live pane.
  void shotdump_live_pane(const std::string& scene, const model::AppState& state);
  // The frame's opening and closing steps (frame_edges.cpp).
  void frame_start_input(window_frame::Frame& frame);
  void show_window_on_hot_key(window_frame::Frame& frame);
  void hide_to_tray(window_frame::Frame& frame);
  void close_to_tray(window_frame::Frame& frame);
  void update_startup_cover(window_frame::Frame& frame);
  void relay_drafts(window_frame::Frame& frame);
  void compose_receipt(window_frame::Frame& frame);
  void check_selected_workspace(const model::AppState& state, bool loaded);
  void end_of_frame(window_frame::Frame& frame);
  // Frame services, attention verdicts and the taskbar badge
  // (browser/frame_services.cpp).
  void prune_frame_services(const model::AppState& state, bool loaded, double state_taken_at);
  void attention_verdicts(window_frame::Frame& frame, const model::AppState& state);
  void taskbar_badge();
  // The "terminal output" and "alert sounds" sections (browser/pane_pump.cpp's
  // logic on this window's fields).
  alerts::Activities terminal_output(window_frame::Frame& frame, const model::AppState& state);
  void alert_sounds(window_frame::Frame& frame, const model::AppState& state, alerts::Activities activities);
  void show_delete_dialog(const model::AppState& state);
  void show_engine_recovery();
  void draw_body(window_frame::Frame& frame, const model::AppState& state,
                 const std::optional<std::string>& backend_error);
  // The row's pieces (browser/main_row_view.cpp).
  void render_sidebar(const model::AppState& state, bool backend_error, float width, float height, void* icon,
                      void* logo);
  void render_workspace_area(window_frame::Frame& frame, const model::AppState& state,
                             const std::optional<std::string>& backend_error);
  void render_detached_guide();
};

// The floating receipt of a sent compose draft, top centre of the window.
inline constexpr const char* kComposeReceiptWindow = "##unreal-compose-receipt";
void render_ue_compose_receipt(const std::string& text);

// Screenshot mode's window size: only with "WENDRIX_SHOTDUMP" present,
// "WENDRIX_SHOTDUMP_SIZE" as "W x H" (first "x" or "X"), both halves finite and
// positive, clamped to 1000..16384 by 680..16384. Computed once and printed.
std::optional<std::array<float, 2>> shotdump_window_size();
// The pure parse step of the size rule.
std::optional<std::array<float, 2>> parse_shotdump_size(std::string_view value);
// "wendrix_shotdump_{scene}.png" with every character but ASCII letters and
// digits turned into "-".
std::string shotdump_file_name(std::string_view scene);

// Whether screenshot mode knows the scene by name (its fixed list, or
// "visualizer-" and a visualizer's stored name); unlisted scenes show live panes.
bool shotdump_scene_listed(std::string_view scene);

// Set when screenshot mode could not write its picture; start-up then ends
// the process with a failure status.
bool shotdump_failed();

}  // namespace browser
