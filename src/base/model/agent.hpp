#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/cli_subagent.hpp"
#include "sjson/codec.hpp"

namespace model {

// The window's view of one agent of a workspace's team.
struct Agent {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::string model;
  std::string engine;
  std::string cwd;
  std::string browser_mode;
  std::string survival_policy;
  std::string status;
  std::string task;
  std::string activity;
  std::uint64_t mail_hold_count = 0;
  std::string mail_hold_class;
  std::optional<std::string> reported_model;
  std::optional<std::int64_t> reported_model_at;  // ms since the Unix epoch
  std::vector<CliSubagent> subagents;
  std::string role;
  std::string specialty;
  std::string tier;
  bool is_lead = false;
  std::optional<float> graph_x;
  std::optional<float> graph_y;
  std::vector<std::string> links;
  std::string effort;
  std::string speed;
  std::string permission_mode;
  std::string engine_mode;
  std::string phase;
  std::optional<double> heartbeat_at;  // seconds since the Unix epoch

  static const sjson::RecordDef<Agent>& json_record();
  bool operator==(const Agent&) const = default;
};

}  // namespace model
