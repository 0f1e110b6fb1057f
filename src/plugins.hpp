#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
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

using McpServerList = std::vector<std::pair<std::string, UserMcp>>;

namespace detail {
struct McpServerSource {
  std::mutex mu;
  std::function<McpServerList()> source;
};
inline McpServerSource& mcp_server_source() {
  static McpServerSource s;
  return s;
}
}  // namespace detail

// Where the servers come from; the plugin registry installs its list here
// (tests install their own). An empty function removes it again.
inline void set_mcp_servers_source(std::function<McpServerList()> source) {
  auto& s = detail::mcp_server_source();
  std::lock_guard lock(s.mu);
  s.source = std::move(source);
}

// The servers of the enabled plugins and connected connectors, in order.
// No plugin hands out servers in this build unless a source is installed.
inline McpServerList mcp_servers() {
  std::function<McpServerList()> source;
  {
    auto& s = detail::mcp_server_source();
    std::lock_guard lock(s.mu);
    source = s.source;
  }
  return source ? source() : McpServerList{};
}

}  // namespace plugins
