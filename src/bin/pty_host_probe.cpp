// Speaks the PTY host's frame protocol from commands on standard input.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "backend/pty_host/probe.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return backend::pty_host::probe::run(args, std::cin, std::cout);
}
