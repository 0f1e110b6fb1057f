#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

// Validated changes to workspaces and agents.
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

}  // namespace core::mutators
