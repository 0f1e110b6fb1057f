#include "unreal/install.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"

namespace unreal::install {

tl::expected<nlohmann::ordered_json, std::string> uninstall_workspace_plugin(const core::store::Store& store,
                                                                             const std::string& workspace_id) {
  int kind = store.with_read([&](const core::store::RawState& st) {
    auto it = st.workspaces.find(workspace_id);
    if (it == st.workspaces.end() || !it->is_object()) return 0;
    auto up = it->find("uproject");
    return up != it->end() && up->is_string() && !up->get<std::string>().empty() ? 2 : 1;
  });
  if (kind == 0) return tl::unexpected(std::string("no such workspace"));
  if (kind == 1) return tl::unexpected(std::string("Unreal workspace has no project descriptor"));
  // Only a folder whose install marker we wrote may be removed, and this
  // build installs no plugin, so there is nothing of ours to take out.
  return tl::unexpected(std::string("Wendrix Link is not installed by this build"));
}

}  // namespace unreal::install
