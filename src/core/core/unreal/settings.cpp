#include "core/unreal/settings.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"

namespace core::unreal::settings {

std::mutex& provision_lock() {
  static std::mutex mu;
  return mu;
}

tl::expected<nlohmann::ordered_json, std::string> configure_workspace_unreal_mcp(const store::Store& store,
                                                                                 const std::string& workspace_id) {
  std::lock_guard lock(provision_lock());
  bool unreal = store.with_read([&](const store::RawState& st) {
    auto it = st.workspaces.find(workspace_id);
    return it != st.workspaces.end() && it->is_object() && it->value("ue5", nlohmann::ordered_json()) == true;
  });
  if (!unreal) return tl::unexpected(std::string("Use Unreal MCP is only available for Unreal workspaces"));
  // The identity proxy in front of the editor's MCP endpoint is not part of
  // this build; no proxy port is reserved for it.
  return tl::unexpected(std::string("the Unreal MCP proxy is not available in this build"));
}

}  // namespace core::unreal::settings
