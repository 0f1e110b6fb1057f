// Ingest speed of the terminal core (parser and grid), with tmux ingesting
// the same streams as the reference in the same run.
//
//   term-bench            full run: plain and escape-heavy streams, MB/s and ratio
//   term-bench --smoke    a small run of our core only
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "term/processor.hpp"
#include "term/term.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int COLS = 120, ROWS = 40;

std::string plain_stream(std::size_t bytes) {
  std::mt19937 rng(7);
  static const char* words[] = {"the",    "terminal", "grid",  "scrollback", "parser", "build",
                                "passed", "warning:", "src/", "main.cpp",   "error",  "1234",
                                "done",   "compiling", "test", "ok"};
  std::string s;
  s.reserve(bytes + 256);
  while (s.size() < bytes) {
    std::size_t len = unsigned(20 + rng() % 180);  // some lines wrap
    std::string line;
    while (line.size() < len) {
      line += words[unsigned(rng() % 16)];
      line.push_back(' ');
    }
    s += line;
    s += "\r\n";
  }
  return s;
}

std::string escape_stream(std::size_t bytes) {
  std::mt19937 rng(9);
  std::string s;
  s.reserve(bytes + 256);
  char buf[64];
  while (s.size() < bytes) {
    switch (unsigned(rng() % 8)) {
      case 0: std::snprintf(buf, sizeof buf, "\x1b[%u;%uH", unsigned(1 + rng() % ROWS), unsigned(1 + rng() % COLS)); break;
      case 1: std::snprintf(buf, sizeof buf, "\x1b[38;5;%um",unsigned( rng() % 256)); break;
      case 2: std::snprintf(buf, sizeof buf, "\x1b[48;2;%u;%u;%um",unsigned( rng() % 256), unsigned(unsigned(rng() % 256)),unsigned( rng() % 256)); break;
      case 3: std::snprintf(buf, sizeof buf, "\x1b[%u;%um", unsigned(1 + rng() % 9), unsigned(30 + rng() % 8)); break;
      case 4: std::snprintf(buf, sizeof buf, "\x1b[K"); break;
      case 5: std::snprintf(buf, sizeof buf, "\x1b[0m\r\n"); break;
      default: std::snprintf(buf, sizeof buf, "cell%u",unsigned( rng() % 100)); break;
    }
    s += buf;
    s += "ab";
  }
  return s;
}

double ours_mb_s(const std::string& stream, int reps) {
  double best = 0;
  for (int r = 0; r < reps; ++r) {
    term::Term t(term::Config{}, COLS, ROWS);
    term::Processor p;
    auto start = Clock::now();
    const std::size_t chunk = 64 * 1024;
    for (std::size_t off = 0; off < stream.size(); off += chunk) {
      std::size_t n = std::min(chunk, stream.size() - off);
      p.advance(t, std::string_view(stream).substr(off, n));
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(stream.size()) / 1e6 / secs);
  }
  return best;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// tmux reads the stream through its pane's PTY; the clock stops when the
// marker at the end of the stream shows on its screen.
double tmux_mb_s(const std::string& stream, const fs::path& dir) {
  std::string marker = "BENCH-END-" + std::to_string(getpid());
  fs::path data = dir / "stream.bin";
  {
    std::ofstream f(data, std::ios::binary);
    f << stream << "\x1b[0m\x1b[2J\x1b[H" << marker;
  }
  fs::path go = dir / "go";
  fs::path script = dir / "feed.sh";
  std::ofstream(script) << "stty raw -echo\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.01; done\ncat '"
                        << data.string() << "'\nexec sleep 600\n";
  std::string tmux = "tmux -S '" + (dir / "s").string() + "' -f /dev/null ";
  run(tmux + "new-session -d -s b -x " + std::to_string(COLS) + " -y " + std::to_string(ROWS) + " \"sh '" +
      script.string() + "'\" \\; set -g status off \\; set -g history-limit 10000");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  std::ofstream(go) << "";
  double secs = -1;
  while (std::chrono::duration<double>(Clock::now() - start).count() < 120) {
    if (run(tmux + "capture-pane -p -t b -E 0").find(marker) != std::string::npos) {
      secs = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run(tmux + "kill-server 2>/dev/null");
  fs::remove(go);
  return secs > 0 ? static_cast<double>(stream.size()) / 1e6 / secs : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  std::size_t size = smoke ? (256u << 10) : (32u << 20);
  std::string plain = plain_stream(size);
  std::string esc = escape_stream(smoke ? size : size / 2);
  double p_ours = ours_mb_s(plain, smoke ? 1 : 3);
  double e_ours = ours_mb_s(esc, smoke ? 1 : 3);
  if (smoke) {
    std::printf("plain %.1f MB/s, escape-heavy %.1f MB/s (smoke)\n", p_ours, e_ours);
    return p_ours > 0 && e_ours > 0 ? 0 : 1;
  }
  char tmpl[] = "/tmp/wxbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  double p_tmux = 0, e_tmux = 0;
  bool have_tmux = run("command -v tmux").find("tmux") != std::string::npos;
  if (have_tmux) {
    p_tmux = tmux_mb_s(plain, dir);
    e_tmux = tmux_mb_s(esc, dir);
  }
  fs::remove_all(dir);
  std::printf("stream         size      ours MB/s   tmux MB/s   ours/tmux\n");
  auto row = [&](const char* name, std::size_t bytes, double ours, double ref) {
    if (ref > 0)
      std::printf("%-13s %5.1f MB   %9.1f   %9.1f   %8.2fx\n", name, bytes / 1e6, ours, ref, ours / ref);
    else
      std::printf("%-13s %5.1f MB   %9.1f   %9s\n", name, bytes / 1e6, ours, "n/a");
  };
  row("plain", plain.size(), p_ours, p_tmux);
  row("escape-heavy", esc.size(), e_ours, e_tmux);
  return 0;
}
