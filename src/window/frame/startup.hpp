#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pty_host/server.hpp"
#include "process_clock.hpp"

// The process entry: picks the mode from the command line and runs it.
namespace startup {

int run(int argc, char** argv);

using process_clock::mark_process_start;
using process_clock::PROCESS_START;
using process_clock::uptime;

// The argument right after the first argument equal to 'name'; nothing when
// the name is absent or is the last argument.
std::optional<std::string> arg_value(const std::vector<std::string>& args, std::string_view name);

// A chunk as text: a lone carriage return shows as "\r", anything else is
// decoded as UTF-8 with replacement characters.
std::string render(std::string_view chunk);

// "--pty-host-grace": unsigned decimal with an optional '+'; else 600.
std::uint64_t parse_grace_seconds(const std::optional<std::string>& value);

// The host configuration and grace period of the PTY host mode. The token
// comes from "--pty-host-token" or else from WENDRIX_PTY_HOST_TOKEN, which is
// removed from the environment once read.
struct PtyHostSettings {
  backend::pty_host::server::HostConfig config;
  std::uint64_t grace_seconds = 600;
};
PtyHostSettings pty_host_settings(const std::vector<std::string>& args, const std::string& endpoint);

// Runs the PTY host mode for the endpoint; returns the exit status.
int run_pty_host(const std::vector<std::string>& args, const std::string& endpoint);

}  // namespace startup
