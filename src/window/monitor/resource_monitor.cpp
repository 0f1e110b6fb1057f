#include "monitor/resource_monitor.hpp"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "sampler.hpp"

namespace resource_monitor {

namespace {

struct Monitor {
  std::mutex mu;
  std::map<std::string, std::uint32_t> watched;
  std::map<std::string, ProcessList> latest;
  sampler::Worker worker;  // last: stops before the rest goes
};
Monitor& monitor() {
  static Monitor m;
  return m;
}

// One process from /proc: its name and resident memory; none when gone.
std::optional<RunningProcess> read_process(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  RunningProcess p;
  p.pid = pid;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Name:", 0) == 0) {
      std::istringstream(line.substr(5)) >> p.name;
    } else if (line.rfind("VmRSS:", 0) == 0) {
      std::uint64_t kb = 0;
      std::istringstream(line.substr(6)) >> kb;
      p.memory_bytes = kb * 1024;
    }
  }
  return p;
}

}  // namespace

void start(std::function<void()> wake) {
  monitor().worker.start("resource-monitor", [wake = std::move(wake)] {
    std::map<std::string, std::uint32_t> watched;
    {
      std::lock_guard lock(monitor().mu);
      watched = monitor().watched;
    }
    std::map<std::string, ProcessList> latest;
    for (const auto& [agent, pid] : watched) {
      ProcessList list;
      list.sampled_at = std::chrono::steady_clock::now();
      if (auto p = read_process(pid)) {
        p->is_agent = true;
        list.memory_bytes = p->memory_bytes;
        list.processes.push_back(std::move(*p));
        list.counted = 1;
      } else {
        list.agent_exited = true;
      }
      latest.emplace(agent, std::move(list));
    }
    // Only a sample that differs from the last one shown wakes the window:
    // a quiet agent costs no frames.
    bool changed = false;
    {
      std::lock_guard lock(monitor().mu);
      auto& before = monitor().latest;
      changed = before.size() != latest.size();
      for (auto a = before.begin(), b = latest.begin(); !changed && b != latest.end(); ++a, ++b) {
        changed = a->first != b->first || a->second.memory_bytes != b->second.memory_bytes ||
                  a->second.agent_exited != b->second.agent_exited || a->second.counted != b->second.counted;
      }
      before = std::move(latest);
    }
    if (changed && wake) wake();
    return std::chrono::milliseconds(2000);
  });
}

bool running() { return monitor().worker.running(); }

void watch(const std::string& agent_id, std::optional<std::uint32_t> pid) {
  std::lock_guard lock(monitor().mu);
  if (pid) monitor().watched[agent_id] = *pid;
  else monitor().watched.erase(agent_id);
}

std::map<std::string, ProcessList> snapshot() {
  std::lock_guard lock(monitor().mu);
  return monitor().latest;
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes >= kGiB) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{} MB", bytes / kMiB);
  if (bytes >= kKiB) return fmt::format("{} KB", bytes / kKiB);
  return fmt::format("{} B", bytes);
}

}  // namespace resource_monitor
