#pragma once

#include <chrono>
#include <string>
#include <vector>

// "--inject-order-smoke": five senders inject into one test inject worker at
// the same moment; the bytes must come out whole, in queue order, each line
// followed by its own Enter after the pause.
namespace inject_order_smoke {

struct Chunk {
  std::chrono::steady_clock::time_point at;
  std::string bytes;
};

struct Verdict {
  int status = 1;
  std::string out;  // success line (standard output)
  std::string err;  // failure lines (standard error)
};

// The checks after the wait: order, line+Enter pairs, the raw payload, gaps.
Verdict judge(const std::vector<std::string>& expected, const std::vector<Chunk>& received);

// The mode itself; prints its verdict and returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace inject_order_smoke
