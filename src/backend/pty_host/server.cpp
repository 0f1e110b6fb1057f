#include "backend/pty_host/server.hpp"

namespace backend::pty_host::server {

tl::expected<void, std::string> serve(const HostConfig&, std::chrono::seconds) {
  return tl::unexpected(std::string("the PTY host is not available in this build"));
}

}  // namespace backend::pty_host::server
