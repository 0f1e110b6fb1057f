#include "core/ask.hpp"

#include <memory>
#include <mutex>

#include "core/store.hpp"

namespace core::ask {

namespace {

std::mutex& slot_mu() {
  static std::mutex mu;
  return mu;
}

std::unique_ptr<store::Store>& slot() {
  static std::unique_ptr<store::Store> s;
  return s;
}

}  // namespace

void attach_store(const store::Store& store) {
  std::lock_guard lock(slot_mu());
  if (!slot()) slot() = std::make_unique<store::Store>(store);
}

// No question can be parked before the team server exists, so there is
// nothing waiting to restore or release yet.
std::uint64_t hydrate(const store::Store&) { return 0; }

bool release_agent(const std::string&) { return false; }

void release_all() {}

}  // namespace core::ask
