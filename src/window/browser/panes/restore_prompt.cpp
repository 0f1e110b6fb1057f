#include "browser/panes/restore_prompt.hpp"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <fmt/format.h>

#include "backend/pty_host.hpp"
#include "backend/pty_host/client.hpp"
#include "browser/browser.hpp"
#include "client/launch.hpp"
#include "dialogs/confirm_modals.hpp"
#include "dialogs/modal_shell.hpp"
#include "theme/active.hpp"
#include "theme/chrome.hpp"
#include "theme/widgets.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

using namespace std::chrono_literals;

namespace host = backend::pty_host::client;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string engine_label(const model::Agent& agent, const model::AppState& state,
                         const std::vector<model::EngineInfo>& engines) {
  std::string engine = agent.engine;
  if (blank(engine)) {
    auto ws = std::find_if(state.workspaces.begin(), state.workspaces.end(),
                           [&](const auto& w) { return w.id == agent.workspace_id; });
    engine = ws == state.workspaces.end() ? std::string() : ws->engine;
  }
  auto entry = std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.id == engine; });
  if (entry != engines.end()) return blank(entry->display_name) ? engine : entry->display_name;
  return engine.empty() ? "Default engine" : engine;
}

// How long the frame sleeps between looks while something runs that does
// not wake the window itself (discovery, the stop of a skewed host).
constexpr std::chrono::milliseconds kLookAgain{200};

}  // namespace

RestoreServices real_restore_services() {
  RestoreServices s;
  s.begin_discovery = [] { host::begin_discovery(); };
  s.discovery_finished = [] { return host::discovery_finished(); };
  s.pane_adoptable = [](const std::string& id) { return host::pane_is_adoptable(id); };
  s.restorable = [](const std::string& id) { return client::peek_session_restorable(id); };
  s.discard_pane = [](const std::string& id) { (void)host::discard_adoptable_pane(id); };
  s.forget_restorable = [] { client::forget_session_restorable(); };
  s.skewed_protocol = []() -> std::optional<std::uint32_t> {
    if (auto s = host::skewed_host()) return s->protocol;
    return std::nullopt;
  };
  s.begin_stop = [] { return host::begin_stop_skewed_host(); };
  return s;
}

std::vector<std::string> workspace_restore_candidates(const std::vector<std::string>& recorded,
                                                      const model::AppState& state) {
  std::vector<std::string> out;
  for (const auto& id : recorded)
    if (state.agent(id)) out.push_back(id);
  return out;
}

std::vector<RestoreRow> build_restore_rows(const std::vector<std::string>& ids, const model::AppState& state,
                                           const std::vector<model::EngineInfo>& engines) {
  return build_restore_rows(ids, state, engines, real_restore_services());
}

std::vector<RestoreRow> build_restore_rows(const std::vector<std::string>& ids, const model::AppState& state,
                                           const std::vector<model::EngineInfo>& engines,
                                           const RestoreServices& services) {
  std::vector<RestoreRow> rows;
  for (const auto& id : ids) {
    const model::Agent* agent = state.agent(id);
    if (!agent) continue;
    RestoreRow row{agent->id, agent->name, engine_label(*agent, state, engines), 2};
    if (services.pane_adoptable(id)) {
      row.state = 0;
    } else if (services.restorable(id).value_or(false)) {
      row.state = 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string_view restore_state_text(std::uint8_t state) {
  switch (state) {
    case 0: return "Still running - will reconnect";
    case 1: return "Previous conversation found";
    default: return "No verified conversation - will start fresh";
  }
}

RestoreTexts restore_prompt_texts(const std::vector<RestoreRow>& rows) {
  const auto live = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.state == 0; }));
  if (live == rows.size()) {
    return {"These agents are still running",
            "Wendrix closed without stopping them, and they kept going. Reconnect to see everything they said while "
            "you were away, or start fresh?",
            "Cancel — leave these agents running",
            "Reconnect",
            "Take these agents back, with everything they said while you were away",
            "Stop these agents, discard their conversations, and open new ones",
            "Leave these agents running in the background; reconnect later from their cards"};
  }
  if (live == 0) {
    return {"Restore agent history?",
            "These agents were running when Wendrix last closed. Restore their previous conversations, or start "
            "fresh?",
            "Cancel — leave these agents stopped",
            "Restore",
            "Reopen these agents and resume any saved conversation",
            "Discard the saved conversations and open new ones",
            "Leave these agents stopped; start them later from their cards"};
  }
  return {"Some agents are still running",
          "Some of these agents kept going after Wendrix closed; the rest stopped with it. Reconnect and reopen them, "
          "or start fresh?",
          "Cancel — the running agents keep running",
          "Reconnect",
          "Rejoin the agents still running, and reopen the rest",
          "Stop the agents still running, discard the conversations, and open new ones",
          "Leave the running agents running and the rest stopped; both wait for their cards"};
}

