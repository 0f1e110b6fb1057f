#include "core/unreal/proxy.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/state/store.hpp"
#include "core/unreal/settings.hpp"
#include "util/random.hpp"

namespace core::unreal::proxy {

namespace {

bool well_formed_credential(const std::string& c) {
  if (c.size() != 70 || c.compare(0, 6, "wxmcp_") != 0) return false;
  for (std::size_t i = 6; i < c.size(); ++i) {
    const char ch = c[i];
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

std::string uuid_hex() {
  std::string out;
  for (char c : util::random::uuid_v4())
    if (c != '-') out += c;
  return out;
}

}  // namespace

std::optional<AgentCredential> agent_mcp_credential_for(const store::Store& store, const std::string& agent_id) {
  return store.with_write([&](store::RawState& st) -> std::optional<AgentCredential> {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return std::nullopt;
    auto c = it->find("_ue_mcp_credential");
    if (c != it->end() && c->is_string() && well_formed_credential(c->get<std::string>()))
      return AgentCredential{c->get<std::string>(), false};
    std::string fresh = "wxmcp_" + uuid_hex() + uuid_hex();
    (*it)["_ue_mcp_credential"] = fresh;
    return AgentCredential{std::move(fresh), true};
  });
}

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
