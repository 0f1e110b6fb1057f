#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "core/http/router.hpp"

namespace boost::asio {
class io_context;
}

namespace core::blocking_pool {
class BlockingPool;
}

// HTTP/1.1 transport of our loopback servers: accepts on a bound loopback
// listener, reads requests (body limit 2 MiB, 413 past it), routes them and
// runs handlers on the I/O worker or the blocking pool, with keep-alive and
// a graceful stop. HEAD is answered like GET without a body.
namespace core::http_server {

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

class Server {
 public:
  // Binds a listener on 127.0.0.1 at 'port' (0 = ephemeral).
  static tl::expected<std::unique_ptr<Server>, std::string> bind(boost::asio::io_context& io,
                                                                 std::uint16_t port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port.
  std::uint16_t port() const;

  // Starts accepting. The pool runs handlers whose route says so; it must
  // outlive the server's connections.
  void serve(std::shared_ptr<const router::Router> router, blocking_pool::BlockingPool* pool);

  // Graceful stop: no new connections; idle connections close; requests in
  // progress finish and are answered. Blocks until every connection is
  // gone. Must not be called on an I/O thread of the server's io_context.
  void shutdown_and_wait();

  // Number of open connections (for tests and diagnostics).
  std::size_t open_connections() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace core::http_server
