// Terminal ingest on one piece of work: a child `cat`s a stream into a real
// PTY, and the time runs from the moment it starts until the output is done.
// For every stream and screen size it reports
//   ceiling    a plain reader of the PTY (64 KiB reads, no parsing)
//   ours pty   a TermPane pumping the program's output until it is gone
//   agent pty  our agent pane (LocalAgentTerm), pumped back to back while
//              output is pending, as the window does, under its frame budget
//   tmux pty   a tmux pane running the same child, timed by `tmux wait-for`
//   ours mem   our parser and grid fed the same bytes from memory
// as the best of several runs, with the ratios ours/ceiling and ours/tmux.
//
//   term-bench [--bytes N] [--runs N]   full run
//   term-bench --smoke                  a small run without tmux
//   term-bench --paint [FRAMES]         frame times of 16 live panes painted
//                                       with the glyph renderer and with "flat"
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>

#include "agent_pty_term.hpp"
#include "logging.hpp"
#include "termview.hpp"
#include "theme/apply.hpp"
#include "window_frame.hpp"
#include "support/term_streams.hpp"
#include "term/pane.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t SCROLLBACK = 10000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string run_cmd(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The child every PTY measurement runs: raw mode, wait for the start
// signal on a FIFO, `cat` the stream, then (for tmux) signal the end.
struct Feed {
  fs::path dir, stream, fifo, script;

  Feed(const fs::path& d, const std::string& name, const std::string& bytes, const std::string& after_cat)
      : dir(d), stream(d / (name + ".bin")), fifo(d / (name + ".go")), script(d / (name + ".sh")) {
    std::ofstream(stream, std::ios::binary) << bytes;
    fs::remove(fifo);
    ::mkfifo(fifo.c_str(), 0600);
    std::ofstream(script) << "#!/bin/sh\nstty raw -echo\nread go < " << sh_quote(fifo.string()) << "\ncat "
                          << sh_quote(stream.string()) << "\n" << after_cat;
    fs::permissions(script, fs::perms::owner_all);
  }
  // Waits (up to 20 s) until the child listens, then lets it go; the clock
  // starts here.
  Clock::time_point go() const {
    int fd = -1;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && Clock::now() < deadline)
      ::usleep(1000);
    auto t0 = Clock::now();
    if (fd >= 0) {
      (void)!::write(fd, "\n", 1);
      ::close(fd);
    } else {
      std::fprintf(stderr, "the child never started listening\n");
    }
    return t0;
  }
};

// (a) The ceiling: a plain 64 KiB reader of the child's PTY.
double raw_pty_secs(const Feed& feed, int cols, int rows) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  struct winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  ::ioctl(master, TIOCSWINSZ, &ws);
  std::string slave_name = ::ptsname(master);
  std::string script = feed.script.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0), ::dup2(slave, 1), ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto t0 = feed.go();
  std::vector<char> buf(64 * 1024);
  while (true) {
    ssize_t n = ::read(master, buf.data(), buf.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output (EIO once the child is gone)
  }
  double secs = seconds_since(t0);
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return secs;
}

// The pump's wake-up signal. Shared, not on the stack: a pane's reader
// thread may still call the wake function after the pane is gone.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool woke = false;
  void notify() {
    {
      std::lock_guard lock(mu);
      woke = true;
    }
    cv.notify_one();
  }
  // Until the next wake-up, at most a millisecond.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return woke; });
    woke = false;
  }
};

