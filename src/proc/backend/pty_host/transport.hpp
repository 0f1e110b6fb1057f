#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

// How the app and its PTY host reach each other: a Unix-domain stream
// socket in a folder private to the user.
namespace backend::pty_host::transport {

// The absolute path of a host's socket file.
struct Endpoint {
  std::string path;
  // "/tmp/wendrix-{uid}/{name}.sock".
  static Endpoint for_host(std::string_view name);
  bool operator==(const Endpoint&) const = default;
};

// "/tmp/wendrix-{uid}" of the calling user.
std::string socket_dir();

// Creates the user's socket folder owner-only, or checks an existing one:
// a symlink, a non-folder or a folder of another owner is refused.
tl::expected<void, std::error_code> ensure_private_dir(const std::string& dir);

// The error of a stream that ended early.
std::error_code unexpected_eof();
bool is_unexpected_eof(const std::error_code& ec);

// Checks without changing anything that the folder is a real folder of
// this user that nobody else may enter.
tl::expected<void, std::error_code> check_private_dir(const std::string& dir);

namespace imp {

// One connected stream socket; closes on destruction.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Fills the buffer or fails (end of stream: std::errc::io_error with
  // unexpected_eof set).
  tl::expected<void, std::error_code> read_exact(char* buf, std::size_t len);
  tl::expected<void, std::error_code> write_all(std::string_view bytes);
  // A second handle on the same socket.
  tl::expected<Connection, std::error_code> duplicate() const;
  // Wakes a reader blocked on this socket (both directions shut).
  void shutdown() const;
  // Hands the descriptor over; the connection no longer owns it.
  int release();

 private:
  int fd_ = -1;
};

class Listener {
 public:
  // Binds at the endpoint inside an owner-only folder; the socket file is 0600.
  static tl::expected<Listener, std::error_code> bind(const Endpoint& endpoint);
  Listener(Listener&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  ~Listener();

  tl::expected<Connection, std::error_code> accept() const;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  Listener(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Tries every 20 ms until connected or the timeout has passed (a zero
// timeout makes one attempt); the error of the last attempt.
tl::expected<Connection, std::error_code> connect(const Endpoint& endpoint, std::chrono::milliseconds timeout);

}  // namespace imp

}  // namespace backend::pty_host::transport
