#include "browser/frame_services.hpp"

#include "browser/browser.hpp"
#include "core/team/ask.hpp"
#include "team_graph/display_state.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

template <class Keyed>
void retain_keys(Keyed& keyed, const std::set<std::string>& live) {
  std::erase_if(keyed, [&](const auto& entry) {
    if constexpr (requires { entry.first; })
      return !live.contains(entry.first);
    else
      return !live.contains(entry);
  });
}

}  // namespace

LiveIds LiveIds::of(const model::AppState& state) {
  LiveIds ids;
  for (const model::Agent& a : state.agents) ids.agents.insert(a.id);
  for (const model::Workspace& w : state.workspaces) ids.workspaces.insert(w.id);
  return ids;
}

void prune_frame_services(FrameServiceMaps maps, const model::AppState& state, bool loaded, double state_taken_at) {
  const LiveIds live = LiveIds::of(state);
  retain_keys(maps.panes, live.agents);
  retain_keys(maps.grid_settings, live.workspaces);
  team_graph::sync_message_sightings(maps.message_sightings, live.workspaces);
  maps.attention_records.retain_agents(live.agents);
  maps.attention_scans.retain_agents(live.agents);
  // Before the first state the window knows no agents at all: an empty
  // copy then says nothing about the asks.
  if (loaded)
    core::ask::retain_agents([&](const std::string& id) { return live.agents.contains(id); }, state_taken_at);
  retain_keys(maps.private_agents, live.agents);
  retain_keys(maps.started_panes, live.agents);
  maps.subagents.retain_agents([&](const std::string& id) { return live.agents.contains(id); });
  retain_keys(maps.pane_errors, live.agents);
  retain_keys(maps.pane_notices, live.agents);
}

// The window's side: which of its fields take part.

void Browser::prune_frame_services(const model::AppState& state, bool loaded, double state_taken_at) {
  browser::prune_frame_services(FrameServiceMaps{panes, grid_settings, message_sightings, attention_records,
                                                 attention_scans, private_agents, lifecycle.started_panes, subagents,
                                                 pane_errors, pane_notices},
                                state, loaded, state_taken_at);
}

void Browser::attention_verdicts(window_frame::Frame& frame, const model::AppState& state) {
  // Only a window the user is looking at acknowledges what it shows.
  std::optional<std::string> looked_at;
  if (frame.viewport_info().focused) looked_at = selected_agent_id;
  attention_frame = build_attention_frame(state, panes, attention_scans, attention_records, looked_at,
                                          std::chrono::steady_clock::now());
}

void Browser::taskbar_badge() { dock_badge.observe_attention(badge_total(attention_frame.counts)); }

}  // namespace browser
