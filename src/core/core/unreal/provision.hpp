#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace core::store {
class Store;
}

namespace core::unreal::provision {

// Provisions the workspace's MCP access to the Unreal editor; the error texts
// "no such workspace" and "Use Unreal MCP is only available for Unreal
// workspaces" are told apart by the caller.
tl::expected<nlohmann::ordered_json, std::string> provision_workspace_unreal_mcp_with_runners(
    const store::Store& store, const std::string& workspace_id);

}  // namespace core::unreal::provision
