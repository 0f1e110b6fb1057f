#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Process-wide switches of the optional plugins.
namespace plugins {

// The Unreal plugin; on until the plugin preferences turn it off. Read with
// acquire ordering.
inline std::atomic<bool> UNREAL_ENABLED{true};

// One MCP server a plugin or connector hands to launched agents.
struct UserMcp {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ordered by name
  std::optional<std::string> url;
  std::optional<std::string> bearer_env;  // variable holding its bearer token
};

// The servers of the enabled plugins and connected connectors, in order.
// No plugin hands out servers in this build.
inline std::vector<std::pair<std::string, UserMcp>> mcp_servers() { return {}; }

// Adds the enabled plugins' and connectors' variables to a launched agent's
// environment; no plugin adds any in this build.
inline void apply_child_env_map(std::map<std::string, std::string>& env) { (void)env; }

}  // namespace plugins
