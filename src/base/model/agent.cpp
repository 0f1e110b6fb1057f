#include "model/agent.hpp"

namespace model {

const sjson::RecordDef<Agent>& Agent::json_record() {
  static const sjson::RecordDef<Agent> def{"Agent", {
      sjson::required("id", &Agent::id),
      sjson::required("workspace_id", &Agent::workspace_id),
      sjson::required("name", &Agent::name),
      sjson::field("model", &Agent::model),
      sjson::field("engine", &Agent::engine),
      sjson::field("cwd", &Agent::cwd),
      sjson::field("browser_mode", &Agent::browser_mode),
      sjson::field("survival_policy", &Agent::survival_policy),
      sjson::field("status", &Agent::status),
      sjson::field("task", &Agent::task),
      sjson::field("activity", &Agent::activity),
      sjson::field("mail_hold_count", &Agent::mail_hold_count),
      sjson::field("mail_hold_class", &Agent::mail_hold_class),
      sjson::field("reported_model", &Agent::reported_model),
      sjson::field("reported_model_at", &Agent::reported_model_at),
      sjson::field("subagents", &Agent::subagents),
      sjson::field("role", &Agent::role),
      sjson::field("specialty", &Agent::specialty),
      sjson::field("tier", &Agent::tier),
      sjson::field("is_lead", &Agent::is_lead),
      sjson::field("graph_x", &Agent::graph_x),
      sjson::field("graph_y", &Agent::graph_y),
      sjson::field("links", &Agent::links),
      sjson::field("effort", &Agent::effort),
      sjson::field("speed", &Agent::speed),
      sjson::field("permission_mode", &Agent::permission_mode),
      sjson::field("engine_mode", &Agent::engine_mode),
      sjson::field("phase", &Agent::phase),
      sjson::field("heartbeat_at", &Agent::heartbeat_at),
  }};
  return def;
}

}  // namespace model
