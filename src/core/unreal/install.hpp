#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace core::store {
class Store;
}

// Installing and removing the Wendrix Link editor plugin in projects.
namespace unreal::install {

// Removes the plugin the application installed into the workspace's project;
// a report object or an error text.
tl::expected<nlohmann::ordered_json, std::string> uninstall_workspace_plugin(const core::store::Store& store,
                                                                             const std::string& workspace_id);

}  // namespace unreal::install
