#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/env.hpp"

namespace test_support {

// The session keys of an agent whose Claude Code launch with this
// generation waits for its pane-ready report.
inline nlohmann::ordered_json pending_launch(const std::string& generation, const std::string& cwd) {
  return {{"_session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"_session_workspace_id", "w1"},
          {"_session_engine", "claude-code"},
          {"_session_engine_version", ""},
          {"_session_engine_source", "builtin"},
          {"_session_cwd", cwd},
          {"_session_resume_strategy", "provider-session-id"},
          {"_session_nonce", generation},
          {"_session_ready", false},
          {"_session_issued_at_ms", 1},
          {"_session_launch_generation", generation}};
}

// The core harness as a child process with pipes on its standard streams.
class Harness {
 public:
  // A descriptor limit above 0 is set on the child before it starts.
  explicit Harness(std::vector<std::string> args = {}, long descriptor_limit = 0) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string exe = test_support::fake_exe("core_harness").string();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (descriptor_limit > 0) {
        rlimit lim{static_cast<rlim_t>(descriptor_limit), static_cast<rlim_t>(descriptor_limit)};
        ::setrlimit(RLIMIT_NOFILE, &lim);
      }
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // Read the report lines up to the last one, "temp_root="; anything the
    // core logs before them is kept for next_line.
    std::string buf;
    char c;
    while (::read(stdout_, &c, 1) == 1) {
      if (c != '\n') {
        buf += c;
        continue;
      }
      const auto eq = buf.find('=');
      const std::string key = eq == std::string::npos ? "" : buf.substr(0, eq);
      if (key == "port" || key == "token" || key == "unclean" || key == "temp_root") {
        info_[key] = buf.substr(eq + 1);
      } else {
        pending_ += buf + "\n";
      }
      buf.clear();
      if (key == "temp_root") break;
    }
  }
  ~Harness() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    ::close(stdin_);
    ::close(stdout_);
  }
  const std::string& operator[](const std::string& k) { return info_[k]; }
  std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(info_["port"])); }
  void send(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Sends a substitute pane command and waits for its acknowledgement.
  void command(const std::string& line) {
    send(line);
    std::optional<std::string> got;
    do got = next_line(std::chrono::seconds(20));
    while (got && *got != "ok " + line);
    EXPECT_TRUE(got) << line;
  }
  // The next line the harness prints, or nothing within the timeout.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Sends a command line and waits for the process to end; its exit status.
  int send_and_wait(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    return finish();
  }

 private:
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::map<std::string, std::string> info_;
  std::string pending_;
};

}  // namespace test_support
