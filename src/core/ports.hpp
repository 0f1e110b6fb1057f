#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The port monitor: the TCP ports listening on this machine, sampled on a
// worker thread ("port-monitor") more often while the window has focus, and
// which agent a listening port belongs to: the root process of each agent
// pane, and the local web addresses the agent announced in its output.
namespace ports {

// The main window's focus, stored by the frame every frame.
inline std::atomic<bool> FOCUSED{false};

// Starts the worker once per process; `wake` asks the window for a repaint
// and runs only when the list changed.
void start(std::function<void()> wake);
bool running();

// The latest sample, sorted, without duplicates.
std::vector<std::uint16_t> listening();

// The listening ports of one "/proc/net/tcp"-style table.
std::vector<std::uint16_t> parse_listening(std::string_view table);

// Records the pane's root process (kept until the pane is forgotten).
void note_pane_root(const std::string& agent_id, std::uint32_t pid);
// Forgets a closed pane's root process and the addresses it announced.
void forget_pane(const std::string& agent_id, std::optional<std::uint32_t> pid);
// Scrapes one chunk of output for web addresses on a local or loopback host
// with a port; never fails.
void note_pane_output(const std::string& agent_id, std::string_view bytes);

// What is recorded for an agent.
std::optional<std::uint32_t> pane_root(const std::string& agent_id);
std::set<std::uint16_t> announced_ports(const std::string& agent_id);

}  // namespace ports
