#include "model/goal.hpp"

#include "util/utf8.hpp"

namespace model {

const sjson::RecordDef<Task>& Task::json_record() {
  static const sjson::RecordDef<Task> def{"Task", {
      sjson::field("id", &Task::id),
      sjson::field("title", &Task::title),
      sjson::field("instructions", &Task::instructions),
      sjson::field("assignee_id", &Task::assignee_id),
      sjson::field("assignee_name", &Task::assignee_name),
      sjson::field("status", &Task::status),
      sjson::field("depends_on", &Task::depends_on),
      sjson::field("files", &Task::files),
  }};
  return def;
}

const sjson::RecordDef<Goal>& Goal::json_record() {
  static const sjson::RecordDef<Goal> def{"Goal", {
      sjson::field("id", &Goal::id),
      sjson::field("workspace_id", &Goal::workspace_id),
      sjson::field("goal", &Goal::goal),
      sjson::field("lead_name", &Goal::lead_name),
      sjson::field("lead_id", &Goal::lead_id),
      sjson::field("status", &Goal::status),
      sjson::field("participant_ids", &Goal::participant_ids),
      sjson::field("tasks", &Goal::tasks),
      sjson::field("created_at", &Goal::created_at),
  }};
  return def;
}

bool is_terminal_task_status(std::string_view status) {
  // Texts read from JSON are valid UTF-8; anything else is not a known status.
  if (!util::utf8::valid(status)) return false;
  const std::string_view s = util::utf8::trim(status);
  return util::utf8::ascii_iequals(s, "completed") || util::utf8::ascii_iequals(s, "failed");
}

}  // namespace model
