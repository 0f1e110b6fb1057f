#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The resource monitor: per agent, the processes of its pane sampled on a
// worker thread ("resource-monitor").
namespace resource_monitor {

struct RunningProcess {
  std::string name;
  std::optional<float> cpu_percent;
  std::uint64_t memory_bytes = 0;
  std::uint32_t pid = 0;
  std::optional<std::string> command;
  std::uint64_t start_ticks = 0;  // with the pid, the process's identity
  bool is_agent = false;
};

struct ProcessList {
  std::vector<RunningProcess> processes;
  std::optional<float> cpu_percent;
  std::chrono::steady_clock::time_point sampled_at;
  std::uint64_t memory_bytes = 0;
  std::size_t counted = 0;
  bool truncated = false;
  bool agent_exited = false;
};

// Starts the worker once per process; `wake` asks the window for a repaint
// after a pass whose samples differ from the previous pass's.
void start(std::function<void()> wake);
bool running();

// The agent's pane process to watch (none: stop watching it).
void watch(const std::string& agent_id, std::optional<std::uint32_t> pid);
// The latest samples, by agent id.
std::map<std::string, ProcessList> snapshot();

// Puts a sample in place of the agent's latest one, for screenshot previews;
// its command lines are shown as sampled ones are (displayed_command).
void install_process_preview(const std::string& agent_id, ProcessList list);

// A command line as the monitor keeps it for display: secrets redacted, cut
// to its first 16,384 characters and then marked "\n[command truncated]".
std::string displayed_command(std::string_view command);

// "{:.1} GB", "{} MB", "{} KB" or "{} B".
std::string format_bytes(std::uint64_t bytes);

}  // namespace resource_monitor