RestoreOutcome resolve_restore_decision(const std::vector<RestoreRow>& rows, RestoreChoice choice) {
  RestoreOutcome out;
  for (const auto& r : rows) {
    switch (choice) {
      case RestoreAll:
        out.start.push_back(r.agent_id);
        if (r.state == 2) out.unverified_notes.push_back(r.agent_id);
        break;
      case StartFresh:
        out.start.push_back(r.agent_id);
        out.discard_sessions.push_back(r.agent_id);
        if (r.state == 0) out.discard_panes.push_back(r.agent_id);
        break;
      case LeaveAlone:
        if (r.state == 0) out.running_notes.push_back(r.agent_id);
        break;
    }
  }
  return out;
}

float startup_prompt_width(float content_width) { return std::min(std::max(content_width - 48.0f, 360.0f), 560.0f); }

float startup_prompt_min_content(float width) { return std::max(width - 36.0f, 324.0f); }

std::chrono::steady_clock::duration restore_wait_limit(bool discovery_finished, bool request_pending) {
  if (!discovery_finished) return 12s;
  return request_pending ? std::chrono::steady_clock::duration(5s) : std::chrono::steady_clock::duration::zero();
}

// ---- the skewed host ----

std::uint8_t skew_relation(std::uint32_t host_protocol) {
  if (host_protocol < backend::pty_host::PROTOCOL) return 0;
  return host_protocol == backend::pty_host::PROTOCOL ? 1 : 2;
}

std::string skew_subject(std::uint8_t relation) {
  if (relation == 0) return "An earlier version of Wendrix";
  return relation == 1 ? "Another copy of Wendrix" : "A newer version of Wendrix";
}

std::string skew_message(std::uint8_t relation) {
  return fmt::format(
      "{} is still running some of your agents in the background. It kept them alive when Wendrix restarted.\n\n"
      "This build speaks a different version of the terminal protocol, so it cannot rejoin them: starting those "
      "agents here opens NEW conversations beside the ones already running.\n\n"
      "Stopping it ends the agents it is holding, and whatever they were part-way through.",
      skew_subject(relation));
}

std::string skew_stop_error_line(const std::string& error) { return "It could not be stopped: " + error; }

void poll_skew_stop(SkewStopReceiver& stop, std::optional<std::string>& error) {
  if (!stop) return;
  // Closed is read first: a channel seen closed holds everything it will
  // ever hold, so an empty one then truly lost its result.
  const bool closed = stop->closed();
  if (auto result = stop->try_recv()) {
    if (*result) {
      error.reset();
    } else {
      error = result->error();
    }
    stop.reset();
  } else if (closed) {
    error = kStopNeverReported;
    stop.reset();
  }
}

// ---- the bodies ----

