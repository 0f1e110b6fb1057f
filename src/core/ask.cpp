#include "core/ask.hpp"

#include <memory>
#include <mutex>

#include "core/store.hpp"

namespace core::ask {

namespace {

store::AttachedStore& slot() {
  static store::AttachedStore s;
  return s;
}

}  // namespace

void attach_store(const store::Store& store) {
  slot().attach(store);
}

// No question can be parked before the team server exists, so there is
// nothing waiting to restore or release yet.
std::uint64_t hydrate(const store::Store&) { return 0; }

bool release_agent(const std::string&) { return false; }

void release_all() {}

}  // namespace core::ask
