#include "support/http_recorder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/env.hpp"

#include "util/utf8.hpp"

namespace test_support {

std::string HttpRecorder::Request::header(const std::string& name) const {
  for (const auto& h : headers) {
    auto colon = h.find(':');
    if (colon != std::string::npos && util::utf8::ascii_iequals(h.substr(0, colon), name)) {
      auto v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      return v;
    }
  }
  return "";
}

HttpRecorder::HttpRecorder(int status, std::string content_type, std::string body)
    : status_(status), content_type_(std::move(content_type)), body_(std::move(body)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpRecorder::~HttpRecorder() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (thread_.joinable()) thread_.join();
  for (int fd : held_) ::close(fd);
}

void HttpRecorder::on_request(std::function<void(const Request&)> fn) {
  std::lock_guard lock(mu_);
  on_request_ = std::move(fn);
}

void HttpRecorder::queue(Answer answer) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(answer));
}

std::string HttpRecorder::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRecorder::Request> HttpRecorder::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpRecorder::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (status_ == 0) {
      held_.push_back(fd);
      continue;
    }
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos, need = 0;
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          auto pos = data.find("ontent-Length:");
          if (pos == std::string::npos) pos = data.find("ontent-length:");
          need = pos != std::string::npos && pos < head_end ? std::strtoul(data.c_str() + pos + 14, nullptr, 10) : 0;
        }
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + need) break;
    }
    if (head_end != std::string::npos) {
      Request r;
      std::string head = data.substr(0, head_end);
      std::size_t start = 0;
      bool first = true;
      while (start <= head.size()) {
        auto end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
          auto sp1 = line.find(' '), sp2 = line.rfind(' ');
          r.method = line.substr(0, sp1);
          r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
          first = false;
        } else if (!line.empty()) {
          r.headers.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 2;
      }
      r.body = data.substr(head_end + 4);
      Answer a;
      a.status = status_;
      a.body = body_;
      if (!content_type_.empty()) a.headers.push_back("Content-Type: " + content_type_);
      {
        std::lock_guard lock(mu_);
        if (on_request_) on_request_(r);
        requests_.push_back(std::move(r));
        if (!queued_.empty()) {
          a = std::move(queued_.front());
          queued_.erase(queued_.begin());
        }
      }
      if (a.silent) {
        held_.push_back(fd);
        continue;
      }
      if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n";
      for (const auto& h : a.headers) reply += h + "\r\n";
      if (!a.no_content_length)
        reply += "Content-Length: " + a.content_length.value_or(std::to_string(a.body.size())) + "\r\n";
      const bool stall = a.stall_after >= 0;
      reply += "Connection: close\r\n\r\n" +
               (stall ? a.body.substr(0, std::min<std::size_t>(a.body.size(), static_cast<std::size_t>(a.stall_after)))
                      : a.body);
      for (std::size_t off = 0; off < reply.size();) {
        ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      if (stall) {
        held_.push_back(fd);
        continue;
      }
    }
    ::close(fd);
  }
}

HttpPeerProcess::HttpPeerProcess(int status, const std::string& content_type, const std::string& body,
                                 const std::vector<HttpRecorder::Answer>& scenario) {
  static std::atomic<int> seq{0};
  const std::string stem = (sandbox() / ("http_peer-" + std::to_string(::getpid()) + "-" + std::to_string(seq++))).string();
  record_ = stem + ".jsonl";
  std::vector<std::string> args = {std::string(WENDRIX_FAKES_DIR) + "/http_peer", "--status", std::to_string(status),
                                   "--content-type", content_type, "--body", body, "--record", record_};
  if (!scenario.empty()) {
    std::string lines;
    for (const auto& a : scenario) {
      nlohmann::json line{{"status", a.status}, {"headers", a.headers}, {"silent", a.silent}, {"delay_ms", a.delay_ms}};
      if (a.body_file.empty()) line["body"] = a.body;
      else line["body_file"] = a.body_file;
      if (a.no_content_length) line["content_length"] = nullptr;
      else if (a.content_length) line["content_length"] = *a.content_length;
      if (a.stall_after >= 0) line["stall_after"] = a.stall_after;
      lines += line.dump() + "\n";
    }
    write_file(stem + ".scenario", lines);
    args.insert(args.end(), {"--scenario", stem + ".scenario"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
}

HttpPeerProcess::~HttpPeerProcess() { stop(); }

void HttpPeerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string HttpPeerProcess::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool HttpPeerProcess::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (requests().size() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<HttpRecorder::Request> HttpPeerProcess::requests() const {
  std::vector<HttpRecorder::Request> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    out.push_back({j.value("method", ""), j.value("path", ""), j.value("headers", std::vector<std::string>{}),
                   j.value("body", "")});
  }
  return out;
}

}  // namespace test_support
