#include "core/unreal/proxy.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/store.hpp"
#include "core/unreal/settings.hpp"

namespace core::unreal::proxy {

void RunningWorkspaceProxy::stop() {
  if (stop_signal) {
    auto f = std::move(stop_signal);
    stop_signal = nullptr;
    f();
  }
}

std::vector<RunningWorkspaceProxy> start_workspace_proxies(const store::Store& store) {
  std::vector<RunningWorkspaceProxy> running;
  auto ids = store.with_read([](const store::RawState& st) {
    std::vector<std::string> out;
    if (!st.workspaces.is_object()) return out;
    for (auto it = st.workspaces.begin(); it != st.workspaces.end(); ++it) {
      if (it->is_object() && it->value("ue5", nlohmann::ordered_json()) == true) out.push_back(it.key());
    }
    return out;
  });
  for (const auto& id : ids) {
    auto settings = settings::configure_workspace_unreal_mcp(store, id);
    if (!settings) {
      spdlog::error("cannot configure the Unreal MCP proxy; this workspace's proxy stays down (workspace {}: {})", id,
                    settings.error());
      continue;
    }
    auto port = settings->find("proxy_port");
    if (port == settings->end() || !port->is_number_integer() || port->get<std::int64_t>() < 0 ||
        port->get<std::int64_t>() > 65535) {
      spdlog::error("Unreal workspace has no valid proxy_port; its proxy stays down (workspace {})", id);
      continue;
    }
    // Serving the proxy belongs to Unreal provisioning; a valid port here
    // means configure succeeded, which it does only once that exists.
  }
  return running;
}

}  // namespace core::unreal::proxy
