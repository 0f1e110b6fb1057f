#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/engine_driver.hpp"
#include "model/agent.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// The public state document ("/api/state"): the private record without
// secrets and private keys, with live pane activity, reported models,
// sub-agents, each workspace's lead and its conduct defaults.
namespace core::projection {

class ActivityProvider {
 public:
  virtual ~ActivityProvider() = default;
  virtual std::optional<std::string> activity(const std::string& agent_id) const = 0;
};

// Activity of live panes from the process-wide pane registry.
class RegistryActivity final : public ActivityProvider {
 public:
  std::optional<std::string> activity(const std::string& agent_id) const override;
};

// Runs under the store's read lock. Only when some Unreal settings stored in
// the record differ from their normalised form does it run again under the
// write lock and store that form (without marking the record dirty).
nlohmann::ordered_json public_state(const core::store::Store& store, const ActivityProvider& provider);

// The Codex model cache may be read by the caller before it takes the lock;
// without it the file is read when a Codex workspace needs it. Stores the
// normalised Unreal settings into the record.
nlohmann::ordered_json public_state_raw(core::store::RawState& state, const ActivityProvider& provider,
                                        const std::filesystem::path& mcp_cache_path,
                                        const backend::engine_driver::CodexModelCache* codex = nullptr);

// The same without writing: none when some stored Unreal settings differ
// from their normalised form (public_state_raw must then store it).
std::optional<nlohmann::ordered_json> public_state_settled(
    const core::store::RawState& state, const ActivityProvider& provider,
    const std::filesystem::path& mcp_cache_path, const backend::engine_driver::CodexModelCache* codex = nullptr);

// The serialised public state of one store, as the state route answers it
// (live activity from the pane registry). The bytes are kept and handed out
// again until the record, the pane activity, the reported-model or
// sub-agent caches, the Codex model cache file or the demonstration switch
// changes. Readers never wait for one another: the lock here is held only to
// copy or swap the kept entry, never while projecting or serialising.
class StateReplyCache {
 public:
  StateReplyCache();
  ~StateReplyCache();
  StateReplyCache(const StateReplyCache&) = delete;
  StateReplyCache& operator=(const StateReplyCache&) = delete;

  std::shared_ptr<const std::string> reply(const core::store::Store& store);

 private:
  struct Inputs;
  struct Entry;
  std::mutex mu_;
  std::shared_ptr<const Entry> entry_;
};

std::vector<model::CliSubagent> dummy_subagent_fleet(const std::string& agent_id);

// Conduct defaults of a workspace with its lead (the first lead agent, else
// its first agent) as the fallback source and no overrides.
nlohmann::ordered_json conduct_defaults_raw(const core::store::RawState& state, const std::string& workspace_id,
                                            const backend::engine_driver::CodexModelCache* codex = nullptr);

// {"model", "effort", "speed", "permission_mode", "engine", "use_agents"}.
nlohmann::ordered_json conduct_defaults_with(const core::store::RawState& state, const std::string& workspace_id,
                                             const nlohmann::ordered_json* lead,
                                             const nlohmann::ordered_json* overrides,
                                             const backend::engine_driver::CodexModelCache* codex = nullptr);

// Text form of a JSON value: None/True/False, numbers, text itself, else
// compact JSON.
std::string py_str(const nlohmann::ordered_json& v);

// py_str of the first present and truthy value, else the default.
std::string or_str(const nlohmann::ordered_json* primary, const nlohmann::ordered_json* fallback,
                   const std::string& default_text);

}  // namespace core::projection
