#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/engine.hpp"
#include "sjson/codec.hpp"

namespace model {

// How the core says an agent's engine is to be started.
struct LaunchSpec {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;    // sorted by key
  std::map<std::string, std::string> files;  // path -> content, sorted by path
  std::string cwd;
  std::string token;
  std::string engine;
  std::string engine_version;
  std::string engine_source;
  std::string protocol;
  std::vector<std::string> acp_argv;
  std::string resume_strategy;
  std::string provider_session_id;
  EngineCapabilitiesInfo capabilities;
  std::string preamble;
  std::string session_generation;
  std::vector<std::string> first_prompt_argv;

  static const sjson::RecordDef<LaunchSpec>& json_record();
  bool operator==(const LaunchSpec&) const = default;
};

}  // namespace model
