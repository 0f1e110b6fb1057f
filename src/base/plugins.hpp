#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Process-wide switches of the optional plugins.
namespace plugins {

// The Unreal plugin; on until the plugin preferences turn it off. Read with
// acquire ordering.
inline std::atomic<bool> UNREAL_ENABLED{true};

// One MCP server a plugin or connector hands to launched agents.
struct UserMcp {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ordered by name
  std::optional<std::string> url;
  std::optional<std::string> bearer_env;  // variable holding its bearer token
};

using McpServerList = std::vector<std::pair<std::string, UserMcp>>;

namespace detail {
struct McpServerSource {
  std::mutex mu;
  std::function<McpServerList()> source;
};
inline McpServerSource& mcp_server_source() {
  static McpServerSource s;
  return s;
}
}  // namespace detail

// Where the servers come from; the plugin registry installs its list here
// (tests install their own). An empty function removes it again.
inline void set_mcp_servers_source(std::function<McpServerList()> source) {
  auto& s = detail::mcp_server_source();
  std::lock_guard lock(s.mu);
  s.source = std::move(source);
}

// The servers of the enabled plugins and connected connectors, in order.
// No plugin hands out servers in this build unless a source is installed.
inline McpServerList mcp_servers() {
  std::function<McpServerList()> source;
  {
    auto& s = detail::mcp_server_source();
    std::lock_guard lock(s.mu);
    source = s.source;
  }
  return source ? source() : McpServerList{};
}

// On/off switches of the plugins, set from the saved plugin settings and the
// Plugins panel; off until then. Read with acquire ordering.
inline std::atomic<bool> FAL_ENABLED{false};
inline std::atomic<bool> TOPAZ_ENABLED{false};
inline std::atomic<bool> HI3D_ENABLED{false};
inline std::atomic<bool> HUGGINGFACE_ENABLED{false};
inline std::atomic<bool> CARGO_ENABLED{false};
inline std::atomic<bool> STRUDEL_ENABLED{false};
inline std::atomic<bool> BLENDER_ENABLED{false};
inline std::atomic<bool> WATCH_ENABLED{false};

// What the plugins' own probes and detections last found; nothing probes in
// this build, so each stays false until its plugin sets it. Readers never
// probe: they read these.
inline std::atomic<bool> COMFY_PROBE_REACHED{false};   // ComfyUI on and its server reached
inline std::atomic<bool> ADOBE_APP_DETECTED{false};     // Adobe on and a supported app found
inline std::atomic<bool> COMFY_MCP_INSTALLED{false};    // Comfy MCP switch on and comfy-mcp installed

inline bool comfy_ready() { return COMFY_PROBE_REACHED.load(std::memory_order_acquire); }
inline bool adobe_ready() { return ADOBE_APP_DETECTED.load(std::memory_order_acquire); }
inline bool comfy_mcp_ready() { return COMFY_MCP_INSTALLED.load(std::memory_order_acquire); }

// The ComfyUI text handed to launched agents; none while ComfyUI is off,
// which it always is in this build.
inline std::optional<std::string> comfy_instructions() { return std::nullopt; }

// 1 is the web-subscription mode (the vendor's web app in the shared
// browser); any other value the API-key mode.
namespace topaz {
inline std::atomic<int> AUTH_MODE{0};
}
namespace hi3d {
inline std::atomic<int> AUTH_MODE{0};
// Set when the key store entry "plugin-hi3d" holds a readable Client ID and
// Client Secret; the Hi3D plugin keeps it current.
inline std::atomic<bool> CREDENTIALS_SAVED{false};
inline bool has_credentials() { return CREDENTIALS_SAVED.load(std::memory_order_acquire); }
}  // namespace hi3d

// Install state of a downloaded MCP server runtime.
enum class RuntimeState { NotInstalled, RuntimeMissing, Failed, Installing, Ready };

// The state each runtime's installer last recorded; none installs in this
// build, so each reads not installed.
namespace strudel_runtime {
inline std::atomic<RuntimeState> STATE{RuntimeState::NotInstalled};
inline RuntimeState snapshot() { return STATE.load(std::memory_order_acquire); }
}  // namespace strudel_runtime
namespace blender_runtime {
inline std::atomic<RuntimeState> STATE{RuntimeState::NotInstalled};
inline RuntimeState snapshot() { return STATE.load(std::memory_order_acquire); }
}  // namespace blender_runtime
namespace watch_runtime {
inline std::atomic<RuntimeState> STATE{RuntimeState::NotInstalled};
inline RuntimeState snapshot() { return STATE.load(std::memory_order_acquire); }
}  // namespace watch_runtime

// Adds the enabled plugins' and connectors' variables to a launched agent's
// environment; no plugin adds any in this build.
inline void apply_child_env_map(std::map<std::string, std::string>& env) { (void)env; }

}  // namespace plugins
