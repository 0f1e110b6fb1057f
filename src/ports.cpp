#include "ports.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sampler.hpp"

namespace ports {

namespace {

struct Monitor {
  std::mutex mu;
  std::vector<std::uint16_t> ports;
  sampler::Worker worker;  // last: stops before the rest goes
};
Monitor& monitor() {
  static Monitor m;
  return m;
}

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::vector<std::uint16_t> parse_listening(std::string_view table) {
  std::vector<std::uint16_t> out;
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    if (!(row >> slot >> local >> remote >> state)) continue;
    if (state != "0A") continue;  // LISTEN
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    try {
      const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
      if (port > 0 && port <= 0xFFFF) out.push_back(static_cast<std::uint16_t>(port));
    } catch (...) {
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void start(std::function<void()> wake) {
  monitor().worker.start("port-monitor", [wake = std::move(wake)] {
    auto found = parse_listening(slurp("/proc/net/tcp"));
    auto six = parse_listening(slurp("/proc/net/tcp6"));
    found.insert(found.end(), six.begin(), six.end());
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    bool changed = false;
    {
      std::lock_guard lock(monitor().mu);
      changed = found != monitor().ports;
      if (changed) monitor().ports = std::move(found);
    }
    if (changed && wake) wake();
    return FOCUSED.load() ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(10000);
  });
}

bool running() { return monitor().worker.running(); }

std::vector<std::uint16_t> listening() {
  std::lock_guard lock(monitor().mu);
  return monitor().ports;
}

}  // namespace ports
