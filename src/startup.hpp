#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process entry: picks the mode from the command line and runs it.
namespace startup {

int run(int argc, char** argv);

// The process start instant (steady clock, in nanoseconds; 0 until set).
// The first value set wins; readable from a signal handler.
extern std::atomic<std::int64_t> PROCESS_START;
void mark_process_start();
// Time since PROCESS_START; nothing before it is set.
std::optional<std::chrono::nanoseconds> uptime();

// The argument right after the first argument equal to 'name'; nothing when
// the name is absent or is the last argument.
std::optional<std::string> arg_value(const std::vector<std::string>& args, std::string_view name);

// A chunk as text: a lone carriage return shows as "\r", anything else is
// decoded as UTF-8 with replacement characters.
std::string render(std::string_view chunk);

// "--pty-host-grace": unsigned decimal with an optional '+'; else 600.
std::uint64_t parse_grace_seconds(const std::optional<std::string>& value);

// Runs the PTY host mode for the endpoint; returns the exit status.
int run_pty_host(const std::vector<std::string>& args, const std::string& endpoint);

}  // namespace startup
