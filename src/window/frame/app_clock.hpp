#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// The clock format of every time shown in the window (the C library owns
// the name "clock").
namespace app_clock {

enum class TimeFormat : std::uint8_t { H24 = 0, H12 = 1 };

// "12-hour" gives H12; any other text "24-hour".
TimeFormat time_format_from(std::string_view text);
std::string_view stored_name(TimeFormat f);

// The process-wide format (stored relaxed; a display setting).
inline std::atomic<TimeFormat> FORMAT{TimeFormat::H24};
inline void set_format(TimeFormat f) { FORMAT.store(f, std::memory_order_relaxed); }

}  // namespace app_clock
