#include "team_graph/display_state.hpp"

#include <array>
#include <iterator>
#include <utility>

#include "util/utf8.hpp"

namespace team_graph {

std::string_view label(DisplayState s) {
  switch (s) {
    case DisplayState::Offline: return "Offline";
    case DisplayState::Idle: return "Idle";
    case DisplayState::Working: return "Working";
    case DisplayState::Supervising: return "Supervising";
    case DisplayState::NeedsResponse: return "Needs response";
    case DisplayState::WrappingUp: return "Wrapping up";
    case DisplayState::Complete: return "Complete";
    case DisplayState::Failed: return "Failed";
  }
  return "Offline";
}

namespace {

constexpr std::array<std::pair<std::string_view, TeamTaskStatus>, 8> kStatusWords = {{
    {"pending", TeamTaskStatus::Pending},
    {"blocked", TeamTaskStatus::Blocked},
    {"dispatched", TeamTaskStatus::Dispatched},
    {"queued", TeamTaskStatus::Queued},
    {"working", TeamTaskStatus::Working},
    {"completed", TeamTaskStatus::Completed},
    {"failed", TeamTaskStatus::Failed},
    {"attention", TeamTaskStatus::Attention},
}};

bool is_word(std::string_view status, std::string_view word) {
  return util::utf8::ascii_iequals(util::utf8::trim(status), word);
}

// Ages fall in three buckets of whole seconds: under 2, 2 to 44, 45 and more.
DisplayState by_finish_age(std::optional<agent_pty::Duration> age) {
  if (!age) return DisplayState::Complete;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(*age).count();
  if (s < 2) return DisplayState::WrappingUp;
  if (s < 45) return DisplayState::Complete;
  return DisplayState::Idle;
}

}  // namespace

std::optional<TeamTaskStatus> parse_task_status(std::string_view word) {
  const std::string_view w = util::utf8::trim(word);
  for (const auto& [text, value] : kStatusWords)
    if (util::utf8::ascii_iequals(w, text)) return value;
  return std::nullopt;
}

std::optional<TeamTaskStatus> agent_task_status(const model::Goal* goal, std::string_view agent_id) {
  if (!goal) return std::nullopt;
  const model::Task* attention = nullptr;
  const model::Task* finished = nullptr;
  const model::Task* open = nullptr;
  for (const model::Task& t : goal->tasks) {
    if (t.assignee_id != agent_id) continue;
    if (is_word(t.status, "working")) return TeamTaskStatus::Working;
    if (is_word(t.status, "dispatched")) return TeamTaskStatus::Dispatched;
    if (is_word(t.status, "in_progress")) return TeamTaskStatus::Working;
    if (is_word(t.status, "attention")) {
      if (!attention) attention = &t;
    } else if (model::is_terminal_task_status(t.status)) {
      finished = &t;
    } else if (is_word(t.status, "pending") || is_word(t.status, "blocked") || is_word(t.status, "queued")) {
      if (!open) open = &t;
    }
  }
  const model::Task* chosen = attention ? attention : finished ? finished : open;
  if (!chosen) return std::nullopt;
  return parse_task_status(chosen->status);
}

DisplayState display_state(std::optional<agent_pty::Activity> activity, std::optional<TeamTaskStatus> task,
                           std::optional<agent_pty::Duration> age, bool task_blank, bool supervising,
                           bool awaiting_user) {
  using agent_pty::Activity;
  if (activity && *activity != Activity::Offline && awaiting_user) return DisplayState::NeedsResponse;
  // A failed plan task says nothing once the agent was given a task of its own.
  if (task == TeamTaskStatus::Failed && !task_blank) task.reset();
  if (task == TeamTaskStatus::Completed) {
    if (supervising) return DisplayState::Supervising;
    if (activity == Activity::Working) return DisplayState::WrappingUp;
    return by_finish_age(age);
  }
  if (task == TeamTaskStatus::Failed) return DisplayState::Failed;
  if (activity == Activity::Offline) return DisplayState::Offline;
  if (supervising) return DisplayState::Supervising;
  if (activity == Activity::Working) return DisplayState::Working;
  if (task) {
    switch (*task) {
      case TeamTaskStatus::Pending:
      case TeamTaskStatus::Blocked:
      case TeamTaskStatus::Queued: return DisplayState::Idle;
      case TeamTaskStatus::Dispatched:
      case TeamTaskStatus::Working: return DisplayState::Working;
      case TeamTaskStatus::Attention: return DisplayState::Failed;
      default: break;
    }
  }
  if (activity == Activity::Waiting) return DisplayState::Idle;
  if (activity == Activity::Finished) return by_finish_age(age);
  if (!age) return DisplayState::Offline;
  return std::chrono::duration_cast<std::chrono::seconds>(*age).count() < 2 ? DisplayState::Working
                                                                            : DisplayState::Idle;
}

void sync_message_sightings(std::map<std::string, double>& sightings, const std::set<std::string>& live_workspaces) {
  std::erase_if(sightings, [&](const auto& kv) { return !live_workspaces.contains(kv.first); });
}

}  // namespace team_graph
