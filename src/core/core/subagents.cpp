#include "core/subagents.hpp"

namespace core::subagents {

std::vector<model::CliSubagent> SubagentCache::subagents(const std::string& agent_id, const std::string&,
                                                         const std::optional<std::string>&,
                                                         const std::optional<std::string>&, const std::string&,
                                                         std::optional<std::uint64_t>,
                                                         const std::filesystem::path&) const {
  std::lock_guard lock(mu_);
  auto it = by_agent_.find(agent_id);
  return it == by_agent_.end() ? std::vector<model::CliSubagent>{} : it->second;
}

void SubagentCache::store(const std::string& agent_id, std::vector<model::CliSubagent> list) {
  std::lock_guard lock(mu_);
  by_agent_[agent_id] = std::move(list);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

void SubagentCache::clear() {
  std::lock_guard lock(mu_);
  by_agent_.clear();
  version_.fetch_add(1, std::memory_order_acq_rel);
}

SubagentCache& GLOBAL_CACHE() {
  static SubagentCache cache;
  return cache;
}

}  // namespace core::subagents
