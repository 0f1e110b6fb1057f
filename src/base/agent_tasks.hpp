#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The Tasks display: the process-wide registry behind each agent card's
// task list. Lists come from three sources (a structured pane's provider
// events, the native planner hook, the agent's own mirror tool), the higher
// ranked one winning while it is shown. Nothing of it is persisted.
namespace agent_tasks {

using Instant = std::chrono::steady_clock::time_point;

// The status of one task. A small value type so that the wire reading is
// spelled `AgentTaskStatus::from_wire`.
struct AgentTaskStatus {
  enum Value : std::uint8_t { Pending, InProgress, Completed, Blocked, Cancelled, Unspecified };

  constexpr AgentTaskStatus(Value v = Unspecified) : value(v) {}
  constexpr operator Value() const { return value; }

  // Trimmed, ASCII lower-cased, spaces and hyphens as underscores, then
  // looked up; any other word is unspecified.
  static AgentTaskStatus from_wire(std::string_view word);
  // "Pending", "In progress", "Completed", "Blocked", "Cancelled", "Unspecified".
  std::string_view label() const;
  // Completed or cancelled.
  bool finished() const { return value == Completed || value == Cancelled; }

  Value value;
};

struct AgentTaskItem {
  std::string id;
  std::string title;
  AgentTaskStatus status;
  bool operator==(const AgentTaskItem&) const = default;
};

// Which entry point delivered a list; earlier values rank higher.
enum class AgentTaskSource : std::uint8_t { ProviderEvents, NativePlanner, AgentReportedMirror };
// "Provider event", "Native planner", "Agent-reported mirror".
std::string_view label(AgentTaskSource s);

// What the registry keeps for one agent: the pane session the list belongs
// to and the list shown. `updated_at`, `finished_at` and `source` mean
// something only while `tasks` is present (never present and empty).
struct SessionEntry {
  std::string session_generation;
  std::string engine;
  std::string surface;  // "Terminal", "PowerShell", "Command Prompt", "ACP" or "Native adapter"
  std::optional<std::vector<AgentTaskItem>> tasks;
  Instant updated_at{};
  std::optional<Instant> finished_at;
  AgentTaskSource source = AgentTaskSource::AgentReportedMirror;
};

// The copy handed to readers.
struct AgentTaskView {
  std::string engine;
  std::string surface;
  std::optional<std::vector<AgentTaskItem>> tasks;
  Instant updated_at{};
  std::optional<Instant> finished_at;
  AgentTaskSource source = AgentTaskSource::AgentReportedMirror;
};

// Limits applied to every delivered list.
inline constexpr std::size_t MAX_ITEMS = 64;
inline constexpr std::size_t MAX_TITLE_CHARS = 512;
inline constexpr std::size_t MAX_ID_CHARS = 128;
// A wholly finished list stays this many whole seconds after it finished.
inline constexpr std::int64_t FINISHED_KEEP_SECS = 7;

enum class ReplaceOutcome : std::uint8_t { Changed, Unchanged, Ignored };

class TaskRegistry {
 public:
  // Applies a list of any session of the agent; false when the agent has no
  // entry or the list was ignored. A change marks the agent.
  bool replace_current(const std::string& agent_id, AgentTaskSource source, const std::vector<AgentTaskItem>& items,
                       Instant now);
  // Applies one delivered list to one entry.
  static ReplaceOutcome replace_entry(SessionEntry& entry, AgentTaskSource source,
                                      const std::vector<AgentTaskItem>& items, Instant now);
  // The agent's view at `now`, after dropping a list finished too long ago.
  std::optional<AgentTaskView> view_at(const std::string& agent_id, Instant now);

  std::map<std::string, SessionEntry> entries;
  // Agents whose shown list changed since the window last asked.
  std::set<std::string> changed;
};

// The one registry and its lock; created empty on first use.
struct Guarded {
  std::mutex mu;
  TaskRegistry registry;
};
Guarded& TASKS();

// The Tasks display switch; off at start.
inline std::atomic<bool> ENABLED{false};
inline bool enabled() { return ENABLED.load(std::memory_order_acquire); }
// Switching off forgets every entry and every change mark.
void set_enabled(bool on);

// A pane session of the agent registers its task channel; a new generation
// starts a fresh entry. Nothing while the display is off.
void begin_session(const std::string& agent_id, const std::string& session_generation, const std::string& engine,
                   const std::string& surface);
// A structured pane's exact list, for its own session only.
bool replace_provider_tasks(const std::string& agent_id, const std::string& session_generation,
                            const std::vector<AgentTaskItem>& items);
bool replace_native_planner_tasks(const std::string& agent_id, const std::vector<AgentTaskItem>& items);
bool replace_reported_tasks(const std::string& agent_id, const std::vector<AgentTaskItem>& items);
// Not gated by the switch: callers check it first.
std::optional<AgentTaskView> view(const std::string& agent_id);
// Empties the change marks; nothing while the display is off.
std::vector<std::string> take_plan_updates();
// Forgets the agent, whatever the switch.
void clear_agent(const std::string& agent_id);

// List helpers for the adapters that project engine task events.
std::optional<std::size_t> position_of(const std::vector<AgentTaskItem>& items, std::string_view id);
void remove_id(std::vector<AgentTaskItem>& items, std::string_view id);
// One "• [Label] title" line per item; "Task list cleared" when empty.
std::string plan_text(const std::vector<AgentTaskItem>& items);

// ---- injection points -----------------------------------------------------

// The clock the module reads (null: the steady clock).
using NowFn = Instant (*)();
void set_clock(NowFn now);
// The timed-call wrapper views run in, under the label "task view" (null:
// none). The window installs the stall watchdog's at start.
using TimedCallFn = void (*)(std::string_view label, const std::function<void()>& op);
void set_timed_call(TimedCallFn wrap);

}  // namespace agent_tasks
