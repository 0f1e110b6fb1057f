#include "stall.hpp"

namespace stall {

namespace {
thread_local Section g_section;
}

void mark_probe(std::uint32_t id) {
  if (!DEBUG_PROBES.load(std::memory_order_relaxed)) return;
  g_section = Section{"probe " + std::to_string(id), std::chrono::steady_clock::now()};
}

Section open_section() { return g_section; }

}  // namespace stall
