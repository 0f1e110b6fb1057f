#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// An agent's Unreal MCP credential.
struct AgentCredential {
  std::string value;
  bool minted = false;  // a new one was stored: the caller marks the store dirty
};

// The agent's credential ("wxmcp_" and 64 lower-case hex digits), stored on
// the agent record and minted on first use; none for an unknown agent.
std::optional<AgentCredential> agent_mcp_credential_for(const store::Store& store, const std::string& agent_id);

}  // namespace core::unreal::proxy
