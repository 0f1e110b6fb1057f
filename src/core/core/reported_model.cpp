#include "core/reported_model.hpp"

namespace core::reported_model {

std::optional<Reported> ReportedModelCache::reported_model(const std::string& agent_id, const std::string&,
                                                           const std::optional<std::string>&) const {
  std::lock_guard lock(mu_);
  auto it = by_agent_.find(agent_id);
  if (it == by_agent_.end()) return std::nullopt;
  return it->second;
}

void ReportedModelCache::store(const std::string& agent_id, Reported value) {
  std::lock_guard lock(mu_);
  by_agent_[agent_id] = std::move(value);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

void ReportedModelCache::clear() {
  std::lock_guard lock(mu_);
  by_agent_.clear();
  version_.fetch_add(1, std::memory_order_acq_rel);
}

ReportedModelCache& GLOBAL_CACHE() {
  static ReportedModelCache cache;
  return cache;
}

}  // namespace core::reported_model
