#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

namespace model {

// One sub-agent that an agent's command-line tool started in its session.
// The core writes these records into the state reply and the window reads
// them back through the same field table.
struct CliSubagent {
  std::string id;
  std::string parent_id;  // empty when the agent itself spawned it
  std::string name;
  std::string role;
  std::string status;  // "running" and "retrying" mean active
  std::uint32_t depth = 0;
  std::string transcript;
  std::int64_t updated_at_ms = 0;

  static const sjson::RecordDef<CliSubagent>& json_record();
  bool operator==(const CliSubagent&) const = default;
};

// All eight keys, always, in declaration order.
nlohmann::ordered_json to_json(const CliSubagent& s);
// A JSON array of those objects, in list order.
nlohmann::ordered_json to_json(const std::vector<CliSubagent>& list);

}  // namespace model
