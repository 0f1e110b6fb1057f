// The safety nets of goals awaiting a plan or running: the watchdog that
// re-sends a stalled planning prompt, and the recovery pass at core start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/conduct/dispatch.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/conduct/queue.hpp"
#include "core/schedule.hpp"
#include "core/state/store.hpp"
#include "core/team/feed.hpp"
#include "panes/agent_pty.hpp"
#include "util/json_member.hpp"

namespace core::conduct::orchestrate {

using Json = nlohmann::ordered_json;

namespace {

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_tasks(const Json& goal) {
  auto t = goal.find("tasks");
  return t != goal.end() && t->is_array() && !t->empty();
}

double nonzero_number(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

using util::json_member::whole_number;

std::vector<std::string> goal_ids(const store::Store& store) {
  return store.with_read([](const store::RawState& st) {
    std::vector<std::string> ids;
    if (st.goals.is_object())
      for (auto it = st.goals.begin(); it != st.goals.end(); ++it) ids.push_back(it.key());
    return ids;
  });
}

void request_start(const std::string& agent_id) {
  agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Start, agent_id});
}

bool awaits_plan(const std::string& status) { return status == "planning" || status == "plan_rejected"; }

}  // namespace

void watchdog_tick(const store::Store& store, double now) {
  for (const auto& goal_id : goal_ids(store)) {
    struct Seen {
      std::string lead_id;
      std::string lead_name;
      std::string workspace_id;
      bool pending = false;
      double since = 0;
      std::int64_t attempts = 0;
      Json goal;
      Json lead;
    };
    auto seen = store.with_read([&](const store::RawState& st) -> std::optional<Seen> {
      auto g = st.goals.find(goal_id);
      if (g == st.goals.end() || !g->is_object() || !awaits_plan(str_of(*g, "status")) || has_tasks(*g))
        return std::nullopt;
      Seen s;
      s.lead_id = str_of(*g, "lead_id");
      auto lead = st.agents.find(s.lead_id);
      if (lead == st.agents.end() || !lead->is_object()) return std::nullopt;
      s.lead_name = str_of(*lead, "name");
      s.workspace_id = str_of(*g, "workspace_id");
      const std::string plan_key = "goal:" + goal_id + ":plan";
      if (auto p = lead->find("_pending_prompts"); p != lead->end() && p->is_array())
        for (const auto& entry : *p)
          if (entry.is_object() && queue::prompt_family(str_of(entry, "key")) == plan_key) s.pending = true;
      s.since = nonzero_number(*g, "last_prompt_at");
      if (s.since == 0) s.since = nonzero_number(*g, "created_at");
      s.attempts = whole_number(*g, "prompt_attempts");
      s.goal = *g;
      s.lead = *lead;
      return s;
    });
    if (!seen) continue;
    struct Pane {
      bool working = false;
      bool alive = false;
    };
    const Pane pane = agent_pty::PANE_REGISTRY.with(seen->lead_id, [](const agent_pty::AgentInjectHandle* h) {
      return h ? Pane{h->activity() == agent_pty::Activity::Working, h->alive()} : Pane{};
    });
    // A busy Lead is never disturbed.
    if (pane.working) continue;
    if (seen->pending) {
      if (!pane.alive) request_start(seen->lead_id);
      queue::ensure_prompt_flusher(store, seen->lead_id);
      continue;
    }
    if (now - seen->since < 60.0) continue;
    const std::int64_t attempt = seen->attempts + 1;
    const std::string text = store.with_read(
        [&](const store::RawState& st) { return conduct_goal_prompt(seen->goal, st.agents, seen->lead); });
    const bool delivered =
        queue::queue_prompt(store, seen->lead_id, text, "goal:" + goal_id + ":plan-retry-" + std::to_string(attempt));
    if (!pane.alive) request_start(seen->lead_id);
    feed::record_feed_by(store, "retry", "Conductor", std::nullopt, seen->lead_name,
                         "Planning retry " + std::to_string(attempt) + " for " + goal_id, delivered,
                         seen->workspace_id);
    store.mark_dirty();
  }
}

void run_watchdog(const store::Store& store, const std::atomic<bool>& stop, schedule::RunnerClock& clock) {
  while (!stop.load()) {
    if (!clock.sleep_until(clock.mono_now() + std::chrono::seconds(kWatchdogPassSeconds), stop)) return;
    const double now = std::max(0.0, schedule::to_epoch(clock.wall_now()));
    watchdog_tick(store, now);
  }
}

void recover_orchestration(const store::Store& store) {
  for (const auto& goal_id : goal_ids(store)) {
    struct Seen {
      std::string status;
      bool tasks = false;
      std::string lead_id;
      bool lead_exists = false;
      std::string workspace_id;
      std::vector<std::string> participants;
    };
    auto seen = store.with_read([&](const store::RawState& st) -> std::optional<Seen> {
      auto g = st.goals.find(goal_id);
      if (g == st.goals.end() || !g->is_object()) return std::nullopt;
      Seen s;
      s.status = str_of(*g, "status");
      if (s.status != "running" && s.status != "attention" && !awaits_plan(s.status)) return std::nullopt;
      s.tasks = has_tasks(*g);
      s.lead_id = str_of(*g, "lead_id");
      s.lead_exists = st.agents.contains(s.lead_id);
      s.workspace_id = str_of(*g, "workspace_id");
      if (auto p = g->find("participant_ids"); p != g->end() && p->is_array())
        for (const auto& id : *p)
          if (id.is_string() && st.agents.contains(id.get<std::string>()))
            s.participants.push_back(id.get<std::string>());
      return s;
    });
    if (!seen) continue;
    if (awaits_plan(seen->status) && !seen->tasks && seen->lead_exists) {
      struct Text {
        std::string lead_name;
        std::string prompt;
      };
      const Text text = store.with_write([&](store::RawState& st) {
        static const Json EMPTY = Json::object();
        auto lead = st.agents.find(seen->lead_id);
        if (lead != st.agents.end() && lead->is_object()) (*lead)["task"] = "Plan goal " + goal_id;
        auto g = st.goals.find(goal_id);
        const Json& lead_rec = lead != st.agents.end() ? *lead : EMPTY;
        return Text{str_of(lead_rec, "name"),
                    conduct_goal_prompt(g != st.goals.end() ? *g : EMPTY, st.agents, lead_rec)};
      });
      queue::queue_prompt(store, seen->lead_id, text.prompt,
                          "goal:" + goal_id + ":plan-recover-" + feed::short_id().substr(0, 6));
      feed::record_feed_by(store, "recovery", "Conductor", std::nullopt, text.lead_name,
                           "Resuming planning for " + goal_id, false, seen->workspace_id);
    }
    if (seen->tasks) {
      // Tasks that were on their way to an assignee when the core stopped
      // are sent again (or wait for their dependencies).
      store.with_write([&](store::RawState& st) {
        auto g = st.goals.find(goal_id);
        if (g == st.goals.end() || !g->is_object()) return;
        auto tasks = g->find("tasks");
        if (tasks == g->end() || !tasks->is_array()) return;
        for (auto& t : *tasks) {
          const std::string status = str_of(t, "status");
          if (t.is_object() && (status == "working" || status == "dispatched")) t["status"] = "pending";
        }
      });
      dispatch::dispatch_ready(store, goal_id);
    }
    for (const auto& id : seen->participants) request_start(id);
  }
  store.mark_dirty();
}

}  // namespace core::conduct::orchestrate
