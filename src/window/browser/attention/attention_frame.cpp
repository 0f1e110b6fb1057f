#include "browser/attention/attention_frame.hpp"

#include <limits>
#include <vector>

#include "util/utf8.hpp"

namespace browser {

using attention::Duration;
using attention::Instant;
using team_graph::DisplayState;

namespace {

Duration since(Instant from, Instant to) { return to > from ? to - from : Duration::zero(); }

std::vector<const model::Agent*> agents_of(const model::AppState& state, const std::string& workspace_id) {
  std::vector<const model::Agent*> out;
  for (const model::Agent& a : state.agents_of(workspace_id)) out.push_back(&a);
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

PaneReadings read_pane(pane::AgentPane& pane, Instant now) {
  PaneReadings r;
  if (auto* view = pane.terminal()) {
    r.quiet = view->output_quiet_for();
    r.input_age = view->input_recent_for();
    r.activity = view->activity();
    r.display_age = *r.quiet;
    if (r.activity == agent_pty::Activity::Finished)
      if (auto age = view->completion_age()) r.display_age = *age;
  } else if (auto* s = pane.structured(); s && s->handle()) {
    r.quiet = since(s->handle()->last_output(), now);
    r.activity = s->handle()->activity();
    r.display_age = r.quiet;
  }
  return r;
}

DisplayStates grid_display_states(std::span<const model::Agent* const> agents, const model::Goal* latest_goal,
                                  PaneMap& panes, const PromptMap& prompts, Instant now) {
  DisplayStates out;
  for (const model::Agent* a : agents) {
    PaneReadings r;
    if (auto it = panes.find(a->id); it != panes.end()) r = read_pane(it->second, now);
    bool supervising = false;
    for (const auto& sub : a->subagents) supervising = supervising || sub.status == "running" || sub.status == "retrying";
    // A question or an engine's prompt; a line read off the screen is only
    // a guess and does not make the agent wait.
    auto p = prompts.find(a->id);
    const bool awaiting = p != prompts.end() && p->second.kind != attention::PROMPT_SCREEN;
    out[a->id] = team_graph::display_state(r.activity, team_graph::agent_task_status(latest_goal, a->id),
                                           r.display_age, util::utf8::trim(a->task).empty(), supervising, awaiting);
  }
  return out;
}

DisplayStates frame_display_states(const model::AppState& state, PaneMap& panes, const PromptMap& prompts, Instant now) {
  DisplayStates out;
  for (const model::Workspace& ws : state.workspaces) {
    const auto agents = agents_of(state, ws.id);
    for (auto& [id, s] : grid_display_states(agents, state.latest_goal_of(ws.id), panes, prompts, now)) out[id] = s;
  }
  return out;
}

PromptMap frame_prompts(const model::AppState& state, PaneMap& panes, attention::PromptScanCache& scans, Instant now) {
  PromptMap out;
  for (const model::Workspace& ws : state.workspaces) {
    for (const model::Agent* a : agents_of(state, ws.id)) {
      PaneReadings r;
      pane::AgentPane* pane = nullptr;
      if (auto it = panes.find(a->id); it != panes.end()) {
        pane = &it->second;
        r = read_pane(*pane, now);
      }
      if (auto p = scans.pending(a->id, a->engine, r.quiet, r.input_age, r.activity, now, pane)) out[a->id] = *p;
    }
  }
  return out;
}

void attention_verdicts(const model::AppState& state, AttentionFrame& frame, attention::AttentionLedger& ledger,
                        Instant now) {
  using attention::AttentionBucket;
  for (const model::Workspace& ws : state.workspaces) {
    attention::AttentionCounts counts;
    for (const model::Agent* a : agents_of(state, ws.id)) {
      auto ds = frame.display_states.find(a->id);
      const DisplayState st = ds == frame.display_states.end() ? DisplayState::Offline : ds->second;
      auto prompt = frame.pending_prompts.find(a->id);
      const bool has_prompt = prompt != frame.pending_prompts.end();
      // Held mail waits for the user whatever the agent is doing.
      const bool needs_you = has_prompt || a->mail_hold_count != 0;
      ledger.observe(a->id, st, has_prompt, now);
      const bool unseen = ledger.unseen(a->id);
      AttentionBucket bucket;
      if (needs_you || st == DisplayState::NeedsResponse || st == DisplayState::Failed) {
        bucket = AttentionBucket::NeedsYou;
        ++counts.needs_you;
      } else if (st == DisplayState::Working || st == DisplayState::Supervising || st == DisplayState::WrappingUp) {
        bucket = AttentionBucket::Working;
        ++counts.working;
      } else if (st == DisplayState::Complete && unseen) {
        bucket = AttentionBucket::Done;
        ++counts.finished_unseen;
      } else {
        bucket = AttentionBucket::Idle;
        ++counts.idle;
      }
      attention::AgentAttention entry;
      if (has_prompt) entry.pending_prompt = prompt->second;
      entry.unseen = unseen;
      entry.bucket = bucket;
      frame.agents[a->id] = std::move(entry);
    }
    frame.counts[ws.id] = counts;
  }
}

AttentionFrame build_attention_frame(const model::AppState& state, PaneMap& panes, attention::PromptScanCache& scans,
                                     attention::AttentionLedger& ledger, const std::optional<std::string>& looked_at,
                                     Instant now) {
  AttentionFrame frame;
  frame.pending_prompts = frame_prompts(state, panes, scans, now);
  frame.display_states = frame_display_states(state, panes, frame.pending_prompts, now);
  if (looked_at) ledger.ack(*looked_at, now);
  attention_verdicts(state, frame, ledger, now);
  return frame;
}

std::uint64_t badge_total(const std::map<std::string, attention::AttentionCounts>& counts) {
  std::uint64_t needs_you = 0, finished = 0;
  for (const auto& [ws, c] : counts) {
    needs_you = saturating_add(needs_you, c.needs_you);
    finished = saturating_add(finished, c.finished_unseen);
  }
  return saturating_add(needs_you, finished);
}

}  // namespace browser
