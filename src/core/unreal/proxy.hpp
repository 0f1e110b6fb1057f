#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core::store {
class Store;
}

// The per-workspace identity proxy in front of the Unreal editor's MCP
// endpoint.
namespace core::unreal::proxy {

struct RunningWorkspaceProxy {
  std::string workspace_id;
  std::uint16_t port = 0;
  std::function<void()> stop_signal;  // empty once used
  // Sends the stop signal if it is still there.
  void stop();
};

// At core start: one proxy per Unreal workspace whose settings give a valid
// "proxy_port". Problems are logged and the workspace skipped.
std::vector<RunningWorkspaceProxy> start_workspace_proxies(const store::Store& store);

}  // namespace core::unreal::proxy
