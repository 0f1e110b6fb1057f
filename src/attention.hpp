#pragma once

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

// What the main window works out per agent each frame.
struct AgentAttention {
  std::optional<std::string> approval_prompt;  // text of a pending approval prompt
  bool unseen = false;                         // an attention moment not yet acknowledged
  AttentionBucket bucket = AttentionBucket::Idle;
};

// Keyed by the agent's "id" (exact match).
using AttentionMap = std::unordered_map<std::string, AgentAttention>;

// Outside text made safe for one line of our own UI: white-space runs become
// one blank between printed characters, other control characters are
// dropped, and past `max_chars` characters the text ends in "…". Absent
// when nothing printable is left.
std::optional<std::string> flatten_untrusted(std::string_view text, std::size_t max_chars);

}  // namespace attention
