// The schedule runner and its precheck command.
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/job.hpp"
#include "core/conduct/queue.hpp"
#include "core/schedule.hpp"
#include "core/state/store.hpp"
#include "core/team/feed.hpp"
#include "panes/agent_pty.hpp"
#include "util/utf8.hpp"

namespace core::schedule {

namespace {

constexpr const char* MISSED_TAIL =
    "its time passed while nothing was running it \u2014 the PC was asleep or Wendrix was suspended. A missed fire "
    "does not catch up.";

struct InFlight {
  std::mutex mu;
  std::set<std::string> ids;
};
InFlight& PRECHECKS_IN_FLIGHT() {
  static InFlight s;
  return s;
}

// Set while the core shuts down: a running precheck is ended at once.
std::atomic<bool>& cancel_prechecks() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::mutex& config_mu() {
  static std::mutex mu;
  return mu;
}
RunnerConfig& config_slot() {
  static RunnerConfig c;
  return c;
}

double secs_of(Moment m) {
  const double s = std::chrono::duration<double>(m.time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

bool blank(std::string_view s) {
  const std::string lossy = util::utf8::lossy(s);
  return util::utf8::trim(lossy).empty();
}

class SystemClock final : public RunnerClock {
 public:
  Moment wall_now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point mono_now() override { return std::chrono::steady_clock::now(); }
  bool sleep_until(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) override {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return stop.load(); });
    return !stop.load();
  }
  void interrupt() override {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

std::optional<std::string> agent_name_of(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) -> std::optional<std::string> {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return std::nullopt;
    auto n = it->find("name");
    if (n == it->end() || !n->is_string()) return std::nullopt;
    return n->get<std::string>();
  });
}

}  // namespace

// ---------------------------------------------------------------- precheck

PrecheckClaim::~PrecheckClaim() {
  std::lock_guard lock(PRECHECKS_IN_FLIGHT().mu);
  PRECHECKS_IN_FLIGHT().ids.erase(id_);
}

std::unique_ptr<PrecheckClaim> claim_precheck(const std::string& id) {
  {
    std::lock_guard lock(PRECHECKS_IN_FLIGHT().mu);
    if (!PRECHECKS_IN_FLIGHT().ids.insert(id).second) return nullptr;
  }
  return std::make_unique<PrecheckClaim>(id);
}

PrecheckResult run_precheck_command(const std::string& command, const std::string& folder,
                                    std::chrono::milliseconds limit) {
  PrecheckResult r;
  if (blank(command)) {
    r.exit_code = 0;
    return r;
  }
  backend::job::CaptureOptions opts;
  opts.keep_bytes = PRECHECK_KEEP_BYTES;
  opts.cancel = &cancel_prechecks();
  if (!blank(folder)) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) opts.cwd = folder;
  }
  auto run = backend::job::run_captured_full({"/bin/sh", "-c", command}, {}, limit, opts);
  if (run.start_error) {
    r.start_error = run.start_error;
    return r;
  }
  if (run.cancelled) {
    r.start_error = "stopped because Wendrix is closing";
    return r;
  }
  r.timed_out = run.timed_out;
  if (run.status && WIFEXITED(*run.status)) r.exit_code = WEXITSTATUS(*run.status);
  std::string out = util::utf8::lossy(run.out);
  const std::string err = util::utf8::lossy(run.err);
  // The join adds the one line break between the streams; a final line
  // break of standard output would double it.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const bool has_out = !util::utf8::trim(out).empty(), has_err = !util::utf8::trim(err).empty();
  if (has_out && has_err)
    r.output = out + "\n" + err;
  else if (has_out)
    r.output = out;
  else if (has_err)
    r.output = err;
  return r;
}

std::string precheck_reason(const PrecheckResult& r, std::chrono::milliseconds limit) {
  if (r.start_error) return "precheck could not start: " + *r.start_error;
  if (r.timed_out)
    return fmt::format("precheck exceeded {}s and was stopped",
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (!r.exit_code) return "precheck stopped without an exit code";
  if (*r.exit_code == 0) return "precheck passed";
  return fmt::format("precheck exited {}", *r.exit_code);
}

// ---------------------------------------------------------------- controls

bool SystemRunControl::agent_busy(const std::string& agent_id) {
  std::optional<agent_pty::AgentInjectHandle> h;
  try {
    h = agent_pty::PANE_REGISTRY.get(agent_id);
  } catch (...) {
    return false;
  }
  return h && h->alive() && h->activity() == agent_pty::Activity::Working;
}

PrecheckResult SystemRunControl::run_precheck(const std::string& command, const std::string& folder) {
  return run_precheck_command(command, folder, limit_);
}

void SystemRunControl::start_pane(const std::string& agent_id) {
  agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Start, agent_id});
}

std::shared_ptr<RunnerClock> system_runner_clock() { return std::make_shared<SystemClock>(); }

