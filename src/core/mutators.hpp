#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

// Validated changes to workspaces and agents.
namespace core::store {
class Store;
}

namespace core::mutators {

struct HostPort {
  std::string host;
  std::uint16_t port;
};

// Host (lower-cased) and port of a URL, or none.
std::optional<HostPort> url_host_port(const std::string& url);

// Whether an MCP server definition can be used now: a command that exists,
// or a URL on another host. Loopback URLs are not contacted here and count
// as unavailable.
bool definition_available(const nlohmann::ordered_json& def);

// A workspace's Unreal MCP settings: first the stored form (the five keys
// "use_if_needed", "native_port", "bridge_plugin_port", "bridge_rc_port",
// "proxy_port"), then the full form shown to clients; or an error text.
// Unset ports are picked from free loopback ports not used by another workspace.
tl::expected<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>, std::string> resolve_ue_mcp_settings(
    const nlohmann::ordered_json& workspaces, const nlohmann::ordered_json& record,
    const nlohmann::ordered_json* overrides = nullptr);

// The error of a validated operation; the REST server answers the kinds with
// 400, 404, 409 and 500.
struct MutErr {
  enum class Kind { BadRequest, NotFound, Conflict, Internal };
  Kind kind = Kind::Internal;
  std::string message;

  static MutErr bad_request(std::string m) { return {Kind::BadRequest, std::move(m)}; }
  static MutErr not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static MutErr conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
  static MutErr internal(std::string m) { return {Kind::Internal, std::move(m)}; }
};

using MutResult = tl::expected<nlohmann::ordered_json, MutErr>;

// Workspaces.
MutResult create_workspace(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult update_workspace(const core::store::Store& store, const std::string& workspace_id,
                           const nlohmann::ordered_json& body);
MutResult delete_workspace(const core::store::Store& store, const std::string& workspace_id);
MutResult organize_workspaces(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult attach_workspace_unreal(const core::store::Store& store, const std::string& workspace_id,
                                  const nlohmann::ordered_json& body);

// Agents.
MutResult create_agent(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult create_agents_batch(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult update_agent(const core::store::Store& store, const std::string& agent_id,
                       const nlohmann::ordered_json& body);
MutResult delete_agent(const core::store::Store& store, const std::string& agent_id);

// Replaces a workspace's whole board file with the object's "text".
MutResult set_board(const core::store::Store& store, const std::string& workspace_id,
                    const nlohmann::ordered_json& body);

// An agent's public record: the stored record without "mcp_token" and
// without keys that begin with "_".
nlohmann::ordered_json public_agent(const nlohmann::ordered_json& record);

// A heartbeat on the agent's own record: "phase" (flattened to one line of
// at most 48 characters) and "heartbeat_at" (Unix seconds). False, with
// nothing written, when the agent has no record.
bool record_heartbeat(const core::store::Store& store, const std::string& agent_id, std::string_view phase);

// True when an id can be used as a single file name (agents' cache files
// are named after their ids).
bool safe_file_stem(std::string_view id);

}  // namespace core::mutators
