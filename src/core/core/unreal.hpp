#pragma once

#include <string_view>

// Unreal Engine support shared by the core.
namespace core::unreal {

enum class McpFlavor { Native, Bridge, Unknown };

// Native (the editor's own MCP server) from 5.8, bridge below, unknown when
// the version text cannot be read.
McpFlavor unreal_mcp_flavor(std::string_view version);

// "native", "bridge" or "unknown".
std::string_view flavor_name(McpFlavor f);

}  // namespace core::unreal
