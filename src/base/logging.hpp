#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

// The process-wide logging set-up: one filter from WENDRIX_LOG, one sink
// (the trace writer), loggers named by target.
namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Directives "level" or "target" or "target=level", comma-separated, as in
// "info,core::store=debug". A bare target enables every level for it.
struct Filter {
  Level fallback = Level::Error;  // for targets no directive names
  std::vector<std::pair<std::string, Level>> targets;

  // The level of the longest directive whose target prefixes the name.
  Level level_for(std::string_view target) const;
};

// Nothing when any directive does not parse.
std::optional<Filter> parse_filter(std::string_view directives);

// The filter of WENDRIX_LOG, or "info" when it is unset or does not parse.
Filter filter_from_env();

// Installs the sink and the filter and makes "wendrix" the default logger.
// Runs once; later calls do nothing.
void init();

// The logger of a target (created on first use with the filter's level).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Outside input quoted in a log line or an error text: at most `max` bytes
// (cut on a character boundary), with the full length noted when cut.
inline constexpr std::size_t kQuoteLimit = 512;
std::string quote(std::string_view text, std::size_t max = kQuoteLimit);

// The longest message the installed sink writes; a longer one is cut and
// its full length noted.
inline constexpr std::size_t kMessageLimit = 1024;

}  // namespace logging
