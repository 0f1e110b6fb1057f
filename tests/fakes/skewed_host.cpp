// A PTY host left behind by another build: it listens on a socket, answers
// every Hello with a HelloAck of the given protocol, and notes the kind of
// every frame it receives, one per line ("Hello", "Quit", ...), in the log
// file. A Quit ends it, as it ends a real host; otherwise it runs until it
// is killed.
//   skewed_host <socket> <protocol> <log> [install-id]
// Prints "listening" once the socket is bound.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "backend/pty_host.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/transport.hpp"

using namespace backend::pty_host;

namespace {

void note(const std::string& log, const std::string& line) {
  std::ofstream(log, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 4) {
    std::fputs("usage: skewed_host <socket> <protocol> <log> [install-id]\n", stderr);
    return 64;
  }
  const std::string log = argv[3];
  const auto protocol = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const std::string install = argc > 4 ? argv[4] : "another-build";
  auto listener = transport::imp::Listener::bind(transport::Endpoint{argv[1]});
  if (!listener) {
    std::fprintf(stderr, "bind: %s\n", listener.error().message().c_str());
    return 1;
  }
  std::puts("listening");
  std::fflush(stdout);
  for (;;) {
    auto conn = listener->accept();
    if (!conn) continue;
    for (;;) {
      auto f = frame::read_frame(*conn);
      if (!f) break;
      note(log, f->kind ? std::string(kind_name(*f->kind)) : "byte " + std::to_string(f->kind_byte));
      if (f->kind == Kind::Hello) {
        (void)frame::write_json(*conn, Kind::HelloAck,
                                HelloAck{protocol, static_cast<std::uint32_t>(::getpid()), install, {}});
      } else if (f->kind == Kind::Quit) {
        return 0;
      }
    }
  }
}
