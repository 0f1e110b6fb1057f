#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Prompts for an agent's pane: typed at once into a live pane, or kept on
// the agent record ("_pending_prompts", survives a restart) until the launch
// command line carries one or the agent's flusher types it into a calm pane.
namespace core::conduct::queue {

// Result type of the first store step of queuing.
struct queue_prompt {
  enum class Phase : std::uint8_t { NoAgent, Replaced, Fresh };
};

// Queues text for the agent under a delivery key (empty: a random one).
// True only when the text was handed to the agent's live pane in this call.
bool queue_prompt(const store::Store& store, const std::string& agent_id, const std::string& text, std::string key);

// "goal:{}:plan", "schedule:{}", "task:{}" or the whole key.
std::string prompt_family(const std::string& key);
// A queued chat message carries the time it was sent; others are unchanged.
std::string replay_text(const std::string& key, const std::string& text, double created_at);
// "YYYY-MM-DD hh:mm:ss UTC" of Unix seconds (no time zone data used).
std::string unix_to_utc_label(double seconds);

// Task lookups, under the caller's lock.
struct TaskLocation {
  std::string goal_id;
  std::size_t index = 0;
};
std::optional<TaskLocation> find_task_location(const store::RawState& state, const std::string& task_id);
struct TaskFields {
  std::string assignee_id;
  std::string status;
  std::string title;
};
TaskFields task_fields(const store::RawState& state, const std::string& goal_id, std::size_t index);
nlohmann::ordered_json* task_at_mut(store::RawState& state, const std::string& goal_id, std::size_t index);

// The agent's current launch nonce ("_session_nonce" text, else "").
std::string current_launch_nonce(const nlohmann::ordered_json& agent);

// Under the caller's write lock: the text of the oldest pending prompt, now
// tagged as claimed by the launch with this nonce (or the one already
// tagged with it); none otherwise.
std::optional<std::string> claim_first_prompt_locked(store::RawState& state, const std::string& agent_id,
                                                     const std::string& nonce);

// Settles the prompts claimed for this launch: removed as delivered, or
// their claim dropped so they are typed later. Returns how many.
std::size_t resolve_first_prompt_claim(const store::Store& store, const std::string& agent_id,
                                       const std::string& nonce, bool delivered);

// Delivery stamps of a delivered key, under the caller's write lock.
void mark_prompt_delivered_locked(store::RawState& state, const std::string& key);
void settle_delivered_prompt_locked(store::RawState& state, const std::string& key);

// Store steps: each is one section of the store lock; none marks the store
// changed (their callers do).
queue_prompt::Phase queue_step(const store::Store& store, const std::string& agent_id, const std::string& family,
                               const std::string& key, const std::string& text);
void append_step(const store::Store& store, const std::string& agent_id, const std::string& key,
                 const std::string& text);
void delivered_now_step(const store::Store& store, const std::string& key);
std::vector<std::string> claim_resolution_step(const store::Store& store, const std::string& agent_id,
                                               const std::string& nonce, bool delivered);
struct PendingCopy {
  nlohmann::ordered_json prompts = nlohmann::ordered_json::array();
  std::string nonce;
};
PendingCopy flusher_read_step(const store::Store& store, const std::string& agent_id);
void flusher_delivered_step(const store::Store& store, const std::string& agent_id, const std::string& key);
bool flusher_check_step(const store::Store& store, const std::string& agent_id);

// Result of one flusher step.
struct FlushOutcome {
  enum class Kind : std::uint8_t { NoPending, PaneGone, NotReady, InjectFailed, Delivered };
  Kind kind = Kind::NoPending;
  std::string key;  // Delivered only
  std::string describe() const;
  bool operator==(const FlushOutcome&) const = default;
};

// Agents whose flusher thread runs.
struct FlusherSet {
  std::mutex mu;
  std::set<std::string> ids;
  bool contains(const std::string& id) {
    std::lock_guard lock(mu);
    return ids.count(id) != 0;
  }
};
// Never destroyed: a detached flusher may still end (and remove its id)
// while the process's static objects are being destroyed at exit.
extern FlusherSet& FLUSHERS;

// The live flusher's clock: monotonic time, real sleeps.
class SystemClock final : public agent_pty::Clock {
 public:
  agent_pty::Instant now() const override;
  agent_pty::WallTime wall_now() const override;
  void sleep(agent_pty::Duration d) const override;
};

// Starts the agent's prompt flusher when prompts wait, its pane is live and
// none runs yet.
void ensure_prompt_flusher(const store::Store& store, const std::string& agent_id);
// The flusher loop: steps until nothing is left or the pane is gone,
// pausing through the clock between steps.
void flush_pending(const store::Store& store, const std::string& agent_id, const agent_pty::Clock& clock);
// One delivery attempt, gated on the pane's age, quiet and activity.
FlushOutcome flush_step(const store::Store& store, const std::string& agent_id, const agent_pty::Clock& clock);

}  // namespace core::conduct::queue
