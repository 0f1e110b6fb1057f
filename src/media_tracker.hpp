#pragma once

#include <atomic>

// Agent media tracking switches.
namespace media_tracker {

inline std::atomic<bool> ENABLED{false};
inline std::atomic<bool> DECLARED_ENABLED{false};
inline void set_enabled(bool on) { ENABLED.store(on, std::memory_order_release); }
inline void set_declared_enabled(bool on) { DECLARED_ENABLED.store(on, std::memory_order_release); }

}  // namespace media_tracker
