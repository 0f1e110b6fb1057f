#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "sjson/codec.hpp"

// The user's 24- or 12-hour clock and the one process-wide switch that every
// printer of a time of day reads when it formats. (The C library owns the
// global name `clock`, hence the module's longer name.)
namespace clock_format {

enum class TimeFormat { H24, H12 };

// false: 24-hour; true: 12-hour.
inline std::atomic<bool> ACTIVE{false};

inline constexpr std::string_view PREF_KEY = "wendrix.time-format";

std::string_view stored_text(TimeFormat f);

// The choice stored in the preference file; absent, unreadable or not exactly
// one of the two names: 24-hour. Sets ACTIVE to it.
TimeFormat load(const std::filesystem::path& pref_file);
// The same from the registered preference path (24-hour without one).
TimeFormat load_registered();

// Stores the choice under PREF_KEY (when a preference path is registered) and
// switches ACTIVE; every time formatted afterwards follows it.
void save(TimeFormat f);

// A local time of day as "13:05" / "1:05 PM" and "13:05:09" / "1:05:09 PM",
// by ACTIVE at the moment of the call.
std::string hours_minutes(const std::tm& t);
std::string hours_minutes_seconds(const std::tm& t);

}  // namespace clock_format

template <>
struct sjson::EnumNames<clock_format::TimeFormat> {
  static constexpr std::array<std::string_view, 2> names{"24-hour", "12-hour"};
};
