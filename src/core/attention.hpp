#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "panes/agent_pty.hpp"
#include "team_graph/display_state.hpp"

namespace pane {
class AgentPane;
}

// Attention buckets: how urgently an agent needs the user.
namespace attention {

// In urgency order; the sort by attention follows the values.
enum class AttentionBucket : std::uint8_t { NeedsYou = 0, Working = 1, Done = 2, Idle = 3 };

inline constexpr AttentionBucket ALL_BUCKETS[] = {AttentionBucket::NeedsYou, AttentionBucket::Working,
                                                  AttentionBucket::Done, AttentionBucket::Idle};

// "Needs you", "Working", "Done", "Idle".
std::string_view label(AttentionBucket b);

// Where a pending prompt was found.
inline constexpr std::uint8_t PROMPT_QUESTION = 0;  // the agent's pending ask
inline constexpr std::uint8_t PROMPT_HOOK = 1;      // reported by an engine hook
inline constexpr std::uint8_t PROMPT_SCREEN = 2;    // read off the pane's screen

// A prompt waiting for the user in an agent's pane: its text (one line) and
// what kind of prompt it is (one of the PROMPT_* values).
struct PendingPrompt {
  std::string text;
  std::uint8_t kind = PROMPT_QUESTION;
  bool operator==(const PendingPrompt&) const = default;
};

// What the main window works out per agent each frame.
struct AgentAttention {
  std::optional<PendingPrompt> pending_prompt;  // the pane's pending approval prompt
  bool unseen = false;                          // an attention moment not yet acknowledged
  AttentionBucket bucket = AttentionBucket::Idle;
};

// Keyed by the agent's "id" (exact match).
using AttentionMap = std::unordered_map<std::string, AgentAttention>;

// How many agents of one workspace fall in each bucket this frame.
struct AttentionCounts {
  std::uint64_t needs_you = 0;
  std::uint64_t working = 0;
  std::uint64_t finished_unseen = 0;
  std::uint64_t idle = 0;
  bool operator==(const AttentionCounts&) const = default;
};

// Outside text made safe for one line of our own UI: white-space runs become
// one blank between printed characters, other control characters are
// dropped, and past `max_chars` characters the text ends in "…". Absent
// when nothing printable is left.
std::optional<std::string> flatten_untrusted(std::string_view text, std::size_t max_chars);

// A prompt an agent's engine reported as waiting for the user.
struct PromptRecord {
  std::string text;  // one line, at most 160 characters
  std::chrono::steady_clock::time_point at;
  bool sticky = false;
};

// Records the agent's waiting prompt, flattened to one line of at most 160
// characters; nothing left removes the record and gives nothing. A sticky
// record stays when the new report is not sticky. Gives the flattened text.
std::optional<std::string> record_prompt(const std::string& agent_id, std::string_view text, bool sticky);

// The agent's recorded prompt, if any.
std::optional<PromptRecord> recorded_prompt(const std::string& agent_id);

// Removes the agent's hook-reported prompt.
void clear_hook_prompt(const std::string& agent_id);

// Whether the screen heuristic may look for prompts of this engine.
bool heuristic_engine_allowed(std::string_view engine);

// The approval question at the bottom of a screen, if the last lines read
// like one; flattened to one line.
std::optional<std::string> heuristic_prompt(std::string_view screen_text);

using Instant = agent_pty::Instant;
using Duration = agent_pty::Duration;

// The last screen scan of one agent.
struct ScanEntry {
  std::optional<std::string> result;
  Instant scanned_at{};
  Instant since{};  // from when the same result has been seen unchanged
};

// Finds the prompt each agent waits on; screen scans are cached and
// throttled per agent. Main thread only.
struct PromptScanCache {
  std::map<std::string, ScanEntry> entries;

  // The agent's pending prompt: its ask question, else a hook-reported
  // prompt that no later output superseded, else (three engines only) a
  // question read off its quiet screen. `quiet`: time since the pane last
  // printed; `input_age`: since the user last typed into it.
  std::optional<PendingPrompt> pending(const std::string& agent_id, std::string_view engine,
                                       std::optional<Duration> quiet, std::optional<Duration> input_age,
                                       std::optional<agent_pty::Activity> activity, Instant now,
                                       const pane::AgentPane* pane);
  void retain_agents(const std::set<std::string>& live);
};

// One agent's attention moments: when something new needed the user and
// when the user last looked.
struct AgentRecord {
  std::optional<Instant> moment;
  std::optional<Instant> acked;
  bool needs_input = false;
  std::optional<team_graph::DisplayState> kind;
};

struct AttentionLedger {
  std::map<std::string, AgentRecord> records;

  // A new moment starts when the state turns Complete or Failed from another
  // known state, or when needs-input rises; never on the first sighting.
  void observe(const std::string& agent_id, team_graph::DisplayState state, bool needs_input, Instant now);
  // The agent has a moment the user has not acknowledged.
  bool unseen(const std::string& agent_id) const;
  // The user has seen the agent up to now.
  void ack(const std::string& agent_id, Instant now);
  void retain_agents(const std::set<std::string>& live);
};

}  // namespace attention
