#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sjson/codec.hpp"

namespace model {

// One task of a goal's plan.
struct Task {
  std::string id;
  std::string title;
  std::string instructions;
  std::string assignee_id;
  std::string assignee_name;
  std::string status;
  std::vector<std::string> depends_on;
  std::vector<std::string> files;

  static const sjson::RecordDef<Task>& json_record();
  bool operator==(const Task&) const = default;
};

// A goal handed to a workspace's lead, with the lead's plan.
struct Goal {
  std::string id;
  std::string workspace_id;
  std::string goal;
  std::string lead_name;
  std::string lead_id;
  std::string status;
  std::vector<std::string> participant_ids;
  std::vector<Task> tasks;
  double created_at = 0.0;  // seconds since the Unix epoch

  static const sjson::RecordDef<Goal>& json_record();
  bool operator==(const Goal&) const = default;
};

// "completed" or "failed", trimmed, ignoring ASCII case.
bool is_terminal_task_status(std::string_view status);

}  // namespace model
