#include "core/schedule.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/store.hpp"

namespace core::schedule {

namespace {

std::mutex& slot_mu() {
  static std::mutex mu;
  return mu;
}

std::unique_ptr<store::Store>& slot() {
  static std::unique_ptr<store::Store> s;
  return s;
}

// One pass over the stored schedules. Firing prompts needs the prompt
// delivery queue; until that exists no schedule is due-checked.
void tick(const store::Store&) {}

}  // namespace

void attach_store(const store::Store& store) {
  std::lock_guard lock(slot_mu());
  if (!slot()) slot() = std::make_unique<store::Store>(store);
}

void run_forever(store::Store store) {
  while (true) {
    tick(store);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}

}  // namespace core::schedule
