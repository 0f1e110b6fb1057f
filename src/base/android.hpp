#pragma once

#include <atomic>

// Android devices and emulators.
namespace android {

// Set by the Android SDK detection when it finds an SDK; nothing detects in
// this build.
inline std::atomic<bool> SDK_FOUND{false};

// True when the cached SDK detection found an SDK; never probes.
inline bool is_available() { return SDK_FOUND.load(std::memory_order_acquire); }

}  // namespace android
