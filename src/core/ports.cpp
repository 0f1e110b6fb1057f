#include "ports.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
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

namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, std::uint32_t> roots;
  std::map<std::string, std::set<std::uint16_t>> announced;
};

Table& table() {
  static auto* t = new Table();
  return *t;
}

}  // namespace

void note_pane_root(const std::string& agent_id, std::uint32_t pid) {
  std::lock_guard lock(table().mu);
  table().roots[agent_id] = pid;
}

void forget_pane(const std::string& agent_id, std::optional<std::uint32_t> pid) {
  std::lock_guard lock(table().mu);
  auto it = table().roots.find(agent_id);
  // A newer pane of the same agent keeps its own root.
  if (it != table().roots.end() && (!pid || it->second == *pid)) table().roots.erase(it);
  table().announced.erase(agent_id);
}

void note_pane_output(const std::string& agent_id, std::string_view bytes) {
  static constexpr std::array<std::string_view, 4> hosts{"localhost:", "127.0.0.1:", "0.0.0.0:", "[::1]:"};
  std::set<std::uint16_t> found;
  for (auto host : hosts) {
    for (std::size_t at = bytes.find(host); at != std::string_view::npos; at = bytes.find(host, at + 1)) {
      // Only as a URL's host: "//" right before it.
      if (at < 2 || bytes.substr(at - 2, 2) != "//") continue;
      std::size_t i = at + host.size();
      std::uint32_t port = 0;
      std::size_t digits = 0;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 6) {
        port = port * 10 + static_cast<std::uint32_t>(bytes[i] - '0');
        ++i;
        ++digits;
      }
      if (digits > 0 && digits <= 5 && port > 0 && port <= 65535) found.insert(static_cast<std::uint16_t>(port));
    }
  }
  if (found.empty()) return;
  std::lock_guard lock(table().mu);
  table().announced[agent_id].insert(found.begin(), found.end());
}

std::optional<std::uint32_t> pane_root(const std::string& agent_id) {
  std::lock_guard lock(table().mu);
  auto it = table().roots.find(agent_id);
  if (it == table().roots.end()) return std::nullopt;
  return it->second;
}

std::set<std::uint16_t> announced_ports(const std::string& agent_id) {
  std::lock_guard lock(table().mu);
  auto it = table().announced.find(agent_id);
  return it == table().announced.end() ? std::set<std::uint16_t>{} : it->second;
}

}  // namespace ports
