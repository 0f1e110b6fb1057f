#include "browser/panes/pane_lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "backend/engine_driver.hpp"
#include "browser/browser.hpp"
#include "client/launch.hpp"
#include "core/engines/engines.hpp"
#include "panes/structured.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

using namespace std::chrono_literals;

constexpr auto kStopGrace = 3s;
constexpr auto kRetryRepaint = 250ms;
constexpr const char* kDisconnected = "The native backend is disconnected";

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

// A terminal pane alive, or a structured pane whose connection is.
bool pane_alive(pane::AgentPane& p) {
  if (auto* t = p.terminal()) return t->is_alive();
  if (auto* s = p.structured()) return s->handle() && s->handle()->alive();
  return false;
}

std::optional<std::string> pane_generation(pane::AgentPane& p) {
  if (auto* t = p.terminal()) return t->session_generation();
  return std::nullopt;
}

}  // namespace

bool engine_update_known(const std::vector<model::EngineInfo>& engines, const std::string& engine) {
  return std::any_of(engines.begin(), engines.end(), [&](const model::EngineInfo& e) {
    if (e.id != engine) return false;
    const std::string installed = trimmed(e.installed_version);
    if (installed.empty()) return false;
    const std::string latest = trimmed(e.latest_version);
    return e.update_available || (!latest.empty() && latest != installed);
  });
}

std::string normalize_exit_text(std::string_view screen_text) {
  std::string out;
  bool gap = false;
  for (char c : screen_text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
  }
  return out;
}

ExitClass classify_exit(std::string_view screen_text, const std::string& engine, bool update_known) {
  const std::string text = normalize_exit_text(screen_text);
  if (contains_any(text, {"newer than the maximum version"})) return ExitClass::PolicyBlocked;
  if (contains_any(text, {"cannot find the path specified", "cannot find module", "status_dll_not_found"}))
    return ExitClass::Reinstall;
  if (contains_any(text, {"needs an update", "older than the minimum version", "to update, please run", "claude update",
                          "update installed", "restart to apply", "can't auto-update", "auto-update failed",
                          "auto-updater failed"}))
    return ExitClass::NeedsUpdate;
  if (backend::engine_driver::BuiltinEngineId::from_id(engine))
    return update_known ? ExitClass::NeedsUpdate : ExitClass::UnknownExit;
  return update_known ? ExitClass::NeedsUpdate : ExitClass::Reinstall;
}

ExitVerdict exit_verdict(ExitClass cls, const std::string& engine) {
  const std::string name = structured::engine_display_name(engine);
  if (cls == ExitClass::PolicyBlocked) {
    return {fmt::format("This agent couldn't start: this {} version isn't allowed to run. Install a version your "
                        "policy allows, then start it again.",
                        name),
            std::nullopt};
  }
  const auto builtin = backend::engine_driver::BuiltinEngineId::from_id(engine);
  if (!builtin || !core::engines::install_strategy(*builtin)) {
    return {"This agent exited before its saved session was initialized. Check the terminal settings, then start it "
            "again.",
            std::nullopt};
  }
  switch (cls) {
    case ExitClass::NeedsUpdate:
      return {fmt::format("This agent couldn't start: {} needs an update. Update it, then start the agent again.", name),
              std::uint8_t(0)};
    case ExitClass::UnknownExit:
      return {fmt::format("This agent exited before its saved session was initialized — its pane below still shows "
                          "what {} printed. Updating {} usually fixes this, then start it again.",
                          name, name),
              std::uint8_t(1)};
    default:
      return {fmt::format("This agent exited before its saved session was initialized. Reinstall the {} engine to fix "
                          "this, then start it again.",
                          name),
              std::uint8_t(2)};
  }
}

