#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

// The instant this process started, for uptimes in reports and start-up.
namespace process_clock {

// The process start instant (steady clock, in nanoseconds; 0 until set).
// The first value set wins; readable from a signal handler.
extern std::atomic<std::int64_t> PROCESS_START;
void mark_process_start();
// Time since PROCESS_START; nothing before it is set.
std::optional<std::chrono::nanoseconds> uptime();

}  // namespace process_clock
