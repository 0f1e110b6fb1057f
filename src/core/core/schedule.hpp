#pragma once

namespace core::store {
class Store;
}

// Prompt schedules: the runner thread and the store slot the Schedules
// panel and the runner share.
namespace core::schedule {

// Remembers the store for the runner and the panel (first call wins).
void attach_store(const store::Store& store);

// Body of the schedule runner thread: ticks every 30 seconds. Never returns.
[[noreturn]] void run_forever(store::Store store);

}  // namespace core::schedule
