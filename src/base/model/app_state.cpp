#include "model/app_state.hpp"

#include <algorithm>
#include <compare>

namespace model {

const sjson::RecordDef<AppState>& AppState::json_record() {
  static const sjson::RecordDef<AppState> def{"AppState", {
      sjson::field("workspaces", &AppState::workspaces),
      sjson::field("agents", &AppState::agents),
      sjson::field("goals", &AppState::goals),
  }};
  return def;
}

const Agent* AppState::agent(std::string_view id) const {
  auto it = std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id == id; });
  return it == agents.end() ? nullptr : &*it;
}

const Workspace* AppState::workspace(std::string_view id) const {
  auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](const Workspace& w) { return w.id == id; });
  return it == workspaces.end() ? nullptr : &*it;
}

const Goal* AppState::latest_goal_of(std::string_view workspace_id) const {
  const Goal* best = nullptr;
  for (const Goal& g : goals) {
    if (g.workspace_id != workspace_id) continue;
    bool open = false;
    for (const Task& t : g.tasks)
      if (!is_terminal_task_status(t.status)) {
        open = true;
        break;
      }
    if (!open) continue;
    // IEEE total order, so -0.0 sorts below +0.0; ties go to the later goal.
    if (!best || std::strong_order(g.created_at, best->created_at) >= 0) best = &g;
  }
  return best;
}

sjson::Result<AppState> read_app_state(std::string_view body) { return sjson::from_text<AppState>(body); }

tl::expected<void, std::string> SharedAppState::replace_from_reply(std::string_view body) {
  auto next = read_app_state(body);
  if (!next) return tl::unexpected("parse /api/state: " + next.error().text());
  replace(std::move(*next));
  return {};
}

void SharedAppState::replace(AppState next) {
  {
    std::lock_guard lock(mu_);
    std::swap(state_, next);
  }
  // `next` (the old snapshot) is freed here, outside the lock.
}

AppState SharedAppState::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace model
