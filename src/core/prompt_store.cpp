#include "prompt_store.hpp"

#include <mutex>

#include "util/utf8.hpp"

namespace prompt_store {

namespace {

struct Queue {
  std::mutex mu;
  std::vector<Harvested> items;
};

Queue& queue() {
  static auto* q = new Queue();
  return *q;
}

}  // namespace

void queue_harvest(const std::string& agent_id, const std::string& line) {
  std::string trimmed(util::utf8::trim(util::utf8::lossy(line)));
  if (trimmed.empty()) return;
  std::lock_guard lock(queue().mu);
  queue().items.push_back({agent_id, std::move(trimmed)});
}

std::vector<Harvested> take_harvest() {
  std::lock_guard lock(queue().mu);
  return std::exchange(queue().items, {});
}

}  // namespace prompt_store
