#include "browser/attention/attention_view.hpp"

#include <algorithm>

namespace browser {

std::vector<const model::Agent*> AttentionView::apply(std::span<const model::Agent* const> agents,
                                                      const attention::AttentionMap& map) const {
  auto bucket_of = [&map](const model::Agent* a) -> std::optional<attention::AttentionBucket> {
    auto it = map.find(a->id);
    if (it == map.end()) return std::nullopt;
    return it->second.bucket;
  };
  std::vector<const model::Agent*> out;
  out.reserve(agents.size());
  for (const model::Agent* a : agents)
    if (!filter || bucket_of(a) == filter) out.push_back(a);
  if (sort) {
    // Agents without an entry sort after every bucket.
    auto key = [&](const model::Agent* a) {
      auto b = bucket_of(a);
      return std::pair<bool, int>(!a->is_lead, b ? static_cast<int>(*b) : 4);
    };
    std::stable_sort(out.begin(), out.end(), [&](const model::Agent* x, const model::Agent* y) { return key(x) < key(y); });
  }
  return out;
}

std::vector<const model::Agent*> AttentionView::apply(std::span<const model::Agent> agents,
                                                      const attention::AttentionMap& map) const {
  std::vector<const model::Agent*> refs;
  refs.reserve(agents.size());
  for (const model::Agent& a : agents) refs.push_back(&a);
  return apply(std::span<const model::Agent* const>(refs), map);
}

}  // namespace browser
