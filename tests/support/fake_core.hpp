#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A scripted stand-in for the core on 127.0.0.1: answers every request
// through one handler and logs what it received. One request per
// connection, answered in turn; replies may carry any status and body.
namespace test_support {

class FakeCore {
 public:
  struct Request {
    std::string method;
    std::string target;  // raw, as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case
    std::string body;
    const std::string* header(const std::string& name) const;
  };
  struct Reply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit FakeCore(Handler handler);
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const;
  // The logged requests with this method and target.
  std::size_t count(const std::string& method, const std::string& target) const;

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<Request> log_;
  std::thread thread_;
};

}  // namespace test_support
