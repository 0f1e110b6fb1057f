// The `wx` shim that agents call from their PATH.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "shim/wx.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // A terminal on standard input holds no payload; never wait on it.
  std::istream* in = ::isatty(STDIN_FILENO) == 1 ? nullptr : &std::cin;
  try {
    return shim::wx::run(args, shim::wx::Environment::from_process(), in, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "wx: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "wx: failed\n";
  }
  return shim::wx::EXIT_FAILED;
}
