#include "backend/pty_host/transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/utf8.hpp"

namespace backend::pty_host::transport {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

class EofCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "stream"; }
  std::string message(int) const override { return "failed to fill whole buffer"; }
};

const EofCategory& eof_category() {
  static const EofCategory cat;
  return cat;
}

tl::expected<sockaddr_un, std::error_code> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return tl::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

std::error_code unexpected_eof() { return std::error_code(1, eof_category()); }
bool is_unexpected_eof(const std::error_code& ec) { return ec.category() == eof_category(); }

std::string socket_dir() { return "/tmp/wendrix-" + std::to_string(::getuid()); }

Endpoint Endpoint::for_host(std::string_view name) {
  return Endpoint{util::utf8::lossy(socket_dir() + "/" + std::string(name) + ".sock")};
}

tl::expected<void, std::error_code> ensure_private_dir(const std::string& dir) {
  // Created 0700 from the start, so there is no window in which another
  // user could place something inside.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(last_error());
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (st.st_uid != ::getuid()) return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> check_private_dir(const std::string& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  return {};
}

namespace imp {

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

int Connection::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

tl::expected<void, std::error_code> Connection::read_exact(char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd_, buf + got, len - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return tl::unexpected(unexpected_eof());
    } else if (errno != EINTR) {
      return tl::unexpected(last_error());
    }
  }
  return {};
}

tl::expected<void, std::error_code> Connection::write_all(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return tl::unexpected(std::make_error_code(std::errc::io_error));
    } else if (errno != EINTR) {
      return tl::unexpected(last_error());
    }
  }
  return {};
}

tl::expected<Connection, std::error_code> Connection::duplicate() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(last_error());
  return Connection(fd);
}

void Connection::shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

tl::expected<Listener, std::error_code> Listener::bind(const Endpoint& endpoint) {
  std::string path = endpoint.path;
  if (auto dir = ensure_private_dir(socket_dir()); !dir) return tl::unexpected(dir.error());
  // A socket left by a host that died without cleaning up.
  ::unlink(path.c_str());
  auto addr = address_of(path);
  if (!addr) return tl::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(last_error());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    auto ec = last_error();
    ::close(fd);
    return tl::unexpected(ec);
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    auto ec = last_error();
    ::close(fd);
    ::unlink(path.c_str());
    return tl::unexpected(ec);
  }
  return Listener(std::move(path), fd);
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
}

tl::expected<Connection, std::error_code> Listener::accept() const {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Connection(fd);
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

tl::expected<Connection, std::error_code> connect(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto addr = address_of(endpoint.path);
  if (!addr) return tl::unexpected(addr.error());
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(last_error());
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return Connection(fd);
    auto ec = last_error();
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return tl::unexpected(ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace imp

}  // namespace backend::pty_host::transport
