#include "browser/browser.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"

// ---- main window --------------------------------------------------------

#include <imgui.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "dialogs/agent_rename.hpp"
#include "agent_tasks.hpp"
#include "desktop/background_media.hpp"
#include "browser/attention/companion_publish.hpp"
#include "panes/agent_pty_term.hpp"
#include "panes/pane_dump.hpp"
#include "backend/engine_driver.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/engines/claude.hpp"
#include "backend/engines/grok.hpp"
#include "backend/engines/opencode.hpp"
#include "desktop/branding.hpp"
#include "client/launch.hpp"
#include "client/writes.hpp"
#include "dialogs/confirm_modals.hpp"
#include "theme/widgets.hpp"
#include "dialogs/modal_shell.hpp"
#include "core/usage.hpp"
#include "media_tracker.hpp"
#include "ports.hpp"
#include "monitor/resource_monitor.hpp"
#include "monitor/resource_usage.hpp"
#include "frame/stall.hpp"
#include "termview/termview.hpp"
#include "unreal/service.hpp"
#include "webpane.hpp"
#include "frame/fx_fixtures.hpp"
#include "desktop/keybindings.hpp"
#include "frame/gpu_backend.hpp"
#include "theme/active.hpp"
#include "theme/apply.hpp"
#include "storage.hpp"
#include "util/png.hpp"
#include "util/utf8.hpp"
#include "frame/window_frame.hpp"
#include "frame/window_memory.hpp"

