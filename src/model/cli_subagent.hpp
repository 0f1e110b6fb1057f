#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace model {

// One sub-agent that an agent's command-line tool started in its session.
struct CliSubagent {
  std::string id;
  std::string parent_id;
  std::string name;
  std::string role;
  std::string status;
  std::uint32_t depth = 0;
  std::string transcript;
  std::int64_t updated_at_ms = 0;

  bool operator==(const CliSubagent&) const = default;
};

// All eight keys, always, in declaration order.
nlohmann::ordered_json to_json(const CliSubagent& s);
nlohmann::ordered_json to_json(const std::vector<CliSubagent>& list);

}  // namespace model
