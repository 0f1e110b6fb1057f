#include "ports.hpp"

#include <array>
#include <map>
#include <mutex>

namespace ports {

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
