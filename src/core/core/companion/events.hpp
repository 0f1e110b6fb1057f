#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/companion.hpp"
#include "core/replay.hpp"

namespace core::store {
class Store;
}

// Notifications about the user's agents for paired phones: each recorded
// event is numbered into a bounded replay ring that a phone catches up from.
namespace core::companion::events {

enum class EventKind : std::uint8_t { Finished = 0, NeedsYou = 1, Blocked = 2, TaskDone = 3, Question = 4 };
enum class EventGrade : std::uint8_t { Confirmed = 0, Heuristic = 1 };

// "finished", "needs-you", "blocked", "task-done", "question".
std::string_view kind_word(EventKind kind);

inline constexpr std::size_t RING_LIMIT = 256;
inline constexpr std::size_t DETAIL_CHARS = 200;

struct CompanionEvent {
  // Stamped with the current Unix time; no detail, grade confirmed.
  CompanionEvent(std::string agent_id, std::string agent_name, std::string workspace_id, EventKind kind);

  // The event with its detail set from 'text': secrets redacted, trimmed,
  // cut to its first 200 characters.
  CompanionEvent with_detail(std::string_view text) const;

  std::string agent_id;
  std::string agent;  // the agent's display name when the event was made
  std::string workspace_id;
  EventKind kind;
  EventGrade grade = EventGrade::Confirmed;
  double at = 0;
  std::string detail;
};

// The needs-you events between two rosters: one for each card of `next`, in
// order, that is in that state and was not among `previous`'s cards in it;
// its detail is the card's work text. Recorded by the caller.
std::vector<CompanionEvent> roster_edges(const std::vector<CompanionCard>& previous,
                                         const std::vector<CompanionCard>& next);

// Numbers the event into the ring; returns its number.
std::uint64_t record(const CompanionEvent& event);

// The retained events after 'since' (all of them for another epoch).
std::vector<replay::Replayed<CompanionEvent>> missed_since(std::uint64_t since,
                                                           const std::optional<std::string>& epoch = std::nullopt);

// How many events the ring holds.
std::size_t retained();

struct AgentSummary {
  std::string name;
  std::string workspace_id;
  std::string task;
};

// The agent's name, workspace and task from the store; none for an unknown
// agent.
std::optional<AgentSummary> agent_summary(const store::Store& store, const std::string& agent_id);

// Records an event of that kind for a known agent of the store; nothing for
// an unknown one.
void note_agent_edge(const store::Store& store, const std::string& agent_id, EventKind kind, std::string_view detail);

// An agent whose turn the window saw settle, and how sure it is.
struct Completion {
  std::string agent_id;
  EventGrade grade = EventGrade::Confirmed;
};

// One Finished event per completion of a known agent, with the completion's
// grade and the agent's task as detail; unknown agents are skipped.
void note_completions(const store::Store& store, const std::vector<Completion>& completions);

}  // namespace core::companion::events
