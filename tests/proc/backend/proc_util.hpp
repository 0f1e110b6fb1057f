#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_flow.hpp"

// Helpers shared by the process tests.
namespace proc_util {

using namespace std::chrono_literals;

// True once the pid is gone or has ended (an unreaped orphan counts: the
// test's sandbox may not reap reparented processes).
inline bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return true;
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  return stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads output until `needle` shows up.
inline std::string read_until(pty_flow::PtyOutput& out, const std::string& needle,
                              std::chrono::milliseconds limit = 5000ms) {
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (auto piece = out.recv_for(50ms)) seen += *piece;
  }
  return seen;
}

// The whitespace-separated numbers after `word` on its line.
inline std::vector<long> numbers_after(const std::string& text, const std::string& word) {
  std::vector<long> out;
  auto at = text.find(word);
  if (at == std::string::npos) return out;
  std::istringstream line(text.substr(at + word.size(), text.find('\n', at) - at - word.size()));
  long n;
  while (line >> n) out.push_back(n);
  return out;
}

}  // namespace proc_util
