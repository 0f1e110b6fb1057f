#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Keeps the machine from idle sleep while agents work. On this desktop the
// hold is the session's idle inhibitor ("org.freedesktop.ScreenSaver"
// Inhibit), whose cookie plays the part of the power assertion's id; the
// inhibitor ends with the bus connection, so process exit releases it too.
namespace power_awake {

namespace hold {

// The inhibitor's cookie, 0 while none is held.
inline std::atomic<std::uint32_t> ASSERTION{0};

// Bit 0 asks for the hold; bit 31 (continuous) changes nothing here.
inline constexpr std::uint32_t SYSTEM_REQUIRED = 0x00000001;
inline constexpr std::uint32_t CONTINUOUS = 0x80000000;
inline constexpr std::uint32_t KEEP_AWAKE_FLAGS = CONTINUOUS | SYSTEM_REQUIRED;

inline constexpr const char* APP_NAME = "Wendrix";
inline constexpr const char* REASON = "Wendrix — an agent is working";

// How a hold is taken and given back: take answers the new non-zero cookie or
// nothing when the system refused; release gives a cookie back.
struct Inhibitor {
  std::function<std::optional<std::uint32_t>()> take;
  std::function<void(std::uint32_t)> release;
};

// The session bus's "org.freedesktop.ScreenSaver" (its own connection, kept
// open while the process runs).
Inhibitor screensaver_inhibitor();

// Replaces the inhibitor every later call uses (the default is the
// screensaver's); nothing puts the default back.
void set_inhibitor(Inhibitor inhibitor);
void reset_inhibitor();

// True when the hold is held afterwards. Without bit 0 it releases and
// answers false; a hold already taken is kept, never taken twice.
bool set_execution_state(std::uint32_t flags);

// Gives the hold back, if one is held.
void release();

}  // namespace hold

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Re-assert after frames this far apart; release after this long at zero.
inline constexpr std::chrono::seconds REASSERT_GAP{300};
inline constexpr std::chrono::seconds RELEASE_AFTER{30};

struct KeepAwake {
  bool enabled = true;   // "wendrix.keep-awake"
  bool holding = false;  // this holder wants the machine awake
  bool held = false;     // the hold was actually taken for this holder
  std::size_t working = 0;
  std::optional<std::chrono::steady_clock::time_point> last_observed;
  std::optional<std::chrono::steady_clock::time_point> idle_since;
  Clock clock;  // empty: the steady clock

  // One frame's count of working agents.
  void observe(std::size_t working_now);
};

}  // namespace power_awake
