#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
struct RawState;
}

// What an agent launch is told before its first turn, and the agent's
// effective folder and engine.
namespace core::preamble {

// The agent's "cwd" (trimmed) when not blank, else the workspace's "path"
// when a non-empty text, else "".
std::string agent_cwd(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The agent's "engine" (trimmed) when not empty, else the workspace's
// "engine" when not blank, else "claude-code".
std::string agent_engine(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The agent's launch preamble (the caller holds the store's read lock), or
// none for an unknown agent.
std::optional<std::string> build_preamble(const store::RawState& state, const std::string& agent_id);

}  // namespace core::preamble
