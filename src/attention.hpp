#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Attention buckets: how urgently an agent needs the user.
namespace attention {

// In urgency order; the sort by attention follows the values.
enum class AttentionBucket : std::uint8_t { NeedsYou = 0, Working = 1, Done = 2, Idle = 3 };

inline constexpr AttentionBucket ALL_BUCKETS[] = {AttentionBucket::NeedsYou, AttentionBucket::Working,
                                                  AttentionBucket::Done, AttentionBucket::Idle};

// "Needs you", "Working", "Done", "Idle".
std::string_view label(AttentionBucket b);

// A prompt waiting for the user in an agent's pane: its text (one line) and
// what kind of prompt it is.
struct PendingPrompt {
  std::string text;
  std::uint8_t kind = 0;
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

}  // namespace attention
