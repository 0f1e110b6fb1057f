#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "core/team/team_args.hpp"

namespace core::store {
class Store;
struct RawState;
}

// A workspace's Lead adding agents to its own team.
namespace core::conduct::roster {

// One agent to create; every member optional.
using AgentSpec = core::team::AgentSpec;

// One created agent as the tool reports it.
struct CreatedAgent {
  std::string id;
  std::string name;
  std::string role;
  std::string engine;
  std::string model;
  bool operator==(const CreatedAgent&) const = default;
};

// At most this many specs in one call.
inline constexpr std::size_t MAX_BATCH = 16;

// On for "is_lead" and "lead_roster_creation": true, or a whole number other
// than 0 that fits a signed 64-bit integer.
bool flag_on(const nlohmann::ordered_json& value);

// The engine and model a role brings when a spec names none ("" for none).
std::pair<std::string, std::string> role_defaults(const std::string& role);

// The agent-creation body of a spec (the workspace id always; every other
// member trimmed and only when not blank; role defaults for a missing
// engine or model).
nlohmann::ordered_json creation_body(const std::string& workspace_id, const AgentSpec& spec);

// The batch rules, first failure wins (read only): the caller's workspace
// id, or the refusal text.
tl::expected<std::string, std::string> check_batch(const store::RawState& state, const std::string& caller_id,
                                                   const std::vector<AgentSpec>& specs);

// Creates the specs' agents in the caller's workspace, all or none, and then
// queues the asked pane starts: the rows in spec order, or a refusal text
// beginning "error: ".
tl::expected<std::vector<CreatedAgent>, std::string> create_team(const store::Store& store,
                                                                 const std::string& caller_id,
                                                                 const std::vector<AgentSpec>& specs);

}  // namespace core::conduct::roster
