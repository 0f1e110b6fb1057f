#include "core/unreal/provision.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "core/unreal/settings.hpp"

namespace core::unreal::provision {

tl::expected<nlohmann::ordered_json, std::string> provision_workspace_unreal_mcp_with_runners(
    const store::Store& store, const std::string& workspace_id) {
  std::lock_guard lock(settings::provision_lock());
  int kind = store.with_read([&](const store::RawState& st) {
    auto it = st.workspaces.find(workspace_id);
    if (it == st.workspaces.end() || !it->is_object()) return 0;
    return it->value("ue5", nlohmann::ordered_json()) == true ? 2 : 1;
  });
  if (kind == 0) return tl::unexpected(std::string("no such workspace"));
  if (kind == 1) return tl::unexpected(std::string("Use Unreal MCP is only available for Unreal workspaces"));
  return tl::unexpected(std::string("Unreal MCP provisioning is not available in this build"));
}

}  // namespace core::unreal::provision
