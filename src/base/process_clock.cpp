#include "process_clock.hpp"

#include <algorithm>

namespace process_clock {
namespace {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::atomic<std::int64_t> PROCESS_START{0};

void mark_process_start() {
  std::int64_t expected = 0;
  PROCESS_START.compare_exchange_strong(expected, steady_now_ns());
}

std::optional<std::chrono::nanoseconds> uptime() {
  std::int64_t start = PROCESS_START.load();
  if (start == 0) return std::nullopt;
  return std::chrono::nanoseconds(std::max<std::int64_t>(0, steady_now_ns() - start));
}

}  // namespace process_clock
