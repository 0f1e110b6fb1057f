#pragma once

#include <string>
#include <vector>

// Start-up of the two window modes (the main window and the single-terminal
// window), the window's creator and the ordered shutdown.
namespace window_startup {

struct StartArgs {
  std::vector<std::string> args;  // the command line, program path first
  bool single_terminal = false;   // "--term" was given
  bool relaunched = false;        // the relaunch handshake found a previous process
};

// Runs the window until it closes; returns the process exit status.
int run(const StartArgs& start);

}  // namespace window_startup
