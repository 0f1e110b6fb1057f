#pragma once

#include <atomic>

// Agent media tracking.
namespace media_tracker {

// The tracking switch ("wendrix.agent-media-tracking").
inline std::atomic<bool> ENABLED{false};
// The media declaration switch (the UI preference
// "wendrix.debug-media-declared", off when absent).
inline std::atomic<bool> DECLARED_ROUTE{false};

inline void set_enabled(bool on) { ENABLED.store(on, std::memory_order_release); }
// No declared lists are kept in this build, so turning the switch off has
// nothing more to drop.
inline void set_declared_enabled(bool on) { DECLARED_ROUTE.store(on, std::memory_order_release); }

}  // namespace media_tracker
