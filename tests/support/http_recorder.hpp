#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A small HTTP peer on 127.0.0.1 that keeps every request (method, path,
// header lines, body) and answers each with a fixed status. Status 0 accepts
// each connection and never answers. `build/fakes/http_peer` runs the same
// peer as a separate process.
namespace test_support {

class HttpRecorder {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::string> headers;  // raw "Name: value" lines
    std::string body;
    std::string header(const std::string& name) const;  // first value, case-insensitive name
  };

  // One scripted answer; queued answers are used in order, then the fixed one.
  struct Answer {
    int status = 200;
    std::vector<std::string> headers;  // "Name: value" lines
    std::string body;
    bool silent = false;  // accept and read the request, never answer
    int delay_ms = 0;     // wait this long before answering
    // The Content-Length header sent in place of the body's size.
    std::optional<std::string> content_length;
    bool no_content_length = false;  // none at all; the close ends the body
    // Send this many bytes of the body, then keep the connection open and
    // silent; negative: the whole body.
    long long stall_after = -1;
    // For `HttpPeerProcess`: the body is this file's bytes.
    std::string body_file;
  };
  explicit HttpRecorder(int status = 200, std::string content_type = "", std::string body = "{}");
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;
  // Called on the peer's thread with each request once it is kept.
  void on_request(std::function<void(const Request&)> fn);
  void queue(Answer answer);

 private:
  void serve();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  int status_;
  std::string content_type_, body_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::function<void(const Request&)> on_request_;
  std::vector<Answer> queued_;
  std::vector<int> held_;  // connections of silent answers, closed at the end
  std::thread thread_;
};

// `build/fakes/http_peer` started as a child; it records into a file of the
// sandbox and is ended by stop() or at destruction. `scenario` answers the
// first requests in order (through a scenario file), then the fixed answer.
class HttpPeerProcess {
 public:
  explicit HttpPeerProcess(int status = 200, const std::string& content_type = "", const std::string& body = "{}",
                           const std::vector<HttpRecorder::Answer>& scenario = {});
  ~HttpPeerProcess();
  HttpPeerProcess(const HttpPeerProcess&) = delete;
  HttpPeerProcess& operator=(const HttpPeerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<HttpRecorder::Request> requests() const;
  // Waits until at least `n` requests are recorded; false after `limit`.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void stop();

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
  std::string record_;
};

}  // namespace test_support
