#include "model/cli_subagent.hpp"

#include <nlohmann/json.hpp>

namespace model {

nlohmann::ordered_json to_json(const CliSubagent& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = s.id;
  o["parent_id"] = s.parent_id;
  o["name"] = s.name;
  o["role"] = s.role;
  o["status"] = s.status;
  o["depth"] = s.depth;
  o["transcript"] = s.transcript;
  o["updated_at_ms"] = s.updated_at_ms;
  return o;
}

nlohmann::ordered_json to_json(const std::vector<CliSubagent>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

}  // namespace model
