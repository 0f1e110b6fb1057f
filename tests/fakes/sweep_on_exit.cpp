// Starts a terminal child that ignores SIGTERM and has helpers of its own,
// prints "pids ..." as the child reported them, and returns from main with
// the terminal still running: only the exit sweep can end the group.
#include <chrono>
#include <cstdio>
#include <string>

#include "backend/job.hpp"
#include "backend/process.hpp"

namespace {

// Reachable from here, the handle is not a leak; it is simply never released.
backend::process::LocalPty* kept = nullptr;

struct Noisy {
  std::string text = "destroyed before the sweep";
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!backend::job::install_kill_on_close_job()) return 3;
  backend::process::PtySpawn req;
  req.argv = {argv[1], "stubborn", "2"};
  auto pty = backend::process::spawn(req, [] {});
  if (!pty) {
    std::fprintf(stderr, "%s\n", pty.error().c_str());
    return 4;
  }
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (auto piece = pty->output().recv_for(std::chrono::milliseconds(100))) seen += *piece;
  }
  auto start = seen.find("pids");
  if (start == std::string::npos) return 5;
  std::printf("%s\n", seen.substr(start, seen.find('\r', start) - start).c_str());
  std::fflush(stdout);
  // A static built after the sweep was registered is destroyed before it
  // runs; the handle itself is never released.
  static Noisy noisy;
  kept = new backend::process::LocalPty(std::move(*pty));
  return 0;
}
