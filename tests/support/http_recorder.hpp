#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP peer on 127.0.0.1 that keeps every request (method, path,
// header lines, body) and answers each with a fixed status.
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
  };
  explicit HttpRecorder(int status = 200, std::string content_type = "", std::string body = "{}");
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;
  void queue(Answer answer);

 private:
  void serve();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  int status_;
  std::string content_type_, body_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<Answer> queued_;
  std::vector<int> held_;  // connections of silent answers, closed at the end
  std::thread thread_;
};

}  // namespace test_support
