#include "monitor/resource_monitor.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/redact.hpp"
#include "sampler.hpp"
#include "util/utf8.hpp"

namespace resource_monitor {

namespace {

struct Monitor {
  std::mutex mu;
  std::map<std::string, std::uint32_t> watched;
  std::map<std::string, ProcessList> latest;
  std::map<std::string, ProcessList> previews;  // shown in place of samples
  sampler::Worker worker;  // last: stops before the rest goes
};
Monitor& monitor() {
  static Monitor m;
  return m;
}

constexpr std::size_t kCommandChars = 16384;
constexpr std::size_t kCommandArea = 256 * 1024;

// An argument as a shell would need it quoted to read back as one word.
void append_argument(std::string& out, std::string_view raw) {
  const std::string arg = util::utf8::lossy(raw);
  bool quote = arg.empty();
  for (std::size_t i = 0; i < arg.size() && !quote;) {
    char32_t c = util::utf8::next(arg, i);
    quote = util::utf8::is_space(c) || c == '"' || c == '\'';
  }
  if (!quote) {
    out += arg;
    return;
  }
  out += '\'';
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
}

// The process's arguments joined by spaces; none when they cannot be read
// (gone, another user's, a kernel thread) or are larger than the area.
std::optional<std::string> read_command(std::uint32_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string area(kCommandArea + 1, '\0');
  std::size_t got = 0;
  while (got < area.size()) {
    ssize_t n = ::read(fd, area.data() + got, area.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0 || got > kCommandArea) return std::nullopt;
  area.resize(got);
  if (area.back() == '\0') area.pop_back();
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto end = area.find('\0', pos);
    if (pos > 0) out += ' ';
    append_argument(out, std::string_view(area).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// One process from /proc: its name, resident memory and raw command line;
// none when gone.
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
  p.command = read_command(pid);
  return p;
}

}  // namespace

void start(std::function<void()> wake) {
  // Redacting is the costly part: each pid's shown command is kept while its
  // raw command line stays the same.
  using Commands = std::map<std::uint32_t, std::pair<std::string, std::string>>;
  monitor().worker.start("resource-monitor", [wake = std::move(wake), commands = Commands()]() mutable {
    std::map<std::string, std::uint32_t> watched;
    {
      std::lock_guard lock(monitor().mu);
      watched = monitor().watched;
    }
    std::map<std::string, ProcessList> latest;
    Commands seen;
    for (const auto& [agent, pid] : watched) {
      ProcessList list;
      list.sampled_at = std::chrono::steady_clock::now();
      if (auto p = read_process(pid)) {
        if (p->command) {
          auto it = commands.find(pid);
          if (it == commands.end() || it->second.first != *p->command) {
            it = commands.insert_or_assign(pid, std::pair(*p->command, displayed_command(*p->command))).first;
          }
          seen.insert(*it);
          p->command = it->second.second;
        }
        p->is_agent = true;
        list.memory_bytes = p->memory_bytes;
        list.processes.push_back(std::move(*p));
        list.counted = 1;
      } else {
        list.agent_exited = true;
      }
      latest.emplace(agent, std::move(list));
    }
    commands = std::move(seen);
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
  auto out = monitor().latest;
  for (const auto& [agent, list] : monitor().previews) out[agent] = list;
  return out;
}

void install_process_preview(const std::string& agent_id, ProcessList list) {
  for (auto& p : list.processes) {
    if (p.command) p.command = displayed_command(*p.command);
  }
  std::lock_guard lock(monitor().mu);
  monitor().latest[agent_id] = list;
  monitor().previews[agent_id] = std::move(list);
}

std::string displayed_command(std::string_view command) {
  std::string text = core::redact::scrub(util::utf8::lossy(command));
  std::size_t chars = 0, at = 0;
  while (at < text.size() && chars < kCommandChars) {
    util::utf8::next(text, at);
    ++chars;
  }
  if (at < text.size()) {
    text.resize(at);
    text += "\n[command truncated]";
  }
  return text;
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes >= kGiB) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{} MB", bytes / kMiB);
  if (bytes >= kKiB) return fmt::format("{} KB", bytes / kKiB);
  return fmt::format("{} B", bytes);
}

}  // namespace resource_monitor