namespace {

void hint(const std::string& text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

theme::Color32 state_colour(std::uint8_t state) {
  const auto pal = theme::palette();
  if (state == 0) return pal.warning;
  return state == 1 ? pal.success : pal.text_muted;
}

}  // namespace

std::optional<RestoreChoice> restore_prompt_modal(const RestoreTexts& texts, const std::vector<RestoreRow>& rows,
                                                  float min_width) {
  const auto pal = theme::palette();
  std::optional<RestoreChoice> choice;
  ImGui::Dummy(ImVec2(min_width, 0));
  confirm_modals::text_in(pal.text_dim, texts.message);
  ImGui::Dummy(ImVec2(0, 10));
  // At most 300 points of rows, scrolling past that; the separator and the
  // buttons always keep their room below.
  const float room = ImGui::GetContentRegionAvail().y - 30 - ImGui::GetStyle().ItemSpacing.y * 3 - 1;
  const float area = std::min(300.0f, std::max(room, 60.0f));
  ImGui::BeginChild("restore-prompt-rows", ImVec2(0, area), false);
  for (const auto& row : rows) {
    ImGui::PushID(row.agent_id.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    theme::inset_frame().show([&] {
      theme::status_dot(state_colour(row.state), false);
      ImGui::SameLine();
      ImGui::BeginGroup();
      confirm_modals::text_in(pal.text, row.name);
      confirm_modals::text_in(pal.text_dim, fmt::format("{} - {}", row.engine_label, restore_state_text(row.state)));
      ImGui::EndGroup();
    });
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::Separator();
  if (theme::primary_button_owned(texts.primary, 112, 30)) choice = RestoreAll;
  hint(texts.primary_hint);
  ImGui::SameLine();
  if (ImGui::Button("Start fresh", ImVec2(112, 30))) choice = StartFresh;
  hint(texts.fresh_hint);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(112, 30))) choice = LeaveAlone;
  hint(texts.leave_hint);
  return choice;
}

std::optional<SkewChoice> skewed_host_modal(std::uint8_t relation, bool stopping,
                                            const std::optional<std::string>& error, float min_width) {
  const auto pal = theme::palette();
  std::optional<SkewChoice> choice;
  ImGui::Dummy(ImVec2(min_width, 0));
  confirm_modals::text_in(pal.text_dim, skew_message(relation));
  ImGui::Dummy(ImVec2(0, 10));
  if (error) {
    theme::inset_frame().show([&] { confirm_modals::text_in(pal.error, skew_stop_error_line(*error)); });
    ImGui::Dummy(ImVec2(0, 10));
  }
  ImGui::Separator();
  if (theme::primary_button_owned("Leave it running", 144, 30)) choice = LeaveHostRunning;
  hint("Those agents keep going; this build simply cannot show them");
  ImGui::SameLine();
  if (stopping) ImGui::BeginDisabled();
  if (ImGui::Button(stopping ? "Stopping###skew-stop" : "Stop it###skew-stop", ImVec2(144, 30)) && !stopping)
    choice = StopHost;
  if (stopping) ImGui::EndDisabled();
  if (!stopping) hint("End that copy and every agent it is holding, mid-answer or not");
  return choice;
}

bool restore_prompt_scene(std::string_view scene) { return scene == "restore-prompt" || scene == "skew-prompt"; }

// ---- the frame phase ----

namespace {

float content_width() { return ImGui::GetMainViewport()->WorkSize.x; }

}  // namespace

void Browser::service_startup_prompts(const model::AppState& state, window_frame::Frame& frame) {
  // While the skew prompt shows no restore prompt opens.
  if (!service_skew_prompt(frame)) service_restore_prompt(state, frame);
}

bool Browser::startup_prompt_open() const { return skew_prompt_shown || lifecycle.restore_prompt.has_value(); }

bool Browser::service_skew_prompt(window_frame::Frame& frame) {
  const auto& services = lifecycle.services;
  skew_prompt_shown = false;
  services.begin_discovery();
  if (skew_stop) {
    poll_skew_stop(skew_stop, skew_stop_error);
    if (skew_stop) frame.request_repaint_after(kLookAgain);
  }
  if (skew_prompt_dismissed) return false;
  const auto protocol = services.skewed_protocol();
  if (!protocol) return false;
  skew_prompt_shown = true;
  const float width = startup_prompt_width(content_width());
  modal_shell::ModalWindowSpec spec;
  spec.key = "unreachable-host";
  spec.chrome.title = "Some agents are running out of reach";
  spec.chrome.close_tooltip = "Leave it running — the agents it is holding keep going";
  spec.size = modal_shell::Vec2{width, kSkewPromptHeight};
  const bool stopping = skew_stop != nullptr;
  const auto error = skew_stop_error;
  auto outcome = modal_shell::modal_window<std::optional<SkewChoice>>(ImGui::GetCurrentContext(), spec, [&] {
    return skewed_host_modal(skew_relation(*protocol), stopping, error, startup_prompt_min_content(width));
  });
  answer_skew_prompt(outcome.value ? *outcome.value : std::nullopt, outcome.close, frame);
  return true;
}

void Browser::answer_skew_prompt(std::optional<SkewChoice> choice, bool closed, window_frame::Frame& frame) {
  if (closed || choice == LeaveHostRunning) {
    // A stop already running goes on; its result is never read.
    skew_prompt_dismissed = true;
    skew_stop.reset();
    return;
  }
  if (choice != StopHost) return;
  skew_stop_error.reset();
  skew_stop = lifecycle.services.begin_stop();
  frame.request_repaint();
}

void Browser::service_restore_prompt(const model::AppState& state, window_frame::Frame& frame) {
  auto& lc = lifecycle;
  auto& restore = lc.startup_restore;
  const auto& services = lc.services;
  if (!selected_workspace_id) {
    lc.restore_prompt.reset();
    return;
  }
  const std::string ws = *selected_workspace_id;
  if (!lc.restore_prompt || lc.restore_prompt->workspace_id != ws) {
    lc.restore_prompt.reset();
    auto recorded = restore.by_workspace.find(ws);
    const auto candidates = recorded == restore.by_workspace.end() || restore.settled_workspaces.count(ws)
                                ? std::vector<std::string>()
                                : workspace_restore_candidates(recorded->second, state);
    if (candidates.empty()) {
      lc.restore_probe.reset();
      return;
    }
    const auto now = lc.now();
    if (!lc.restore_probe || lc.restore_probe->workspace_id != ws) lc.restore_probe = RestoreProbe{ws, now};
    bool pending = false;
    if (base_url) {
      const client::Endpoint ep{*base_url, control_token.value_or("")};
      for (const auto& id : candidates) {
        if (services.restorable(id)) continue;
        client::request_session_restorable(ep, id, frame.repaint_waker());
        pending = true;
      }
    }
    services.begin_discovery();
    const auto limit = restore_wait_limit(services.discovery_finished(), pending);
    const auto waited = now - lc.restore_probe->since;
    if (waited < limit) {
      frame.request_repaint_after(
          std::min(kLookAgain, std::chrono::ceil<std::chrono::milliseconds>(limit - waited)));
      return;
    }
    lc.restore_prompt = RestorePrompt{build_restore_rows(candidates, state, poll->engines.get(), services), ws};
    lc.restore_probe.reset();
    const auto live = std::count_if(lc.restore_prompt->rows.begin(), lc.restore_prompt->rows.end(),
                                    [](const auto& r) { return r.state == 0; });
    spdlog::info("asking whether to restore the agents that were running workspace={} agents={} live={}", ws,
                 lc.restore_prompt->rows.size(), live);
  }

  const auto prompt = *lc.restore_prompt;
  const auto texts = restore_prompt_texts(prompt.rows);
  const float width = startup_prompt_width(content_width());
  modal_shell::ModalWindowSpec spec;
  spec.key = "restore-agent-history";
  spec.chrome.title = texts.title;
  spec.chrome.close_tooltip = texts.close_tooltip;
  spec.size = modal_shell::Vec2{width, kRestorePromptHeight};
  auto outcome = modal_shell::modal_window<std::optional<RestoreChoice>>(ImGui::GetCurrentContext(), spec, [&] {
    return restore_prompt_modal(texts, prompt.rows, startup_prompt_min_content(width));
  });
  answer_restore_prompt(outcome.value ? *outcome.value : std::nullopt, outcome.close, frame);
}

void Browser::answer_restore_prompt(std::optional<RestoreChoice> choice, bool closed, window_frame::Frame& frame) {
  auto& lc = lifecycle;
  if (!lc.restore_prompt) return;
  if (closed) choice = LeaveAlone;
  if (!choice) return;
  const auto prompt = std::move(*lc.restore_prompt);
  apply_restore_outcome(resolve_restore_decision(prompt.rows, *choice), prompt.workspace_id, frame);
}

void Browser::apply_restore_outcome(const RestoreOutcome& outcome, const std::string& workspace_id,
                                    window_frame::Frame& frame) {
  auto& lc = lifecycle;
  // Surviving panes end before anything starts, so a fresh start never
  // adopts the pane it was meant to replace.
  for (const auto& id : outcome.discard_panes) lc.services.discard_pane(id);
  if (base_url) {
    const client::Endpoint ep{*base_url, control_token.value_or("")};
    for (const auto& id : outcome.discard_sessions) {
      if (auto r = client::session_discard(ep, id); !r)
        spdlog::warn("could not discard saved session agent_id={} error={}", id, r.error());
    }
  }
  for (const auto& id : outcome.start) lc.pending_starts.insert(id);
  for (const auto& id : outcome.unverified_notes) pane_notices[id] = kUnverifiedNotice;
  for (const auto& id : outcome.running_notes) pane_notices[id] = kStillRunningNotice;
  lc.startup_restore.settled_workspaces.insert(workspace_id);
  lc.restore_prompt.reset();
  lc.restore_probe.reset();
  lc.services.forget_restorable();
  frame.request_repaint();
}

}  // namespace browser