// (b) Ours: a TermPane pumping on every wake-up until the output is done.
double ours_pty_secs(const Feed& feed, int cols, int rows) {
  auto wake = std::make_shared<Wake>();
  term::TermPane pane(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  auto h = pty::PtyHandle::spawn(feed.script.string(), feed.dir, static_cast<uint16_t>(cols),
                                 static_cast<uint16_t>(rows), [wake] { wake->notify(); });
  if (!h) {
    std::fprintf(stderr, "spawn: %s\n", h.error().c_str());
    return -1;
  }
  pane.pty = std::move(*h);
  auto t0 = feed.go();
  while (pane.pump()) wake->wait();
  return seconds_since(t0);
}

// (b2) Ours as an agent pane: the pump called back to back while output is
// pending, otherwise on the next wake-up.
double agent_pty_secs(const Feed& feed, int cols, int rows) {
  auto wake = std::make_shared<Wake>();
  model::LaunchSpec spec;
  spec.argv = {feed.script.string()};
  spec.cwd = feed.dir.string();
  spec.engine = "claude-code";
  auto pane = agent_pty::LocalAgentTerm::connect_with(
      "term-bench", std::move(spec), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows),
      [wake] { wake->notify(); },
      agent_pty::PaneOrigin::fresh(backend::pty_host::policy::SurvivalPolicy::Off));
  if (!pane) {
    std::fprintf(stderr, "agent pane: %s\n", pane.error().c_str());
    return -1;
  }
  auto t0 = feed.go();
  for (;;) {
    (*pane)->pump();
    if ((*pane)->output_closed()) break;
    if ((*pane)->pending_output()) continue;
    wake->wait();
  }
  return seconds_since(t0);
}

// (c) tmux: a pane running the same child; the child signals when done.
// Every run gets a server of its own.
double tmux_pty_secs(const Feed& feed, int cols, int rows) {
  static int serial = 0;
  fs::path sock = feed.dir / ("tmux" + std::to_string(serial++));
  fs::path conf = feed.dir / "tmux.conf";
  std::ofstream(conf) << "set -g status off\nset -g history-limit " << SCROLLBACK << "\n";
  std::string tmux = "tmux -S " + sh_quote(sock.string()) + " -f " + sh_quote(conf.string()) + " ";
  std::string err = run_cmd(tmux + "new-session -d -s b -x " + std::to_string(cols) + " -y " +
                            std::to_string(rows) + " " + sh_quote(feed.script.string()) + " 2>&1");
  if (!err.empty()) {
    std::fprintf(stderr, "tmux: %s", err.c_str());
    return -1;
  }
  FILE* waiter = popen((tmux + "wait-for done").c_str(), "r");
  auto t0 = feed.go();
  double secs = -1;
  if (waiter) {
    pclose(waiter);
    secs = seconds_since(t0);
  }
  run_cmd(tmux + "kill-server 2>/dev/null");
  return secs;
}

