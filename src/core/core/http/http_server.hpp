#pragma once

#include <chrono>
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
// a graceful stop. HEAD is answered like GET without a body. Idle and slow
// connections are closed after a time limit; past the connection cap the
// oldest connection still waiting for a header makes room, and a descriptor
// held in reserve lets the server shed a connection when the process has
// none left.
namespace core::http_server {

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// Time limits of a connection: its first request's whole header, a kept
// connection's wait for its next header, and a request's whole body. A
// connection past one is closed.
inline constexpr std::chrono::milliseconds kHeaderTime{5000};
inline constexpr std::chrono::milliseconds kKeptIdleTime{30000};
inline constexpr std::chrono::milliseconds kBodyTime{15000};

// The most connections open at once for a descriptor limit: half of it,
// within bounds, so the rest of the process keeps its descriptors.
std::size_t connection_cap(std::uint64_t descriptor_limit);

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
