#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"

// Sub-agents that agents' command-line tools started, answered from a cache
// that background discovery keeps current; readers never wait on discovery.
namespace core::subagents {

class SubagentCache {
 public:
  // The sub-agents currently known for the agent's session (empty when none
  // has been discovered).
  std::vector<model::CliSubagent> subagents(const std::string& agent_id, const std::string& engine,
                                            const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& cwd, const std::string& nonce,
                                            std::optional<std::uint64_t> issued_at_ms,
                                            const std::filesystem::path& mcp_cache_path) const;

  // Replaces what is known for one agent; the discovery's way in.
  void store(const std::string& agent_id, std::vector<model::CliSubagent> list);
  void clear();
  // Grows with every store or clear, so that results derived from the
  // cache can tell when to be made again.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  std::atomic<std::uint64_t> version_{0};
  std::map<std::string, std::vector<model::CliSubagent>> by_agent_;
};

SubagentCache& GLOBAL_CACHE();

}  // namespace core::subagents
