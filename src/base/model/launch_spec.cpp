#include "model/launch_spec.hpp"

namespace model {

const sjson::RecordDef<LaunchSpec>& LaunchSpec::json_record() {
  static const sjson::RecordDef<LaunchSpec> def{"LaunchSpec", {
      sjson::field("argv", &LaunchSpec::argv),
      sjson::field("env", &LaunchSpec::env),
      sjson::field("files", &LaunchSpec::files),
      sjson::field("cwd", &LaunchSpec::cwd),
      sjson::field("token", &LaunchSpec::token),
      sjson::field("engine", &LaunchSpec::engine),
      sjson::field("engine_version", &LaunchSpec::engine_version),
      sjson::field("engine_source", &LaunchSpec::engine_source),
      sjson::field("protocol", &LaunchSpec::protocol),
      sjson::field("acp_argv", &LaunchSpec::acp_argv),
      sjson::field("resume_strategy", &LaunchSpec::resume_strategy),
      sjson::field("provider_session_id", &LaunchSpec::provider_session_id),
      sjson::field("capabilities", &LaunchSpec::capabilities),
      sjson::field("preamble", &LaunchSpec::preamble),
      sjson::field("session_generation", &LaunchSpec::session_generation),
      sjson::field("first_prompt_argv", &LaunchSpec::first_prompt_argv),
  }};
  return def;
}

}  // namespace model
