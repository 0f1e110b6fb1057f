// Test-only: starts the in-process core and prints how to reach it, so the
// REST server can be driven by a real HTTP client (tests, or curl by hand).
//
//   core_harness [--harness-smoke]
//
// With "--harness-smoke" the run keeps its files in a throwaway temporary
// root; without it the core runs as the app does (run marker and all) on the
// program root. Prints "port=", "token=", "unclean=" and "temp_root=" lines,
// then waits: a line "quit" (or the end of standard input) shuts the core
// down cleanly; "crash" ends the process at once without any shutdown.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <filesystem>

#include "core.hpp"
#include "core/launch.hpp"

int main(int, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Launch specs name the `wendrix` of this build (hook commands, the staged
  // `wx`), not this harness.
  std::error_code ec;
  auto self = std::filesystem::canonical(argv[0], ec);
  if (!ec) core::launch::set_executable_path_for_staging(self.parent_path().parent_path() / "wendrix");
  auto handle = core::spawn_core_full();
  if (!handle) {
    std::fprintf(stderr, "core_harness: %s\n", handle.error().c_str());
    return 1;
  }
  std::printf("port=%u\ntoken=%s\nunclean=%d\ntemp_root=%s\n", handle->port(), handle->control_token().c_str(),
              handle->previous_run_unclean() ? 1 : 0,
              handle->temporary_data_root() ? handle->temporary_data_root()->c_str() : "");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "crash") std::_Exit(3);
    if (line == "quit") break;
  }
  handle->shutdown();
  return 0;
}
