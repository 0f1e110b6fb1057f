#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// The port monitor: the TCP ports listening on this machine, sampled on a
// worker thread ("port-monitor") more often while the window has focus.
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

}  // namespace ports