// (d) Ours from memory, in 64 KiB pieces.
double ours_mem_secs(const std::string& stream, int cols, int rows) {
  term::TermPane pane(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  auto t0 = Clock::now();
  const std::size_t piece = 64 * 1024;
  for (std::size_t off = 0; off < stream.size(); off += piece)
    pane.parser.advance(pane.term, std::string_view(stream).substr(off, std::min(piece, stream.size() - off)));
  return seconds_since(t0);
}

template <typename F>
double best_mb_s(std::size_t bytes, int runs, F once) {
  double best = 0;
  for (int r = 0; r < runs; ++r) {
    double secs = once();
    if (secs > 0) best = std::max(best, static_cast<double>(bytes) / 1e6 / secs);
  }
  return best;
}

std::string recorded_fixture() {
  fs::path f = fs::path(WENDRIX_SOURCE_DIR) / "tests" / "fixtures" / "term" / "htop.0.100x30.bin";
  std::ifstream in(f, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}


// ---- --paint: frame times of live panes painted through the terminal view ----
//
// 16 agent panes of 200 x 50 in one window, each with a child streaming
// coloured output, painted through termview::paint every frame. The renderer
// switch is read once per process, so the run starts itself twice: once with
// the glyph renderer and once with plain painting ("flat").

constexpr int kPaintPanes = 16, kPaintCols = 200, kPaintRows = 50;
constexpr int kPaintWarmUp = 30, kPaintFrames = 300;

// A few hundred coloured lines a second per pane.
const char* kPaintScript =
    "i=0; while :; do j=0; while [ $j -lt 20 ]; do i=$((i+1)); j=$((j+1)); "
    "printf '\\033[3%dmline %d \\033[4%d;97m colour run \\033[0m \\033[1;3%dm%s\\033[0m\\n' "
    "$((i%8)) $i $(((i+3)%8)) $(((i+5)%8)) "
    "'the quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*() the quick brown fox jumps over the lazy "
    "dog'; done; sleep 0.05; done";

class PaintBench final : public window_frame::App {
 public:
  PaintBench(window_frame::CreationContext& cc, std::vector<std::unique_ptr<agent_pty::LocalAgentTerm>>& panes,
             int frames, std::vector<double>& times)
      : panes_(panes), frames_(frames), times_(times) {
    theme::apply(cc.imgui);
  }

  void update(window_frame::Frame& frame) override {
    frame.request_repaint();
    // Output is taken in first; the time runs from the painting on.
    for (auto& p : panes_) p->pump();
    started_ = Clock::now();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##panes", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Four by four cards; each pane keeps its 200 x 50 grid, painted whole
    // and clipped to its card.
    const ImVec2 card(vp->Size.x / 4, vp->Size.y / 4);
    for (int i = 0; i < int(panes_.size()); ++i) {
      ImGui::SetCursorScreenPos(ImVec2(vp->Pos.x + card.x * float(i % 4), vp->Pos.y + card.y * float(i / 4)));
      ImGui::BeginChild(i + 1, card, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
      termview::paint(frame, *panes_[i], false);
      ImGui::EndChild();
    }
    ImGui::End();
    ImGui::PopStyleVar();
  }

  void after_paint(window_frame::Frame& frame) override {
    glFinish();
    if (++seen_ > kPaintWarmUp && int(times_.size()) < frames_) times_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
    if (int(times_.size()) >= frames_) frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }

 private:
  std::vector<std::unique_ptr<agent_pty::LocalAgentTerm>>& panes_;
  int frames_;
  std::vector<double>& times_;
  int seen_ = 0;
  Clock::time_point started_;
};

// Mean, p95 and p99 of frame times (ms) and frames per second.
std::string paint_figures(std::vector<double> ms) {
  if (ms.empty()) return "no frames";
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  const double mean = sum / double(ms.size());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, std::size_t(p * double(ms.size() - 1) + 0.5))]; };
  char line[160];
  std::snprintf(line, sizeof line, "mean %.2f ms, p95 %.2f ms, p99 %.2f ms, %.1f fps (%zu frames)", mean, pct(0.95),
                pct(0.99), 1000.0 / mean, ms.size());
  return line;
}

