#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace core::store {
class Store;
}

namespace core::unreal::settings {

// Serialises Unreal provisioning work process-wide.
std::mutex& provision_lock();

// Makes sure the workspace's Unreal MCP settings are stored and returns them
// (with "proxy_port"), or an error text.
tl::expected<nlohmann::ordered_json, std::string> configure_workspace_unreal_mcp(const store::Store& store,
                                                                                 const std::string& workspace_id);

}  // namespace core::unreal::settings
