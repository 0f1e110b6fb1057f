#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

// What an agent's launch and team tools derive from its record and its
// workspace record.
namespace core::preamble {

// The agent's "engine" (trimmed) when set, else the workspace's non-blank
// "engine", else "claude-code".
std::string agent_engine(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

}  // namespace core::preamble
