#include "frame/app_clock.hpp"

namespace app_clock {

TimeFormat time_format_from(std::string_view text) { return text == "12-hour" ? TimeFormat::H12 : TimeFormat::H24; }

std::string_view stored_name(TimeFormat f) { return f == TimeFormat::H12 ? "12-hour" : "24-hour"; }

}  // namespace app_clock
