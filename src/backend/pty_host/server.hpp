#pragma once

#include <chrono>
#include <string>

#include <tl/expected.hpp>

// The PTY host server: owns agent terminals so that they outlive the window.
namespace backend::pty_host::server {

struct HostConfig {
  std::string endpoint;    // socket address the host listens on
  std::string token;       // handshake token clients must present
  std::string install_id;  // app installation that started the host
};

// Serves until the host is told to quit or its grace period runs out.
tl::expected<void, std::string> serve(const HostConfig& config, std::chrono::seconds grace);

}  // namespace backend::pty_host::server
