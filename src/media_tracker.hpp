#pragma once

#include <atomic>

// Agent media tracking.
namespace media_tracker {

// The media declaration switch (the UI preference
// "wendrix.debug-media-declared", off when absent).
inline std::atomic<bool> DECLARED_ROUTE{false};

// Sets the declaration switch; no declared lists are kept in this build, so
// turning it off has nothing more to drop.
inline void set_declared_enabled(bool on) { DECLARED_ROUTE.store(on); }

}  // namespace media_tracker
