#include "browser/panes/pane_pump.hpp"

#include <algorithm>

#include "agent_tasks.hpp"
#include "core/companion.hpp"
#include "core/companion/events.hpp"
#include "core/state/store.hpp"
#include "media_tracker.hpp"
#include "unreal/service.hpp"

namespace browser {

namespace {

using agent_pty::Duration;
using std::chrono::milliseconds;

milliseconds round_up(Duration d) {
  auto ms = std::chrono::ceil<milliseconds>(d);
  return ms < milliseconds::zero() ? milliseconds::zero() : ms;
}

}  // namespace

bool recent_output(bool pending_output, std::optional<Duration> before, std::optional<Duration> after) {
  if (pending_output || !before || !after) return true;
  // Output that arrived during the pump makes the quiet time shrink.
  if (*after < *before) return true;
  return *after <= RECENT_OUTPUT;
}

std::optional<Duration> pane_quiet_for(pane::AgentPane& pane) {
  if (auto* view = pane.terminal()) return view->output_quiet_for();
  auto* s = pane.structured();
  if (!s || !s->handle()) return std::nullopt;
  const auto& h = *s->handle();
  const Duration d = h.clock()->now() - h.last_output();
  return d < Duration::zero() ? Duration::zero() : d;
}

agent_pty::Activity pane_activity(pane::AgentPane& pane) {
  if (auto* view = pane.terminal()) return view->activity();
  auto* s = pane.structured();
  return s && s->handle() ? s->handle()->activity() : agent_pty::Activity::Offline;
}

std::size_t wake_eligible_panes(Panes& panes) {
  std::size_t n = 0;
  for (auto& [id, pane] : panes) {
    if (pane_activity(pane) != agent_pty::Activity::Working) continue;
    const auto quiet = pane_quiet_for(pane);
    if (!quiet || *quiet <= WAKE_SILENCE_LIMIT) ++n;
  }
  return n;
}

alerts::Activities pump_panes(PanePumpTarget& t, const model::AppState& state, RepaintRequests& repaint) {
  // 1. The editor mirror's cadence.
  if (auto wait = t.mirror.tick(t.now)) repaint.add(*wait);

  // 2. The core's busy verdict per agent, which tells a surviving pane
  // whether its agent still has work.
  std::map<std::string, bool> busy;
  for (const auto& a : state.agents) busy[a.id] = media_tracker::is_working_status(a.status);

  // 3. One pump of every pane.
  std::optional<Duration> smallest_sync;
  bool any_pending = false;
  for (auto& [id, pane] : t.panes) {
    const auto before = pane_quiet_for(pane);
    auto* view = pane.terminal();
    if (view) view->pump();
    else if (auto* s = pane.structured()) s->pump();
    const auto after = pane_quiet_for(pane);
    const bool pending = view && view->pending_output();
    const bool recent = recent_output(pending, before, after);
    if (!view) continue;
    auto b = busy.find(id);
    view->sweep_survival(b != busy.end() && b->second, t.now);
    t.mirror.pump_pane(t.now, id, view->session_generation(), view->cols(), view->rows(), recent, *view);
    if (auto wait = view->sync_update_wait()) smallest_sync = smallest_sync ? std::min(*smallest_sync, *wait) : *wait;
    any_pending = any_pending || pending;
    if (auto fault = view->write_fault()) {
      auto e = t.pane_errors.find(id);
      if (e == t.pane_errors.end() || e->second != *fault) t.pane_errors[id] = *fault;
    }
  }
  // 4. Come back when a synchronized update must end, or at once for
  // output the pump left behind.
  if (smallest_sync) repaint.add(std::max(round_up(*smallest_sync), milliseconds(1)));
  if (any_pending) repaint.now = true;

  // 5. Plan changes sound the tasks-updated cue (only the fact is used).
  const auto updates = agent_tasks::take_plan_updates();
  if (!updates.empty() && t.alerts.enabled && t.alerts.volumes().update > 0.0f) t.alerts.tasks_updated_at = t.now;

  // 6. Every pane's activity.
  alerts::Activities activities;
  activities.reserve(t.panes.size());
  for (auto& [id, pane] : t.panes) activities.emplace_back(id, pane_activity(pane));

  // 7. Keep the machine awake while agents work.
  const std::size_t working = t.wake_override ? *t.wake_override : wake_eligible_panes(t.panes);
  t.keep_awake.observe(working);
  if (t.keep_awake.holding) repaint.add(KEEP_AWAKE_HEARTBEAT);
  return activities;
}

std::vector<alerts::SettledCompletion> play_alerts(alerts::AlertManager& alerts, alerts::Activities activities,
                                                   RepaintRequests& repaint) {
  auto settled = alerts.update(std::move(activities));
  if (!settled.empty()) {
    if (auto store = core::companion::attached_store()) {
      std::vector<core::companion::events::Completion> completions;
      completions.reserve(settled.size());
      for (const auto& c : settled) {
        completions.push_back({c.agent_id, c.confidence == alerts::CompletionConfidence::Heuristic
                                                ? core::companion::events::EventGrade::Heuristic
                                                : core::companion::events::EventGrade::Confirmed});
      }
      core::companion::events::note_completions(*store, completions);
    }
  }
  if (auto after = alerts.next_poll_after()) repaint.add(std::max(*after, milliseconds(1)));
  return settled;
}

void reconcile_ue_handoff_targets(std::map<std::string, UeHandoffTargetMemory>& targets,
                                  const model::AppState& state, const std::set<std::string>& private_agents) {
  std::erase_if(targets, [&](const auto& e) {
    return std::none_of(state.workspaces.begin(), state.workspaces.end(),
                        [&](const model::Workspace& w) { return w.id == e.first; });
  });
  for (const auto& ws : state.workspaces) {
    if (!ws.ue5) continue;
    targets[ws.id].reconcile(ue_handoff_targets(state.agents, ws, private_agents));
  }
}

}  // namespace browser
