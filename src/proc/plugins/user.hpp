#pragma once

#include <string>

#include "plugins.hpp"

// Plug-ins' own MCP servers as the engines' configuration formats write them.
namespace plugins::user {

// One server as a section of Grok's config.toml, headed
// "[mcp_servers.{name}]" so that the next launch finds and replaces it.
// A bearer token appears only as a reference to its variable.
std::string grok_toml_section(const std::string& name, const UserMcp& server);

}  // namespace plugins::user
