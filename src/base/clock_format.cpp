#include "clock_format.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "storage.hpp"

namespace clock_format {

std::string_view stored_text(TimeFormat f) { return sjson::EnumNames<TimeFormat>::names[static_cast<std::size_t>(f)]; }

TimeFormat load(const std::filesystem::path& pref_file) {
  TimeFormat f = TimeFormat::H24;
  if (auto v = storage::load_ui_pref(pref_file, PREF_KEY)) {
    if (auto r = sjson::from_value<TimeFormat>(*v)) f = *r;
  }
  ACTIVE.store(f == TimeFormat::H12);
  return f;
}

TimeFormat load_registered() {
  if (auto p = storage::pref_path()) return load(*p);
  ACTIVE.store(false);
  return TimeFormat::H24;
}

void save(TimeFormat f) {
  if (auto p = storage::pref_path()) storage::save_ui_pref(*p, PREF_KEY, std::string(stored_text(f)));
  ACTIVE.store(f == TimeFormat::H12);
}

namespace {

// Built by hand rather than with strftime: "%p" follows the locale and may
// be empty, while the clock always shows AM or PM.
std::string format(const std::tm& t, bool seconds) {
  if (!ACTIVE.load()) {
    return seconds ? fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec)
                   : fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
  }
  int h = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  const char* meridiem = t.tm_hour < 12 ? "AM" : "PM";
  return seconds ? fmt::format("{}:{:02}:{:02} {}", h, t.tm_min, t.tm_sec, meridiem)
                 : fmt::format("{}:{:02} {}", h, t.tm_min, meridiem);
}

}  // namespace

std::string hours_minutes(const std::tm& t) { return format(t, false); }
std::string hours_minutes_seconds(const std::tm& t) { return format(t, true); }

}  // namespace clock_format
