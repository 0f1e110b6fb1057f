// Drives the structured adapter helpers outside a window: an adapter's
// planned start, and the events that session updates become.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "structured/probe.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return structured::probe::run(args, std::cin, std::cout, std::cerr);
}
