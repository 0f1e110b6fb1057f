#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "frame/reopen_reason.hpp"

namespace window_frame {
class App;
struct CreationContext;
}  // namespace window_frame

// Start-up of the two window modes (the main window and the single-terminal
// window), the window's creator and the ordered shutdown, with the relaunch
// after a renderer panic.
namespace window_startup {

struct StartArgs {
  std::vector<std::string> args;  // the command line, program path first
  bool single_terminal = false;   // "--term" was given
  bool relaunched = false;        // the relaunch handshake found a previous process
};

// Runs the window until it closes; returns the process exit status.
int run(const StartArgs& start);

// The running core as the window start-up sees it. The core runtime fills
// it in when it starts; without one the window runs without a back end.
struct CoreLink {
  std::uint16_t port = 0;
  std::string control_token;
  bool previous_run_unclean = false;  // the run marker found an unclean exit
  // The core's orderly shutdown, in order: release pending questions, forget
  // the pairing code, delete the editor link files, remove the run marker,
  // raise the shutdown signal, clear the dirty flag, write the state file.
  std::vector<std::function<void()>> shutdown_steps;
  std::function<void()> release;  // drops the handle; runs last
};
using CoreStarter = std::function<tl::expected<CoreLink, std::string>()>;
using SingleTerminalBuilder =
    std::function<std::unique_ptr<window_frame::App>(window_frame::CreationContext&, const std::string& working_folder)>;

// Injection points filled by the subsystems that own these parts.
void set_core_starter(CoreStarter starter);
void set_single_terminal_builder(SingleTerminalBuilder builder);
void set_pty_host_flush(std::function<void()> flush);

// ---- decision steps ------------------------------------------------------

// Only a renderer panic, with WENDRIX_CRASH_RELAUNCH exactly "1", after more
// than 59 whole seconds of running, relaunches.
bool should_relaunch(bool renderer_panic, const std::optional<std::string>& crash_relaunch,
                     std::optional<std::chrono::nanoseconds> uptime);

std::optional<ReopenReason> reopen_reason(bool relaunched, bool core_started, bool previous_run_unclean);

struct WindowPlan {
  bool screenshot_mode = false;
  bool remember = false;                // position and size kept in window memory
  bool raise_first_launch_fit = false;  // ordinary window without a memory file
  std::array<float, 2> inner_size{1600, 1000};
};
WindowPlan plan_window(bool single_terminal, bool shotdump_present, bool memory_file_exists,
                       std::optional<std::array<float, 2>> shotdump_size);

// The shutdown after the window closed: the PTY host flush, then (with a
// core) its steps in order; the handle is released when `release` is set.
void shut_down(const std::function<void()>& flush_pty_host, std::optional<CoreLink>& core, bool release);

}  // namespace window_startup
