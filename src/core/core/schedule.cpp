#include "core/schedule.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/state/store.hpp"

namespace core::schedule {

namespace {

store::AttachedStore& slot() {
  static store::AttachedStore s;
  return s;
}

// One pass over the stored schedules. Firing prompts needs the prompt
// delivery queue; until that exists no schedule is due-checked.
void tick(const store::Store&) {}

}  // namespace

void attach_store(const store::Store& store) {
  slot().attach(store);
}

void run_forever(store::Store store) {
  while (true) {
    tick(store);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}

}  // namespace core::schedule
