#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

// Validated changes to workspaces and agents.
namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

namespace core::mutators {

struct HostPort {
  std::string host;
  std::uint16_t port;
};

// A new workspace or agent id: 8 random lower-case hexadecimal digits.
std::string uuid8();

// Comparison form of a path: every backslash a "/", trimmed, ASCII lower-cased.
std::string norm_path(std::string_view text);

// A leading "~", "~/" or "~" and a backslash replaced by the home folder; anything else,
// and everything when the home folder is unknown, unchanged. No trimming.
std::string expanduser(std::string_view text);

// Host (lower-cased) and port of a URL, or none.
std::optional<HostPort> url_host_port(const std::string& url);

// "smart" for "smart" in any ASCII case (after trimming), else "standard".
std::string normalize_tier(std::string_view text);

// The string members of the list that name a valid id other than the
// owner's, each once, in first-seen order.
std::vector<std::string> sanitize_links(const nlohmann::ordered_json& list, const std::string& owner,
                                        const std::set<std::string>& valid_ids);

// The text itself when it reads digits "." digits, else none.
std::optional<std::string> association_version(std::string_view text);

// Whether an engine key (used exactly as given) names a launchable engine:
// a built-in one, or one the offline engine catalogue resolves.
bool catalog_engine_known(const std::string& engine);

// The engine version a ".uproject" file is associated with, or none.
std::optional<std::string> read_engine(const std::filesystem::path& uproject);

// Whether an MCP server definition can be used now: a command that exists,
// a URL on another host, or a loopback URL whose server answers a short
// "initialize" probe like an MCP server.
bool definition_available(const nlohmann::ordered_json& def);

// A workspace's Unreal MCP settings: first the stored form (the five keys
// "use_if_needed", "native_port", "bridge_plugin_port", "bridge_rc_port",
// "proxy_port"), then the full form shown to clients; or an error text.
// Unset ports are picked from free loopback ports not used by another workspace.
tl::expected<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>, std::string> resolve_ue_mcp_settings(
    const nlohmann::ordered_json& workspaces, const nlohmann::ordered_json& record,
    const nlohmann::ordered_json* overrides = nullptr);

// Settings of the Unreal steps, all empty by default: further folders whose
// ".mcp.json" is searched, (project-name fragment, server name) hints in
// order, and path prefixes (in norm_path form) of Perforce and Subversion
// projects.
struct UnrealSettings {
  std::vector<std::string> extra_candidate_folders;
  std::vector<std::pair<std::string, std::string>> server_name_hints;
  std::vector<std::string> perforce_prefixes;
  std::vector<std::string> svn_prefixes;
};
UnrealSettings unreal_settings();
void set_unreal_settings(UnrealSettings settings);

// Setting: how every Alibaba token-plan key begins (six characters).
std::string token_plan_key_prefix();
void set_token_plan_key_prefix(std::string prefix);

// One MCP server definition found in a configuration file.
struct DiscoveredMcp {
  std::string name;
  nlohmann::ordered_json def;
  std::string flavor;  // "bridge", "native" or "unknown"
  std::optional<std::string> project;
  std::optional<std::string> engine;
  bool available = false;
};

// The existing MCP configuration files to search, in order, without repeats.
std::vector<std::filesystem::path> mcp_json_candidates(const std::optional<std::filesystem::path>& state_dir,
                                                       const std::filesystem::path& project_file);
// Every definition of the files' "mcpServers"; the first file naming a
// server wins. Only regular files of at most 1 MiB are read.
std::vector<DiscoveredMcp> discover_mcp(const std::vector<std::filesystem::path>& candidates);
// The chosen server as {"name", "def", "flavor"}, or null.
nlohmann::ordered_json choose_mcp(const std::vector<DiscoveredMcp>& found, const std::string& project_file,
                                  const std::string& engine_version, const std::string& requested_name);
// "perforce", "svn" or "none" by the configured path prefixes.
std::string vcs_kind(const std::string& project_file);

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

// The body's "ue_mcp_settings": none when absent or falsy, the object when it
// is one, else an error.
tl::expected<std::optional<nlohmann::ordered_json>, MutErr> ue_mcp_overrides(const nlohmann::ordered_json& body);

// Workspaces.
MutResult create_workspace(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult update_workspace(const core::store::Store& store, const std::string& workspace_id,
                           const nlohmann::ordered_json& body);
MutResult delete_workspace(const core::store::Store& store, const std::string& workspace_id);
MutResult organize_workspaces(const core::store::Store& store, const nlohmann::ordered_json& body);
MutResult attach_workspace_unreal(const core::store::Store& store, const std::string& workspace_id,
                                  const nlohmann::ordered_json& body);

// Saves or clears a provider API key in the key store.
MutResult engine_apikey(const core::store::Store& store, const std::string& engine_id,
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
// without keys that begin with "_"; null for anything that is not an object
// (a missing record passed as null included).
nlohmann::ordered_json public_agent(const nlohmann::ordered_json& record);

// A record built into a state by create_agent_in_state.
struct CreatedAgent {
  std::string token;
  nlohmann::ordered_json record;  // public projection
  std::string id;
};

// Builds and inserts one agent record into the state (no lock taken, no
// token registered: the caller does both). The id, batch request id and
// fingerprint are given by batch creation only.
tl::expected<CreatedAgent, MutErr> create_agent_in_state(core::store::RawState& state,
                                                         const nlohmann::ordered_json& body,
                                                         const std::optional<std::string>& id = std::nullopt,
                                                         const std::optional<std::string>& batch = std::nullopt,
                                                         const std::optional<std::string>& fingerprint = std::nullopt);

// Single-lead rule: every agent of the workspace but `keep_id` is saved as
// not lead ("is_lead" false, "lead_source" "").
void enforce_single_lead(core::store::RawState& state, const std::string& workspace_id, const std::string& keep_id);
// True when an agent of the workspace has "is_lead" exactly true.
bool workspace_has_lead(const core::store::RawState& state, const std::string& workspace_id);

// ASCII-lower-cased names of every agent of every workspace.
std::set<std::string> unique_agent_name(const core::store::RawState& state);
// The "id" members of every agent of the workspace.
std::set<std::string> same_workspace_ids(const core::store::RawState& state, const std::string& workspace_id);

// Whether every compared member of the requested agent fields is in the record with
// an equal JSON value (an integer never equals a float).
bool guide_agent_matches_fields(const nlohmann::ordered_json& record, const nlohmann::ordered_json& spec);

// A heartbeat on the agent's own record: "phase" (flattened to one line of
// at most 48 characters) and "heartbeat_at" (Unix seconds). False, with
// nothing written, when the agent has no record.
bool record_heartbeat(const core::store::Store& store, const std::string& agent_id, std::string_view phase);

// True when an id can be used as a single file name (agents' cache files
// are named after their ids).
bool safe_file_stem(std::string_view id);

}  // namespace core::mutators
