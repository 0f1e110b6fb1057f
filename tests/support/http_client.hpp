#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A small blocking libcurl client for tests that talk to our loopback
// servers over real HTTP.
namespace test_support::http {

struct Reply {
  long status = 0;  // 0 when the request failed at the transport level
  std::string body;
  std::vector<std::string> headers;  // raw response header lines
  std::string header(const std::string& name) const;  // first value, "" if absent
};

class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Headers are "Name: value" lines; a JSON content type is added to bodies
  // unless the caller passes its own Content-Type line.
  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::vector<std::string>& headers = {});
  Reply get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return request("GET", path, "", headers);
  }
  Reply post(const std::string& path, const std::string& body, const std::vector<std::string>& headers = {}) {
    return request("POST", path, body, headers);
  }

  std::uint16_t port() const { return port_; }

  // Header lines sent with every request, unless the request's own headers
  // name the same header.
  void set_default_headers(std::vector<std::string> headers) { defaults_ = std::move(headers); }
  // The whole call's limit (20 s unless set), for routes that may take longer.
  void set_timeout_ms(long ms) { timeout_ms_ = ms; }

 private:
  std::uint16_t port_;
  std::vector<std::string> defaults_;
  long timeout_ms_ = 20000;
  void* curl_;
};

// A plain TCP connection to a loopback server, for what a client library
// hides: sending raw request bytes (several requests at once) and leaving
// while an answer is still pending.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);  // connected() tells whether it worked
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Whether the server has closed its side (or the connection is gone).
  bool peer_closed() const;
  bool send(const std::string& bytes);
  // Reads until what arrived holds 'part', the server closes, or the time
  // runs out; returns everything read so far.
  std::string read_until(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Closes the connection, as a client that gives up does.
  void close();

 private:
  int fd_ = -1;
  std::string got_;
};

}  // namespace test_support::http
