#include "model/cli_subagent.hpp"

namespace model {

const sjson::RecordDef<CliSubagent>& CliSubagent::json_record() {
  static const sjson::RecordDef<CliSubagent> def{"CliSubagent", {
      sjson::required("id", &CliSubagent::id),
      sjson::field("parent_id", &CliSubagent::parent_id),
      sjson::required("name", &CliSubagent::name),
      sjson::field("role", &CliSubagent::role),
      sjson::field("status", &CliSubagent::status),
      sjson::field("depth", &CliSubagent::depth),
      sjson::field("transcript", &CliSubagent::transcript),
      sjson::field("updated_at_ms", &CliSubagent::updated_at_ms),
  }};
  return def;
}

nlohmann::ordered_json to_json(const CliSubagent& s) { return sjson::to_value(s); }

nlohmann::ordered_json to_json(const std::vector<CliSubagent>& list) { return sjson::to_value(list); }

}  // namespace model