void set_runner_config(const RunnerConfig& config) {
  std::lock_guard lock(config_mu());
  config_slot() = config;
}

RunnerConfig runner_config() {
  std::lock_guard lock(config_mu());
  return config_slot();
}

// ---------------------------------------------------------------- runner

bool commit_tick(const store::Store& store, const CommitRequest& req) {
  return store.with_write([&](store::RawState& st) {
    if (!st.schedules.is_object()) return false;
    auto it = st.schedules.find(req.id);
    if (it == st.schedules.end()) return false;
    auto s = decode(*it);
    if (!s) return false;
    switch (req.queued) {
      case QueuedChange::SetFalse: s->queued = false; break;
      case QueuedChange::FollowEnabled: s->queued = s->enabled; break;
      case QueuedChange::Keep: break;
    }
    if (req.deferred_at) s->deferred_at = *req.deferred_at;
    if (req.rearm) {
      auto next = s->enabled ? next_fire(s->spec, req.now) : std::nullopt;
      s->next_fire_at = next ? to_epoch(*next) : 0;
    }
    if (req.record) s->push_history(*req.record);
    put_locked(st, *s);
    return true;
  });
}

std::size_t settle_at_start(const store::Store& store, Moment now) {
  const double now_s = std::max(0.0, to_epoch(now));
  std::size_t changed = 0;
  for (const Schedule& listed : list(store)) {
    const bool past = now_s >= listed.next_fire_at;
    if (!past && !listed.queued && listed.deferred_at <= 0) continue;
    const bool wrote = store.with_write([&](store::RawState& st) {
      auto it = st.schedules.find(listed.id);
      if (it == st.schedules.end()) return false;
      auto s = decode(*it);
      if (!s) return false;
      const bool due = now_s >= s->next_fire_at;
      if (!due && !s->queued && s->deferred_at <= 0) return false;
      s->queued = false;
      s->deferred_at = 0;
      if (!s->enabled) {
        s->next_fire_at = 0;
      } else if (due) {
        // The fire does not catch up, but the history says it was missed.
        if (s->next_fire_at > 0) {
          RunRecord r;
          r.started_at = r.ended_at = secs_of(now);
          r.outcome = Outcome::SkippedMissed;
          r.agent_id = s->agent_id;
          s->push_history(r.with_tail(MISSED_TAIL));
        }
        auto next = next_fire(s->spec, now);
        s->next_fire_at = next ? to_epoch(*next) : 0;
      }
      const Json updated = encode(*s);
      if (updated == *it) return false;
      *it = updated;
      return true;
    });
    if (wrote) ++changed;
  }
  if (changed > 0) store.mark_dirty();
  return changed;
}

