#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// The UI thread's stall watchdog: named sections of a frame and their times.
namespace stall {

// The debug probe setting; off unless switched on.
inline std::atomic<bool> DEBUG_PROBES{false};

// While debug probes are on, ends the running section and starts one named
// by the probe id; otherwise does nothing.
void mark_probe(std::uint32_t id);

// The section open on this thread and when it opened (empty before any).
struct Section {
  std::string name;
  std::chrono::steady_clock::time_point since{};
};
Section open_section();

}  // namespace stall