// One renderer's run in this process; prints one line of figures.
int paint_one(int frames) {
  logging::init();
  const char* renderer = termview::plain_painter_flag() ? "flat" : "glyph renderer";
  std::vector<std::unique_ptr<agent_pty::LocalAgentTerm>> panes;
  for (int i = 0; i < kPaintPanes; ++i) {
    model::LaunchSpec spec;
    spec.argv = {"/bin/sh", "-c", kPaintScript};
    spec.cwd = fs::temp_directory_path().string();
    spec.engine = "claude-code";
    auto pane = agent_pty::LocalAgentTerm::connect_with(
        "paint-" + std::to_string(i), std::move(spec), kPaintCols, kPaintRows, [] {},
        agent_pty::PaneOrigin::fresh(backend::pty_host::policy::SurvivalPolicy::Off));
    if (!pane) {
      std::fprintf(stderr, "term-bench --paint: agent pane: %s\n", pane.error().c_str());
      return 1;
    }
    panes.push_back(std::move(*pane));
  }
  window_frame::NativeOptions options;
  options.title = "term-bench paint";
  options.inner_size = {1920, 1200};
  options.min_inner_size = {100, 100};
  options.gpu.present_mode = vitrel::windowing::PresentMode::AutoNoVsync;
  std::vector<double> times;
  auto result = window_frame::run_native("term-bench", options, [&](window_frame::CreationContext& cc) {
    return std::make_unique<PaintBench>(cc, panes, frames, times);
  });
  if (!result) {
    std::fprintf(stderr, "term-bench --paint: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("paint %s: %s\n", renderer, paint_figures(times).c_str());
  return times.empty() ? 1 : 0;
}

// Runs this program once per renderer and reports both.
int paint_run(int frames) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::printf("term-bench --paint: %d agent panes of %dx%d streaming coloured output, one window 1920x1200\n",
              kPaintPanes, kPaintCols, kPaintRows);
  std::fflush(stdout);
  bool ok = true;
  for (const char* value : {"", "flat"}) {
    const std::string cmd = std::string(*value ? "WENDRIX_RENDERER=flat " : "env -u WENDRIX_RENDERER ") +
                            sh_quote(self.string()) + " --paint-one " + std::to_string(frames);
    const std::string out = run_cmd(cmd);
    const bool good = out.rfind("paint ", 0) == 0;
    std::printf("%s", good ? out.c_str() : ("paint " + std::string(*value ? "flat" : "glyph renderer") +
                                            ": failed\n" + out).c_str());
    std::fflush(stdout);
    ok = ok && good;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bool smoke = false;
  std::size_t bytes = term_streams::BENCH_BYTES;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--paint") {
      const bool count = i + 1 < argc && std::strspn(argv[i + 1], "0123456789") == std::strlen(argv[i + 1]);
      return paint_run(count ? std::max(1, std::atoi(argv[i + 1])) : kPaintFrames);
    }
    if (a == "--paint-one" && i + 1 < argc) return paint_one(std::stoi(argv[i + 1]));
    if (a == "--smoke") smoke = true;
    else if (a == "--bytes" && i + 1 < argc) bytes = std::stoul(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: term-bench [--smoke] [--bytes N] [--runs N]\n");
      return 2;
    }
  }
  if (smoke) bytes = 1u << 20, runs = 1;
  bool have_tmux = !smoke && run_cmd("command -v tmux").find("tmux") != std::string::npos;

  char tmpl[] = "/tmp/wxbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  std::string recording = recorded_fixture();

  std::printf("term-bench: %.1f MB per stream, best of %d runs, MB/s; scrollback %zu lines\n", bytes / 1e6, runs,
              SCROLLBACK);
  bool ok = true;
  const int sizes[][2] = {{120, 40}, {200, 50}};
  for (auto [cols, rows] : sizes) {
    struct Stream {
      const char* name;
      std::string bytes;
    };
    std::vector<Stream> streams = {
        {"plain", term_streams::plain(bytes)},
        {"escape-heavy", term_streams::escape_heavy(bytes, 120, 40)},
        {"htop-recorded", term_streams::looped(recording, bytes)},
    };
    std::printf("\n%dx%d\n%-14s %9s %9s %9s %9s %9s %13s %10s\n", cols, rows, "stream", "ceiling", "ours-pty",
                "agent-pty", "tmux-pty", "ours-mem", "ours/ceiling", "ours/tmux");
    for (auto& s : streams) {
      Feed feed(dir, "ours", s.bytes, "");
      // Inside its pane, tmux finds its own server through $TMUX.
      Feed tmux_feed(dir, "tmux", s.bytes, "tmux wait-for -S done\nexec sleep 600\n");
      std::size_t n = s.bytes.size();
      double ceiling = best_mb_s(n, runs, [&] { return raw_pty_secs(feed, cols, rows); });
      double ours = best_mb_s(n, runs, [&] { return ours_pty_secs(feed, cols, rows); });
      double agent = best_mb_s(n, runs, [&] { return agent_pty_secs(feed, cols, rows); });
      double tmux = have_tmux ? best_mb_s(n, runs, [&] { return tmux_pty_secs(tmux_feed, cols, rows); }) : 0;
      double mem = best_mb_s(n, runs, [&] { return ours_mem_secs(s.bytes, cols, rows); });
      char tmux_col[32] = "n/a", ratio_col[32] = "n/a";
      if (tmux > 0) {
        std::snprintf(tmux_col, sizeof tmux_col, "%.1f", tmux);
        std::snprintf(ratio_col, sizeof ratio_col, "%.2fx", ours / tmux);
      }
      std::printf("%-14s %9.1f %9.1f %9.1f %9s %9.1f %13.2f %10s\n", s.name, ceiling, ours, agent, tmux_col, mem,
                  ceiling > 0 ? ours / ceiling : 0.0, ratio_col);
      std::fflush(stdout);
      ok = ok && ceiling > 0 && ours > 0 && agent > 0 && mem > 0;
    }
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