std::vector<TickAction> tick(const store::Store& store, Moment now, RunControl& control, RunnerClock& clock,
                             const RunnerConfig& config) {
  using K = TickAction::Kind;
  std::vector<TickAction> actions;
  const std::vector<std::string> run_now_ids = take_run_now();
  const bool empty = store.with_read([](const store::RawState& st) {
    return !st.schedules.is_object() || st.schedules.empty();
  });
  if (empty) return actions;
  const double now_s = to_epoch(now);
  const auto pass_start = clock.mono_now();
  bool touched = false;

  for (const Schedule& s : list(store)) {
    const bool run_now = std::find(run_now_ids.begin(), run_now_ids.end(), s.id) != run_now_ids.end();
    const bool due = s.enabled && s.next_fire_at > 0 && s.next_fire_at <= now_s;
    const bool queued_free = s.enabled && s.queued && !control.agent_busy(s.agent_id);
    if (!run_now && !due && !queued_free) {
      if (s.deferred_at > 0) {
        touched |= commit_tick(store, {s.id, std::nullopt, false, QueuedChange::Keep, 0.0, now});
      }
      continue;
    }
    const bool has_precheck = !blank(s.precheck);
    if (has_precheck && clock.mono_now() - pass_start >= config.budget) {
      if (run_now) request_run_now(s.id);
      spdlog::info("schedule {} deferred: this pass is out of budget, it is still due", s.id);
      if (due || queued_free) {
        touched |= commit_tick(store, {s.id, std::nullopt, false, QueuedChange::Keep, now_s, now});
      }
      actions.push_back({K::Deferred, s.id, std::nullopt});
      continue;
    }
    const bool missed =
        due && !run_now && !queued_free && now_s - std::max(s.next_fire_at, s.deferred_at) > config.missed_after_secs;
    if (!commit_tick(store, {s.id, std::nullopt, due, QueuedChange::Keep, 0.0, now})) continue;
    touched = true;

    RunRecord base;
    base.started_at = secs_of(clock.wall_now());
    base.agent_id = s.agent_id;
    auto finish = [&](Outcome outcome, const std::string& agent_name, std::string_view tail) {
      RunRecord r = base;
      r.ended_at = secs_of(clock.wall_now());
      r.outcome = outcome;
      r.agent_name = agent_name;
      return r.with_tail(tail);
    };
    auto record = [&](RunRecord r) {
      commit_tick(store, {s.id, std::move(r), false, QueuedChange::SetFalse, std::nullopt, now});
    };

    if (missed) {
      record(finish(Outcome::SkippedMissed, "", MISSED_TAIL));
      actions.push_back({K::Recorded, s.id, Outcome::SkippedMissed});
      continue;
    }
    const std::optional<std::string> agent_name = agent_name_of(store, s.agent_id);
    if (!agent_name) {
      record(finish(Outcome::Failed, "", "the agent this schedule runs on no longer exists"));
      actions.push_back({K::Recorded, s.id, Outcome::Failed});
      continue;
    }
    if (has_precheck) {
      auto claim = claim_precheck(s.id);
      if (!claim) {
        if (run_now) request_run_now(s.id);
        spdlog::warn("schedule {} skipped: its precheck is already running", s.id);
        continue;
      }
      const PrecheckResult pr = control.run_precheck(s.precheck, agent_cwd(store, s));
      if (!pr.passed()) {
        std::string tail = precheck_reason(pr, config.precheck_limit);
        if (!blank(pr.output)) tail += ": " + pr.output;
        record(finish(Outcome::SkippedPrecheck, *agent_name, tail));
        actions.push_back({K::Recorded, s.id, Outcome::SkippedPrecheck});
        continue;
      }
    }
    const std::optional<Schedule> fresh = get(store, s.id);
    if (!fresh) {
      spdlog::info("schedule {} was deleted while this pass worked; nothing launched", s.id);
      actions.push_back({K::Abandoned, s.id, std::nullopt});
      continue;
    }
    if (!fresh->enabled && !run_now) {
      spdlog::info("schedule {} was switched off while this pass worked; nothing launched", s.id);
      actions.push_back({K::Abandoned, s.id, std::nullopt});
      continue;
    }
    if (control.agent_busy(s.agent_id)) {
      if (fresh->overlap == OverlapPolicy::Queue) {
        commit_tick(store, {s.id, std::nullopt, false, QueuedChange::FollowEnabled, std::nullopt, now});
        actions.push_back({K::Queued, s.id, std::nullopt});
      } else {
        record(finish(Outcome::SkippedOverlap, *agent_name, "the previous run was still working"));
        actions.push_back({K::Recorded, s.id, Outcome::SkippedOverlap});
      }
      continue;
    }
    control.start_pane(s.agent_id);
    const std::string key = fmt::format("schedule:{}:{}", s.id, hex8());
    const std::string text = fmt::format("[scheduled: {}] {}", fresh->name, fresh->prompt);
    set_task_line(store, fresh->agent_id, fmt::format("{} \u00b7 scheduled", fresh->name));
    const std::size_t pending = pending_for_schedule(store, s.agent_id, fmt::format("schedule:{}:", s.id));
    const bool delivered = conduct::queue::queue_prompt(store, s.agent_id, text, key);
    const char* tail = delivered      ? "delivered to the live pane"
                       : pending == 0 ? "queued \u2014 it is delivered as soon as the pane is ready"
                                      : "queued \u2014 and it replaced an earlier scheduled prompt this agent never "
                                        "came up to receive";
    record(finish(Outcome::Completed, *agent_name, tail));
    actions.push_back({K::Delivered, s.id, std::nullopt});
    core::feed::record_feed_by(store, "schedule", "Schedule", std::nullopt, *agent_name, fresh->name, delivered,
                               fresh->workspace_id);
  }
  if (touched || !actions.empty()) store.mark_dirty();
  return actions;
}

std::vector<TickAction> tick_with_budget(const store::Store& store, Moment now) {
  const RunnerConfig config = runner_config();
  SystemRunControl control(config.precheck_limit);
  SystemClock clock;
  return tick(store, now, control, clock, config);
}

void run_until(const store::Store& store, const std::atomic<bool>& stop, RunnerClock& clock, RunControl& control,
               const RunnerConfig& config) {
  settle_at_start(store, clock.wall_now());
  auto next_start = clock.mono_now() + config.spacing;
  while (clock.sleep_until(next_start, stop)) {
    const auto started = clock.mono_now();
    tick(store, clock.wall_now(), control, clock, config);
    next_start = started + config.spacing;
  }
}

void run_forever(const store::Store& store, const std::atomic<bool>& stop, RunnerClock& clock) {
  const RunnerConfig config = runner_config();
  SystemRunControl control(config.precheck_limit);
  cancel_prechecks().store(false);
  run_until(store, stop, clock, control, config);
}

void cancel_running_precheck() { cancel_prechecks().store(true); }

}  // namespace core::schedule