namespace browser {

namespace {

std::atomic<bool> g_shotdump_failed{false};

// The picture is taken no earlier than this after the window was built, so
// it shows the first polled state; the mode gives up 7.5 s later.
constexpr std::chrono::milliseconds kShotdumpSettle{6500};
constexpr std::chrono::milliseconds kShotdumpGiveUp{6500 + 7500};

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<float> parse_positive_float(std::string_view text) {
  std::string t(util::utf8::trim(text));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  float v = std::strtof(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (!std::isfinite(v) || !(v > 0.0f)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::array<float, 2>> parse_shotdump_size(std::string_view value) {
  std::string_view v = util::utf8::trim(value);
  std::size_t sep = v.find_first_of("xX");
  if (sep == std::string_view::npos) return std::nullopt;
  auto w = parse_positive_float(v.substr(0, sep));
  auto h = parse_positive_float(v.substr(sep + 1));
  if (!w || !h) return std::nullopt;
  return std::array<float, 2>{std::clamp(*w, 1000.0f, 16384.0f), std::clamp(*h, 680.0f, 16384.0f)};
}

std::optional<std::array<float, 2>> shotdump_window_size() {
  static const std::optional<std::array<float, 2>> size = [] {
    std::optional<std::array<float, 2>> out;
    if (!env_text("WENDRIX_SHOTDUMP")) return out;
    auto value = env_text("WENDRIX_SHOTDUMP_SIZE");
    if (!value) return out;
    out = parse_shotdump_size(*value);
    if (out) {
      std::fputs(fmt::format("SHOTDUMP window size {}x{}\n", (*out)[0], (*out)[1]).c_str(), stdout);
      std::fflush(stdout);
    }
    return out;
  }();
  return size;
}

std::string shotdump_file_name(std::string_view scene) {
  std::string name;
  for (char c : scene) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(alnum ? c : '-');
  }
  return "wendrix_shotdump_" + name + ".png";
}

bool shotdump_failed() { return g_shotdump_failed.load(); }


// ---- preference reading rules -------------------------------------------

namespace pref_rules {

bool boolean(const std::optional<nlohmann::ordered_json>& v, bool fallback) {
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<theme::Color32> colour(const std::optional<nlohmann::ordered_json>& v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = v->get_ref<const std::string&>();
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6 && t.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> c{0, 0, 0, 255};
  for (std::size_t i = 0; i < t.size() / 2; ++i) {
    unsigned byte = 0;
    for (char ch : t.substr(i * 2, 2)) {
      unsigned d = 0;
      if (ch >= '0' && ch <= '9') d = unsigned(ch - '0');
      else if (ch >= 'a' && ch <= 'f') d = unsigned(ch - 'a' + 10);
      else if (ch >= 'A' && ch <= 'F') d = unsigned(ch - 'A' + 10);
      else return std::nullopt;
      byte = byte * 16 + d;
    }
    c[i] = std::uint8_t(byte);
  }
  return theme::Color32{c[0], c[1], c[2], c[3]};
}

namespace {
std::optional<std::uint64_t> unsigned_integer(const std::optional<nlohmann::ordered_json>& v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}
std::optional<double> finite_number(const nlohmann::ordered_json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}
float volume(double v) { return std::isfinite(v) ? float(std::clamp(v, 0.0, 1.0)) : 1.0f; }
}  // namespace

std::optional<std::uint32_t> surface_opacity(const std::optional<nlohmann::ordered_json>& v) {
  auto n = unsigned_integer(v);
  if (!n) return std::nullopt;
  return std::uint32_t(std::clamp<std::uint64_t>(*n, 20, 100));
}

std::uint32_t visualizer_brightness(const std::optional<nlohmann::ordered_json>& v) {
  auto n = unsigned_integer(v);
  if (!n) return 100;
  return std::uint32_t(std::clamp<std::uint64_t>(*n, 25, 250));
}

alerts::Volumes alert_volumes(const std::filesystem::path& pref_path) {
  auto master_pref = load_ui_pref(pref_path, "wendrix.alert-volume");
  const double master = std::clamp(finite_number(master_pref ? &*master_pref : nullptr).value_or(1.0), 0.0, 1.0);
  double record = master;
  if (auto sounds = load_ui_pref(pref_path, "wendrix.prompt-master.record-sounds");
      sounds && sounds->is_boolean() && !sounds->get<bool>()) {
    record = 0.0;
  } else if (auto rv = load_ui_pref(pref_path, "wendrix.prompt-master.record-volume")) {
    record = finite_number(&*rv).value_or(master);
  }
  auto per = load_ui_pref(pref_path, "wendrix.alert-volumes");
  auto member = [&](const char* key, double fallback) {
    if (per && per->is_object()) {
      if (auto it = per->find(key); it != per->end()) {
        if (it->is_number()) return it->get<double>();  // not finite: becomes 1
      }
    }
    return fallback;
  };
  return alerts::Volumes{volume(member("working", master)), volume(member("update", master)),
                         volume(member("complete", master)), volume(member("record-start", record)),
                         volume(member("record-stop", record))};
}

}  // namespace pref_rules

// ---- construction ---------------------------------------------------------

struct Browser::Media {
  vitrel::textures::TextureHandle maker_logo;
  vitrel::textures::TextureHandle icon;
  std::uint64_t applied_theme_revision = 0;
};

namespace {

std::optional<std::string> pref_string(const std::filesystem::path& path, std::string_view key) {
  auto v = load_ui_pref(path, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<Browser> Browser::create(window_frame::CreationContext& cc, const std::string& program_root,
                                         std::optional<std::string> base_url,
                                         std::optional<std::string> control_token,
                                         std::optional<ReopenReason> reopen, CreateOptions options) {
  std::unique_ptr<Browser> b(new Browser());
  b->media_ = std::make_unique<Media>();
  b->base_url = std::move(base_url);
  b->control_token = std::move(control_token);
  b->relaunch_reason = reopen;
  const auto wake = cc.frame->repaint_waker();
  b->lifecycle.wake = wake;
  // Panes that survived the last run in the PTY host are rejoined, not
  // started again: look for the host before the first pane is built.
  backend::pty_host::client::begin_discovery();

  // 1-3. The preference file, the resource buttons' metrics, the path
  // registered process-wide; saves make the web pane read its memos again.
  b->ui_pref_path = std::filesystem::path(program_root) / ".wendrix_ui.json";
  const auto& pp = b->ui_pref_path;
  resource_usage::initialize(cc.imgui, pp);
  storage::set_pref_path(pp);
  keybindings::load_from_prefs(pp);
  storage::set_pref_saved_hook(webpane::forget_pref_memos);

  // 5. The theme library.
  b->themes = ThemeSettings::load(pp);
  theme::set_performance_mode(b->themes.performance_mode);

  // 6. Renderer overrides.
  if (auto v = load_ui_pref(pp, "wendrix.agent-renderers")) {
    if (auto o = structured::RendererOverrides::from_json(*v)) b->renderer_overrides = std::move(*o);
  }
  structured::install_overrides(b->renderer_overrides);
  agent_pty::set_section_probe([](std::uint32_t section) {
    if (section < stall::kSectionCount) stall::mark_probe(static_cast<stall::Section>(section));
  });
  // Launch drivers ask whether a pane is the CLI's own terminal.
  backend::engine_driver::set_native_terminal_lookup([](std::string_view engine) {
    return structured::presentation_for_engine(std::string(engine)) ==
           std::pair(structured::AgentRenderStyle::Terminal, structured::TranscriptDetail::Full);
  });

  // 7. The active theme, applied to the toolkit; the pictures the window draws.
  theme::set_active(b->themes.current());
  theme::apply(cc.imgui);
  b->media_->applied_theme_revision = theme::THEME_REVISION.load(std::memory_order_relaxed);
  b->media_->maker_logo = branding::load_corvanthe_logo(cc.frame->textures());
  auto icon = branding::icon_data();
  vitrel::renderer::ImageDelta delta;
  delta.width = icon->width;
  delta.height = icon->height;
  delta.rgba = icon->rgba;
  b->media_->icon = cc.frame->textures().load("app-icon", std::move(delta));

  // 8. The slots shared with the poll thread.
  b->poll = std::make_shared<PollSlots>();

  // 9. View and behaviour preferences.
  auto& p = b->prefs;
  p.activity_sounds = pref_rules::boolean(load_ui_pref(pp, "wendrix.activity-sounds"), true);
  p.tray_first_hide_confirmed = pref_rules::boolean(load_ui_pref(pp, "wendrix.tray-first-hide-confirmed"), false);
  p.saved_selected_workspace_id = pref_string(pp, "wendrix.selected-workspace");
  b->organizer = WorkspaceOrganizerState::load(load_ui_pref(pp, "wendrix.workspace-navigator-view"));
  p.guide_surface_active = pref_string(pp, "wendrix.app-surface") == std::optional<std::string>("guide");
  const auto stored_guide = load_ui_pref(pp, "wendrix.guide");
  const auto guide_read = stored_guide ? guide::settings_from_json(*stored_guide) : std::nullopt;
  const guide::GuideSettings guide_settings = guide_read.value_or(guide::GuideSettings{}).sanitized();
  p.guide_detached = pref_rules::boolean(load_ui_pref(pp, "wendrix.guide-detached"), false);
  p.guide_window_expanded = pref_string(pp, "wendrix.guide-detached-mode") == std::optional<std::string>("expanded");

  // 10. The guide's kept transcript.
  {
    const auto history_path = storage::data_root() / "guide" / "history.jsonl";
    std::vector<guide::GuideTurn> turns;
    if (guide_settings.history.persist) turns = guide_ui::load_history(history_path, guide_settings.history, unix_ms_now());
    const auto next = guide_ui::next_turn_number(turns);
    b->guide = guide_ui::GuideUiState(guide_settings, std::move(turns), next, history_path);
  }

  // 11. Agent and terminal behaviour, installed process-wide.
  p.subagents_auto_cleanup = pref_rules::boolean(load_ui_pref(pp, "wendrix.subagents-auto-cleanup"), true);
  p.agent_task_lists = pref_rules::boolean(load_ui_pref(pp, "wendrix.agent-task-lists"), false);
  p.agent_media_tracking = pref_rules::boolean(load_ui_pref(pp, "wendrix.agent-media-tracking"), false);
  media_tracker::set_enabled(p.agent_media_tracking);
  p.debug_reflow_probe = pref_rules::boolean(load_ui_pref(pp, "wendrix.debug-reflow-probe"), true);
  stall::set_probe_sections(p.debug_reflow_probe);
  p.debug_media_declared = pref_rules::boolean(load_ui_pref(pp, "wendrix.debug-media-declared"), false);
  media_tracker::set_declared_enabled(p.debug_media_declared);
  p.pre_trust_folders = pref_rules::boolean(load_ui_pref(pp, "wendrix.pre-trust-folders"), true);
  agent_tasks::set_enabled(p.agent_task_lists);
  termview::load_view_prefs(pp);
  // Task views are timed by the stall watchdog.
  agent_tasks::set_timed_call([](std::string_view label, const std::function<void()>& op) { stall::call(label, op); });
  backend::engines::grok::load_prefs();
  // Grok agents take the colours of whatever theme is active at launch.
  backend::engines::grok::set_active_theme_source([] {
    const theme::ThemeDefinition t = theme::active_theme();
    const auto& p = t.palette;
    return backend::engines::grok::ThemeColours{t.id,
                                                {p.terminal_background.r, p.terminal_background.g, p.terminal_background.b},
                                                {p.accent.r, p.accent.g, p.accent.b}};
  });
  backend::engines::claude::AGENT_VIEW_ENABLED = pref_rules::boolean(load_ui_pref(pp, "wendrix.claude-agent-view"), false);
  backend::engines::opencode::load_prefs();
  p.acp_input_bg = pref_rules::colour(load_ui_pref(pp, "wendrix.acp-input-bg"));
  theme::ACP_INPUT_BG.store(p.acp_input_bg ? theme::encode_input_bg(p.acp_input_bg->r, p.acp_input_bg->g,
                                                                     p.acp_input_bg->b, p.acp_input_bg->a)
                                           : 0,
                            std::memory_order_release);
  p.acp_surface_opacity = pref_rules::surface_opacity(load_ui_pref(pp, "wendrix.acp-surface-opacity"));
  theme::ACP_SURFACE_OPACITY.store(p.acp_surface_opacity.value_or(theme::ACP_SURFACE_OPACITY_UNSET),
                                   std::memory_order_release);
  p.visualizer_brightness = pref_rules::visualizer_brightness(load_ui_pref(pp, "wendrix.visualizer-brightness"));
  theme::VISUALIZER_BRIGHTNESS.store(p.visualizer_brightness, std::memory_order_relaxed);
  background_media::ensure_builtin_media();
  p.keep_awake = pref_rules::boolean(load_ui_pref(pp, "wendrix.keep-awake"), true);
  b->keep_awake.enabled = p.keep_awake;
  p.name_suggestions = pref_rules::boolean(load_ui_pref(pp, "wendrix.name-suggestions"), false);
  {
    auto& ns = name_suggestions();
    std::lock_guard lock(ns.mu);
    ns.enabled = p.name_suggestions;
    if (!ns.enabled) {
      ns.suggestions.clear();
      ns.pending.clear();
    }
  }
  p.time_format = app_clock::time_format_from(pref_string(pp, "wendrix.time-format").value_or("24-hour"));
  app_clock::set_format(p.time_format);
  if (auto g = load_ui_pref(pp, "wendrix.graphics-backend")) {
    p.graphics_backend = gpu_backend::from_json(*g).value_or(gpu_backend::GraphicsBackend::Automatic);
  }
  b->usage_cli_settings = usage_cli_defaults(pp);
  p.claude_statusline = pref_rules::boolean(core::usage::pref(pp, "wendrix.claude-statusline"), true);

  // 12. Prompt Master.
  b->prompt_master =
      prompt_master::PromptMasterState(std::filesystem::path(program_root) / ".wendrix_prompts.json", pp);

  // 13. The tray: on unless the stored value is the boolean false, and only
  // where a tray host is on the session bus.
  const auto tray_pref = load_ui_pref(pp, "wendrix.tray-enabled");
  if (!(tray_pref && tray_pref->is_boolean() && !tray_pref->get<bool>())) b->tray = tray::TrayState::create();
  p.tray_enabled = b->tray.has_value();

  // 14. Background work.
  if (!b->base_url) {
    b->poll->last_error.set(std::string("Could not start the native backend"));
  } else {
    // The window is woken only by a poll that changed what it shows, so an
    // idle window draws nothing between polls.
    struct Seen {
      std::optional<model::AppState> state;
      std::optional<std::string> error;
      std::vector<model::EngineInfo> engines;
    };
    auto on_pass = [slots = b->poll, wake, seen = std::make_shared<Seen>()] {
      auto state = slots->state.snapshot();
      auto error = slots->last_error.get();
      auto engines = slots->engines.get();
      if (seen->state && *seen->state == state && seen->error == error && seen->engines == engines) return;
      seen->state = std::move(state);
      seen->error = std::move(error);
      seen->engines = std::move(engines);
      if (wake) wake();
    };
    b->poll_thread_ = client::start_state_poll(client::Endpoint{*b->base_url, b->control_token.value_or("")},
                                               b->poll, on_pass, options.poll_timing);
  }
  prompt_master::spawn_os_hotkey_thread(wake, guide_read ? guide_read->global_voice_hotkey : true);
  ports::start(wake);
  resource_monitor::start(wake);
  unreal::service::SERVICE().set_waker(wake);

  // 15. Alerts.
  b->alerts = alerts::AlertManager(p.activity_sounds);
  b->alerts.set_volumes(pref_rules::alert_volumes(pp));

  // 16. The rest.
  b->simulated_update = updater::SimulatedUpdate::from_env();
  b->terminal_renderer_label =
      termview::plain_painter_flag() ? "Plain toolkit painter" : "Glyph renderer";
  b->started_at = std::chrono::steady_clock::now();
  return b;
}

// ---- teardown --------------------------------------------------------------

Browser::~Browser() { teardown(); }

void Browser::teardown() {
  if (base_url) {
    const client::Endpoint ep{*base_url, control_token.value_or("")};
    for (auto& [agent_id, pane] : panes) {
      const auto* view = pane.terminal();
      if (!view) continue;
      const auto& generation = view->session_generation();
      if (view->is_alive()) {
        if (!generation) continue;
        if (auto r = client::pane_preserve(ep, agent_id, *generation); !r) {
          spdlog::warn("could not preserve live agent run intent during shutdown agent={} error={}", agent_id,
                       r.error());
        }
      } else if (auto r = client::pane_stopped(ep, agent_id, generation); !r) {
        spdlog::warn("could not clear exited agent run intent during shutdown agent={} error={}", agent_id,
                     r.error());
      }
    }
  }
  // The poll thread ends after its current call or wait; both are bounded.
  if (poll) poll->stop.store(true);
  client::poke_state_refresh();
  if (poll_thread_.joinable()) poll_thread_.join();
  save_ui_pref(ui_pref_path, "wendrix.activity-sounds", nlohmann::ordered_json(alerts.enabled));
}

// ---- hooks -----------------------------------------------------------------

namespace {

window_frame::ViewportCommand viewport_command(const tray::WindowCommand& c) {
  using K = tray::WindowCommand::Kind;
  switch (c.kind) {
    case K::Visible:
      return window_frame::ViewportCommand::visible(c.value);
    case K::Minimized:
      return window_frame::ViewportCommand::minimized(c.value);
    case K::Focus:
      return window_frame::ViewportCommand::focus();
    case K::Close:
      break;
  }
  return window_frame::ViewportCommand::close();
}

}  // namespace

void Browser::logic(window_frame::Frame& frame) {
  if (!tray) return;
  const auto command = tray->poll();
  if (command == tray::TrayCommand::None) return;
  if (command == tray::TrayCommand::Show || command == tray::TrayCommand::Hide) {
    modal_shell::set_open_modal_visibility(ImGui::GetCurrentContext(), command == tray::TrayCommand::Show);
  }
  for (const auto& cmd : tray::commands_for(command)) frame.send_viewport_cmd(viewport_command(cmd));
  if (command == tray::TrayCommand::Show) {
    tray->window_hidden = false;
    tray->set_hide_show_text(tray::HIDE_LABEL);
  } else if (command == tray::TrayCommand::Hide) {
    tray->window_hidden = true;
    tray->set_hide_show_text(tray::SHOW_LABEL);
  }
}

void Browser::save() {
  // The workflow graph joins here when the team graph exists.
  save_ui_pref(ui_pref_path, "wendrix.activity-sounds", nlohmann::ordered_json(alerts.enabled));
}

std::array<float, 4> Browser::clear_color() const {
  const auto bg = theme::palette().background;
  return {bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, bg.a / 255.0f};
}

Browser::Cover Browser::embed_host_cover(bool extra_cover, float fade) const {
  Cover c;
  c.cover = extra_cover || tray_notice_open || delete_dialog.has_value() || engine_recovery.has_value() ||
            new_workspace_form.open || startup_prompt_open() ||
            (ImGui::GetCurrentContext() && agent_rename::pending(ImGui::GetCurrentContext()).has_value());
  c.fading = fade > 0.001f;
  c.dragging = ImGui::GetCurrentContext() && ImGui::GetDragDropPayload() != nullptr;
  return c;
}

// ---- the frame -------------------------------------------------------------

void Browser::ui(window_frame::Frame& frame) {
  // 1-2. The frame guard; first-launch fit; first-frame note.
  auto guard = stall::FrameGuard::open(ImGui::GetCurrentContext(), frame.repaint_was_due());
  model::AppState copy;
  bool loaded = false;
  auto phase = [&](stall::Section s) {
    stall::mark(s);
    if (phase_recorder) phase_recorder(stall::section_name(s), copy, loaded);
  };
  if (phase_recorder) phase_recorder(stall::section_name(stall::Section::FrameStart), copy, loaded);
  window_memory::apply_first_launch_fit(frame);
  if (frame.frames_completed() >= 1) gpu_backend::note_first_frame();

  // 3. Shortcuts and hot keys. 4. Close to tray. 5. The start-up cover.
  frame_start_input(frame);
  close_to_tray(frame);
  update_startup_cover(frame);

  // 6. The frame's copy of the polled state.
  stall::mark(stall::Section::StateSnapshot);
  loaded = poll->state_received.load();
  const double state_taken_at = poll->state_taken_at.load();
  copy = poll->state.snapshot();
  if (phase_recorder) phase_recorder(stall::section_name(stall::Section::StateSnapshot), copy, loaded);
  phase(stall::Section::FrameServices);
  std::optional<client::Endpoint> endpoint;
  if (base_url) endpoint = client::Endpoint{*base_url, control_token.value_or("")};
  agent_rename::show(ImGui::GetCurrentContext(), copy.agents, endpoint);
  const std::optional<std::string> backend_error = poll->last_error.get();

  // 7. Pane start-up.
  phase(stall::Section::PaneLifecycle);
  service_pane_lifecycle(copy, loaded, frame);
  // 8. Pane dumps, the window dump, the screenshot mode.
  phase(stall::Section::FrameServices);
  pane_dump::service(panes, private_agents);
  window_dump(frame, copy);
  shotdump(frame, copy);
  // 9. Engine CLI update runs.
  phase(stall::Section::CliUpdateChecks);
  // 10. Relay drafts, the compose receipt, the selected workspace.
  phase(stall::Section::FrameServices);
  relay_drafts(frame);
  compose_receipt(frame);
  check_selected_workspace(copy, loaded);
  // 11. Automatic agent names.
  phase(stall::Section::NameSuggestions);
  // 12. Bookkeeping of agents and workspaces that are gone.
  phase(stall::Section::FrameServices);
  prune_frame_services(copy, loaded, state_taken_at);
  // 13. Pane output, plan updates, keep-awake.
  phase(stall::Section::TerminalOutput);
  auto activities = terminal_output(frame, copy);
  // 14. Activity alerts, completions, focus, Unreal hand-off targets.
  phase(stall::Section::AlertSounds);
  alert_sounds(frame, copy, std::move(activities));
  const std::optional<std::string> selected_workspace = selected_workspace_id;
  (void)selected_workspace;
  // 15-17. Attention, the dock badge, the guide.
  phase(stall::Section::AttentionVerdicts);
  attention_verdicts(frame, copy);
  publish_companion(copy, attention_frame, panes, private_agents, std::chrono::steady_clock::now());
  phase(stall::Section::TaskbarBadge);
  taskbar_badge();
  phase(stall::Section::GuideSnapshot);
  // 18. Layout: settings changed under running agents first, for the cards.
  phase(stall::Section::FrameSetup);
  apply_control_changes(copy);
  draw_body(frame, copy, backend_error);
  show_delete_dialog(copy);
  show_engine_recovery();
  // The new-workspace dialog, asked for by the main row or elsewhere (the
  // file choice its hand-off asks for comes with workspace packages).
  if (row.new_workspace_category) new_workspace_form.set_category(*row.new_workspace_category);
  const bool open_new_workspace =
      std::exchange(new_workspace_requested, false) || row.new_workspace || row.new_workspace_category;
  (void)new_workspace_modal::host(ImGui::GetCurrentContext(), new_workspace_form, open_new_workspace,
                                  copy.workspaces, endpoint, frame.repaint_waker());
  // 19-20. Dialogs and drawers.
  phase(stall::Section::Modals);
  prompt_master_requests(frame, copy);
  prompt_master_palette(copy);
  phase(stall::Section::Drawers);
  service_startup_prompts(copy, frame);
  end_of_frame(frame);
  // 21. The guard records the last section as it goes.
}

void Browser::show_delete_dialog(const model::AppState& state) {
  if (pending_delete_target) delete_dialog = WorkspaceDeleteDialog{*std::exchange(pending_delete_target, std::nullopt), {}};
  if (!delete_dialog) return;
  auto ws = std::find_if(state.workspaces.begin(), state.workspaces.end(),
                         [&](const model::Workspace& w) { return w.id == delete_dialog->workspace_id; });
  if (ws == state.workspaces.end()) {
    delete_dialog.reset();
    return;
  }
  const auto agents = static_cast<std::size_t>(
      std::count_if(state.agents.begin(), state.agents.end(), [&](const auto& a) { return a.workspace_id == ws->id; }));
  const auto texts = confirm_modals::delete_workspace_texts(*ws, agents);
  const auto error = delete_dialog->error;
  auto outcome = modal_shell::modal_window<std::optional<WorkspaceDeleteDecision>>(
      ImGui::GetCurrentContext(), confirm_modals::delete_workspace_spec(), [&] {
        std::optional<WorkspaceDeleteDecision> decision;
        confirm_modals::delete_workspace_body(texts, error, [&] {
          if (ImGui::Button("Delete workspace", ImVec2(140, 30))) decision = WorkspaceDeleteDecision::Delete;
          ImGui::SameLine();
          if (ImGui::Button("Cancel", ImVec2(84, 30))) decision = WorkspaceDeleteDecision::Cancel;
        });
        return decision;
      });
  answer_delete_dialog(outcome.value ? *outcome.value : std::nullopt, outcome.close);
}

void Browser::answer_delete_dialog(std::optional<WorkspaceDeleteDecision> decision, bool closed) {
  if (!delete_dialog) return;
  if (!decision) {
    if (closed) delete_dialog.reset();
    return;
  }
  if (*decision == WorkspaceDeleteDecision::Cancel) {
    delete_dialog.reset();
    return;
  }
  if (!base_url) {
    delete_dialog->error = "Backend is not connected.";
    return;
  }
  const std::string id = delete_dialog->workspace_id;
  if (auto done = client::delete_workspace(client::Endpoint{*base_url, control_token.value_or("")}, id); !done) {
    delete_dialog->error = "Could not delete workspace: " + done.error();
    return;
  }
  if (selected_workspace_id == id) selected_workspace_id.reset();
  delete_dialog.reset();
}

std::string engine_recovery_title(const EngineRecoveryPrompt& p) {
  return p.kind < 2 ? fmt::format("Update {}?", p.engine_name) : fmt::format("Reinstall {}?", p.engine_name);
}

std::string engine_recovery_close_tooltip(const EngineRecoveryPrompt& p) {
  return p.kind < 2 ? "Dismiss — update later from the Engine Manager"
                    : "Dismiss — reinstall later from the Engine Manager";
}

std::string engine_recovery_message(const EngineRecoveryPrompt& p, const std::string& agent) {
  switch (p.kind) {
    case 0: return fmt::format("{} couldn't start because {} needs an update.", agent, p.engine_name);
    case 1:
      return fmt::format(
          "{} exited before it could start, and Wendrix couldn't tell why — its pane still shows what {} printed. "
          "Updating it is the usual fix.",
          agent, p.engine_name);
    default:
      return fmt::format("{} exited before it could start. Reinstall the {} engine to fix this.", agent,
                         p.engine_name);
  }
}

void Browser::queue_update(const std::string& engine) {
  if (updating.count(engine) || std::find(update_queue.begin(), update_queue.end(), engine) != update_queue.end()) {
    return;
  }
  update_logs.erase(engine);
  update_queue.push_back(engine);
}

void Browser::queue_reinstall(const std::string& engine) {
  const bool queued = updating.count(engine) ||
                      std::find(update_queue.begin(), update_queue.end(), engine) != update_queue.end();
  queue_update(engine);
  if (!queued) reinstall_engines.insert(engine);
}

void Browser::answer_engine_recovery(std::optional<int> verdict, bool closed) {
  if (!engine_recovery) return;
  if (!verdict) {
    if (closed) engine_recovery.reset();
    return;
  }
  if (*verdict == 0) {
    if (engine_recovery->kind >= 2) queue_reinstall(engine_recovery->engine);
    else queue_update(engine_recovery->engine);
    engine_manager_open = true;
  }
  engine_recovery.reset();
}

void Browser::show_engine_recovery() {
  if (!engine_recovery) return;
  const auto prompt = *engine_recovery;
  modal_shell::ModalWindowSpec spec;
  spec.key = "engine-recovery";
  spec.chrome.title = engine_recovery_title(prompt);
  spec.chrome.close_tooltip = engine_recovery_close_tooltip(prompt);
  spec.max_width = 440;
  spec.size = modal_shell::Vec2{440, 200};
  const std::string label = private_agents.count(prompt.agent_id) ? "Private agent" : prompt.agent_name;
  auto outcome = modal_shell::modal_window<std::optional<int>>(ImGui::GetCurrentContext(), spec, [&] {
    std::optional<int> verdict;
    ImGui::TextWrapped("%s", engine_recovery_message(prompt, label).c_str());
    ImGui::Dummy(ImVec2(0, 10));
    if (theme::primary_button_owned(prompt.kind < 2 ? "Update now" : "Reinstall", 112, 30)) verdict = 0;
    if (ImGui::IsItemHovered()) {
      const std::string hint =
          prompt.kind < 2
              ? fmt::format("Update {} in Wendrix's CLI folder, then start the agent again", prompt.engine_name)
              : fmt::format("Reinstall {} into Wendrix's CLI folder, then start the agent again", prompt.engine_name);
      ImGui::SetTooltip("%s", hint.c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Not now", ImVec2(112, 30))) verdict = 1;
    return verdict;
  });
  answer_engine_recovery(outcome.value ? *outcome.value : std::nullopt, outcome.close);
}

void Browser::draw_body(window_frame::Frame& frame, const model::AppState& state,
                        const std::optional<std::string>& backend_error) {
  if (const auto rev = theme::THEME_REVISION.load(std::memory_order_relaxed); rev != media_->applied_theme_revision) {
    media_->applied_theme_revision = rev;
    theme::apply(ImGui::GetCurrentContext());
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##wendrix-main", nullptr, flags);
  ImGui::PopStyleVar(3);
  main_row(frame, state, backend_error, media_->icon ? media_->icon.im_texture() : nullptr,
           media_->maker_logo ? media_->maker_logo.im_texture() : nullptr);
  ImGui::End();
  finish_main_row(state);
  const ImVec2 origin = vp->Pos;
  const ImVec2 size = vp->Size;

  // An "fx-" scene covers the whole window with its fixture.
  if (auto scene = env_text("WENDRIX_SHOTDUMP")) {
    if (auto name = fx_fixtures::fixture_name(*scene)) {
      fx_fixtures::DrawArgs args;
      args.ctx = ImGui::GetCurrentContext();
      args.layer = ImGui::GetForegroundDrawList();
      args.window = {origin.x, origin.y, origin.x + size.x, origin.y + size.y};
      args.time = theme::animation_time(args.ctx);
      shot_fixture_ready_ = fx_fixtures::draw_scene(*name, args);
    }
  }
  (void)frame;
}

// ---- screenshot mode -------------------------------------------------------

bool Browser::stage_agent_panel_scene(std::string_view scene, const model::AppState& state) {
  if (scene != "card-focus" && scene != "prompt-master") return false;
  // The card look both scenes share.
  auto look = theme::active_theme();
  if (look.agent_bevel != 2.5f || look.agent_gap != 24.0f) {
    look.agent_bevel = 2.5f;
    look.agent_gap = 24.0f;
    theme::set_active(std::move(look));
  }
  if (state.workspaces.empty()) return true;
  const auto& first = state.workspaces.front().id;
  selected_workspace_id = first;
  prefs.guide_surface_active = false;
  std::optional<std::string> first_agent;
  for (const auto& a : state.agents_of(first)) {
    first_agent = a.id;
    break;
  }
  // The one-time step runs before the per-frame grid view of the cards
  // scenes, so the focus view it asks for is not overwritten.
  if (!shot_seeded_) {
    shot_seeded_ = true;
    if (first_agent && scene == "card-focus") request_agent_focus_view(*first_agent);
    if (first_agent && scene == "prompt-master") prompt_master::request_open_for(*first_agent);
  }
  return true;
}

void Browser::shotdump(window_frame::Frame& frame, const model::AppState& state) {
  auto scene = env_text("WENDRIX_SHOTDUMP");
  if (!scene || shot_done_) return;
  frame.request_repaint();

  // The window chrome's scenes stage their own view; scenes no staging knows
  // select the first workspace, with card-grid settings, shown as the graph.
  const auto chrome = chrome_scene(*scene);
  if (chrome) stage_chrome_scene(*this, *chrome, state);
  const bool panel = !chrome && stage_agent_panel_scene(*scene, state);
  if (!chrome && !panel && !state.workspaces.empty() && !fx_fixtures::fixture_name(*scene)) {
    const auto& first = state.workspaces.front().id;
    selected_workspace_id = first;
    auto& grid = grid_settings[first];  // created as the default grid
    grid.view = "graph";
    // "workspace-delete": the delete confirmation for the first workspace, once.
    if (*scene == "workspace-delete" && !shot_seeded_) {
      shot_seeded_ = true;
      pending_delete_target = first;
    }
  }
  if (!state.workspaces.empty()) shotdump_live_pane(*scene, state);

  auto size = shotdump_window_size();
  if (!size && chrome) size = std::array<float, 2>{chrome->size.w, chrome->size.h};
  if (size) frame.send_viewport_cmd(window_frame::ViewportCommand::inner_size({(*size)[0], (*size)[1]}));

  // Take the picture once the window has settled at its size.
  const auto since = std::chrono::steady_clock::now() - started_at;
  bool settled = since >= kShotdumpSettle && frame.frames_completed() >= 1 && shot_fixture_ready_;
  if (settled && size) {
    const auto& inner = frame.viewport_info().inner_rect;
    settled = inner && std::lround(inner->size().x) == std::lround((*size)[0]) &&
              std::lround(inner->size().y) == std::lround((*size)[1]);
  }
  if (settled && !shot_capture_requested_) {
    shot_capture_requested_ = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
  }

  for (const auto& shot : frame.screenshots()) {
    if (!shot.image) continue;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const auto name = shotdump_file_name(*scene);
    // Written like the single-terminal dump: a fresh private folder, never a
    // fixed name in the shared temporary folder.
    auto written = util::png::encode_rgba(shot.image->width, shot.image->height, shot.image->rgba)
                       .and_then([&](const std::vector<std::uint8_t>& png) {
                         return util::fs::write_private_dump(
                             tmp, "wendrix-shotdump", name,
                             std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
                       });
    if (written) {
      std::fputs(fmt::format("SHOTDUMP written to {}\n", written->string()).c_str(), stdout);
    } else {
      std::fputs(fmt::format("SHOTDUMP could not write {}: {}\n", name, written.error()).c_str(), stdout);
      g_shotdump_failed.store(true);
    }
    std::fflush(stdout);
    shot_done_ = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
    return;
  }

  if (since >= kShotdumpGiveUp) {
    std::fputs("SHOTDUMP no screenshot arrived; nothing was written\n", stdout);
    std::fflush(stdout);
    g_shotdump_failed.store(true);
    shot_done_ = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
}

}  // namespace browser