void Browser::service_pane_lifecycle(const model::AppState& state, bool snapshot_loaded, window_frame::Frame& frame) {
  auto& lc = lifecycle;
  std::optional<client::Endpoint> ep;
  if (base_url) ep = client::Endpoint{*base_url, control_token.value_or("")};
  auto drop_pane = [&](const std::string& id) { panes.erase(id); };
  auto clear_texts = [&](const std::string& id) {
    pane_errors.erase(id);
    pane_notices.erase(id);
  };
  auto stopped = [&](const std::string& id, const std::optional<std::string>& gen) -> client::Expected<bool> {
    if (!ep) return tl::unexpected(std::string(kDisconnected));
    return client::pane_stopped(*ep, id, gen);
  };

  // 1. Confirmation failures.
  for (auto& failure : take_pane_confirmation_failures()) {
    const auto& id = failure.agent_id;
    if (!pane_registration_is_current(id, failure.registration)) continue;
    lc.pending_starts.erase(id);
    const auto& outcome = failure.outcome;
    if (outcome.kind == PaneConfirmationOutcome::Kind::Failed) {
      drop_pane(id);
      pane_errors[id] = outcome.message;
      continue;
    }
    std::string screen;
    if (auto it = panes.find(id); it != panes.end()) {
      if (auto* t = it->second.terminal()) t->pump();  // what the CLI printed last
      screen = it->second.screen_text();
    }
    const bool update = engine_update_known(poll->engines.get(), outcome.engine);
    const auto verdict = exit_verdict(classify_exit(screen, outcome.engine, update), outcome.engine);
    pane_errors[id] = verdict.message;
    if (verdict.prompt_kind && !engine_recovery) {
      engine_recovery = EngineRecoveryPrompt{outcome.engine, structured::engine_display_name(outcome.engine),
                                             outcome.agent_name, id, *verdict.prompt_kind};
    }
  }

  // 2. Running agents whose pane died: reported once per death.
  std::erase_if(lc.reported_exits, [&](const std::string& id) {
    auto it = panes.find(id);
    return it != panes.end() && pane_alive(it->second);
  });
  for (const auto& agent : state.agents) {
    if (agent.status != "running") continue;
    auto it = panes.find(agent.id);
    if (it == panes.end() || pane_alive(it->second)) continue;
    if (!lc.reported_exits.insert(agent.id).second) continue;
    const auto gen = pane_generation(it->second).value_or("");
    auto r = stopped(agent.id, gen);
    if (r && *r) r = stopped(agent.id, std::nullopt);
    if (!r) {
      lc.reported_exits.erase(agent.id);
      pane_errors[agent.id] = "Couldn't save this exited agent: " + r.error();
    }
  }

  // 3. Restore gathering.
  auto& restore = lc.startup_restore;
  if (snapshot_loaded && !restore.gathered) {
    restore.gathered = true;
    for (const auto& agent : state.agents) {
      if (agent.status == "running") restore.by_workspace[agent.workspace_id].push_back(agent.id);
    }
  }
  if (relaunch_reason) {
    std::vector<std::string> ids;
    for (const auto& [ws, list] : restore.by_workspace) {
      restore.settled_workspaces.insert(ws);
      ids.insert(ids.end(), list.begin(), list.end());
    }
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
      lc.relaunch_restores.insert(id);
      lc.pending_starts.insert(id);
    }
  }

  // 4. Postponed stops.
  if (!lc.stop_deadlines.empty()) {
    const auto now = lc.now();
    std::vector<std::string> keys;
    for (const auto& [id, deadline] : lc.stop_deadlines) keys.push_back(id);
    for (const auto& id : keys) {
      const auto deadline = lc.stop_deadlines.at(id);
      auto it = panes.find(id);
      if (it != panes.end() && pane_alive(it->second) && now < deadline) {
        if (!ep) continue;
        auto r = client::pane_stopped(*ep, id, pane_generation(it->second));
        if (r && !*r) {
          drop_pane(id);
          lc.stop_deadlines.erase(id);
          clear_texts(id);
        }
        continue;
      }
      drop_pane(id);
      lc.stop_deadlines.erase(id);
      auto r = stopped(id, std::nullopt);
      if (r) {
        clear_texts(id);
      } else {
        lc.apply_restarts.erase(id);
        pane_errors[id] = "Couldn't stop this agent: " + r.error();
      }
    }
    if (!lc.stop_deadlines.empty()) frame.request_repaint_after(kRetryRepaint);
  }

  // 5. Lifecycle requests of this frame.
  using Kind = agent_pty::PaneLifecycleRequest::Kind;
  const auto requests = agent_pty::drain_pane_lifecycle_requests();
  std::vector<std::string> stop_list;
  for (const auto& r : requests) {
    if (r.kind == Kind::Stop) {
      stop_list.push_back(r.agent_id);
    } else if (r.kind == Kind::CleanRestart) {
      lc.clean_restarts.insert(r.agent_id);
      auto it = panes.find(r.agent_id);
      if (it != panes.end() && pane_alive(it->second)) stop_list.push_back(r.agent_id);
    }
  }
  std::set<std::string> stopped_now;
  for (const auto& id : stop_list) {
    lc.pending_starts.erase(id);
    if (lc.stop_deadlines.count(id)) continue;
    auto fail = [&](const std::string& e) {
      stopped_now.insert(id);
      lc.clean_restarts.erase(id);
      lc.apply_restarts.erase(id);
      pane_errors[id] = "Couldn't stop this agent: " + e;
    };
    auto it = panes.find(id);
    auto r = stopped(id, it == panes.end() ? std::nullopt : pane_generation(it->second));
    if (r && *r) {
      if (it != panes.end() && pane_alive(it->second)) {
        lc.stop_deadlines[id] = lc.now() + kStopGrace;
        stopped_now.insert(id);
        pane_errors.erase(id);
        frame.request_repaint_after(kRetryRepaint);
        continue;
      }
      drop_pane(id);
      r = stopped(id, std::nullopt);
    }
    if (r) {
      drop_pane(id);
      clear_texts(id);
    } else {
      fail(r.error());
    }
  }
  for (const auto& r : requests) {
    if (r.kind == Kind::Start && !stopped_now.count(r.agent_id)) lc.pending_starts.insert(r.agent_id);
  }
  if (!lc.clean_restarts.empty()) {
    const std::vector<std::string> restarts(lc.clean_restarts.begin(), lc.clean_restarts.end());
    auto abandon = [&](const std::string& id, std::string text) {
      lc.clean_restarts.erase(id);
      lc.pending_starts.erase(id);
      pane_errors[id] = std::move(text);
    };
    for (const auto& id : restarts) {
      auto it = panes.find(id);
      const bool stopping = stopped_now.count(id) || lc.stop_deadlines.count(id);
      if ((it != panes.end() && pane_alive(it->second)) || stopping) continue;
      if (!ep) {
        abandon(id, "Can't clear this agent's conversation while the backend is disconnected.");
        continue;
      }
      if (auto r = client::session_discard(*ep, id); !r) {
        abandon(id, "Couldn't clear this agent's conversation: " + r.error());
        continue;
      }
      lc.clean_restarts.erase(id);
      drop_pane(id);
      clear_texts(id);
      lc.pending_starts.insert(id);
    }
    if (!lc.clean_restarts.empty()) frame.request_repaint_after(kRetryRepaint);
  }

  // A restart to apply starts the agent again once its stop is recorded: its
  // pane is gone and no stop is pending.
  for (auto it = lc.apply_restarts.begin(); it != lc.apply_restarts.end();) {
    const auto& id = *it;
    if (stopped_now.count(id) || lc.stop_deadlines.count(id) || panes.count(id)) {
      ++it;
      continue;
    }
    lc.pending_starts.insert(id);
    it = lc.apply_restarts.erase(it);
  }
  if (!lc.apply_restarts.empty()) frame.request_repaint_after(kRetryRepaint);

  // 6. Starts.
  for (auto& id : client::agents_with_ready_launch_specs()) lc.pending_starts.insert(id);
  for (auto& id : agents_with_pane_builds()) lc.pending_starts.insert(id);
  std::vector<std::string> candidates(lc.pending_starts.begin(), lc.pending_starts.end());
  order_pane_starts(candidates, selected_workspace_id, state);
  for (const auto& id : candidates) {
    if (auto it = panes.find(id); it != panes.end() && pane_activity(it->second) != agent_pty::Activity::Offline) {
      lc.pending_starts.erase(id);
      continue;
    }
    const model::Agent* agent = state.agent(id);
    if (!agent) continue;
    if (!restore.settled_workspaces.count(agent->workspace_id) && agent->status == "running") {
      auto w = restore.by_workspace.find(agent->workspace_id);
      if (w != restore.by_workspace.end() && std::find(w->second.begin(), w->second.end(), id) != w->second.end())
        continue;  // waits for the restore answer
    }
    if (!agent->engine.empty() &&
        (updating.count(agent->engine) ||
         std::find(update_queue.begin(), update_queue.end(), agent->engine) != update_queue.end())) {
      pane_notices[id] = "Waiting for this engine's install to finish, then starting.";
      continue;
    }
    const model::Workspace* workspace = state.workspace(agent->workspace_id);
    if (!workspace) continue;
    const std::optional<ReopenReason> reason =
        lc.relaunch_restores.erase(id) ? relaunch_reason : std::optional<ReopenReason>();
    auto error = start_agent_pane(
        *agent, *workspace, PaneStartTarget{panes, pane_notices, lc.started_panes, base_url, control_token, lc.wake},
        reason);
    lc.pending_starts.erase(id);
    if (error) {
      pane_errors[id] = *error;
    } else {
      pane_errors.erase(id);
    }
  }
}

}  // namespace browser
