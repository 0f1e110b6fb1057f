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
//   term-bench --memory [--smoke]       RSS per pane with a full scrollback
//                                       (1 and 16 panes), beside tmux
//
// The input-latency run (needs an X server with the test extension, e.g.
// under xvfb-run) shows one agent pane through the terminal view's painter
// in a window, presses a key through the X server and times it until the
// pane's child has read the byte; beside it the same byte written straight
// to the pane's writer. Both with the pane idle and while it streams output
// as fast as it can, as p50 and p99 in milliseconds.
//   term-bench --input-latency [--samples N]
//   term-bench --paint [FRAMES]         frame times of 16 live panes painted
//                                       with the glyph renderer (all flowing,
//                                       one flowing and fifteen still, none
//                                       flowing; and one pane alone) and with
//                                       "flat" (all flowing)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "panes/agent_pty_term.hpp"
#include "logging.hpp"
#include "support/term_streams.hpp"
#include "term/pane.hpp"
#include "termview/termview.hpp"
#include "theme/apply.hpp"
#include "frame/window_frame.hpp"

// Xlib's macros (None, Bool, KeyPress ...) come last, after our headers.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

// ---------------------------------------------------------------- memory

namespace memory {

// Resident set of a process in KiB, from /proc.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The output every pane holds: enough plain text to fill the scrollback.
std::string fill_stream() { return term_streams::plain(4u << 20); }

// Ours: `panes` TermPanes fed the stream, in a child process of its own so
// the figure is the growth of a fresh heap. Prints KiB per pane (or -1) on
// the pipe, and the scrollback lines of the last pane.
struct Ours {
  double kib_per_pane = -1;
  std::size_t history = 0;
};
Ours ours_per_pane(const std::string& stream, int cols, int rows, int panes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long before = rss_kib(::getpid());
    std::vector<std::unique_ptr<term::TermPane>> all;
    for (int i = 0; i < panes; ++i) {
      all.push_back(std::make_unique<term::TermPane>(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows)));
      const std::size_t piece = 64 * 1024;
      for (std::size_t off = 0; off < stream.size(); off += piece)
        all.back()->parser.advance(all.back()->term,
                                   std::string_view(stream).substr(off, std::min(piece, stream.size() - off)));
    }
    const long after = rss_kib(::getpid());
    char out[64];
    int n = std::snprintf(out, sizeof out, "%f %zu\n", double(after - before) / panes,
                          all.back()->term.grid().history_size());
    (void)!::write(fds[1], out, static_cast<std::size_t>(n));
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[128];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  Ours o;
  std::sscanf(text.c_str(), "%lf %zu", &o.kib_per_pane, &o.history);
  return o;
}

// tmux: one server holding an idle session, then `panes` more sessions
// that each `cat` the stream; the growth of the server over the idle one,
// per pane.
double tmux_per_pane(const fs::path& dir, const fs::path& stream, int cols, int rows, int panes,
                     std::size_t* history) {
  static int serial = 0;
  fs::path sock = dir / ("tmuxmem" + std::to_string(serial++));
  fs::path conf = dir / "tmuxmem.conf";
  std::ofstream(conf) << "set -g status off\nset -g history-limit " << SCROLLBACK << "\n";
  const std::string tmux = "tmux -S " + sh_quote(sock.string()) + " -f " + sh_quote(conf.string()) + " ";
  const std::string size = " -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " ";
  std::string err = run_cmd(tmux + "new-session -d -s idle" + size + "'exec sleep 600' 2>&1");
  if (!err.empty()) {
    std::fprintf(stderr, "tmux: %s", err.c_str());
    return -1;
  }
  const pid_t server = static_cast<pid_t>(std::atol(run_cmd(tmux + "display -p -t idle '#{pid}'").c_str()));
  ::usleep(200 * 1000);
  const long before = rss_kib(server);
  for (int i = 0; i < panes; ++i) {
    const std::string name = "p" + std::to_string(i);
    run_cmd(tmux + "new-session -d -s " + name + size +
            sh_quote("cat " + sh_quote(stream.string()) + "; tmux wait-for -S " + name + "; exec sleep 600"));
    run_cmd(tmux + "wait-for " + name);
  }
  // The signal can overtake output tmux has yet to read from the pane.
  ::usleep(500 * 1000);
  *history = static_cast<std::size_t>(
      std::atol(run_cmd(tmux + "display -p -t p" + std::to_string(panes - 1) + " '#{history_size}'").c_str()));
  const long after = rss_kib(server);
  run_cmd(tmux + "kill-server 2>/dev/null");
  return before < 0 || after < 0 ? -1 : double(after - before) / panes;
}

int run(bool smoke) {
  const bool have_tmux = !smoke && run_cmd("command -v tmux").find("tmux") != std::string::npos;
  char tmpl[] = "/tmp/wxbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  const std::string stream = fill_stream();
  const fs::path file = dir / "fill.txt";
  std::ofstream(file, std::ios::binary) << stream;
  std::printf("term-bench --memory: RSS growth per pane holding %.1f MB of plain text (scrollback %zu lines), MB\n",
              stream.size() / 1e6, SCROLLBACK);
  std::printf("%-8s %6s %9s %9s %9s %9s %10s\n", "size", "panes", "history", "ours", "tmux-hist", "tmux",
              "ours/tmux");
  bool ok = true;
  const int sizes[][2] = {{120, 40}, {200, 50}};
  for (auto [cols, rows] : sizes) {
    for (int panes : {1, 16}) {
      if (smoke && panes > 1) continue;
      Ours o = ours_per_pane(stream, cols, rows, panes);
      std::size_t tmux_hist = 0;
      double tmux = have_tmux ? tmux_per_pane(dir, file, cols, rows, panes, &tmux_hist) : -1;
      char size[16], tmux_col[32] = "n/a", ratio[32] = "n/a";
      std::snprintf(size, sizeof size, "%dx%d", cols, rows);
      if (tmux > 0) {
        std::snprintf(tmux_col, sizeof tmux_col, "%.2f", tmux / 1024);
        std::snprintf(ratio, sizeof ratio, "%.2fx", o.kib_per_pane / tmux);
      }
      std::printf("%-8s %6d %9zu %9.2f %9zu %9s %10s\n", size, panes, o.history, o.kib_per_pane / 1024, tmux_hist,
                  tmux_col, ratio);
      std::fflush(stdout);
      ok = ok && o.kib_per_pane > 0 && o.history == SCROLLBACK;
    }
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}

}  // namespace memory

// ---------------------------------------------------------------- input latency

namespace input_latency {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The pane's child: the terminal in raw mode; every byte it reads is
// reported on the FIFO as "<hex> <steady ns>" (the same clock as ours).
// 's' starts a full-speed stream of output, 'p' stops it.
int child_main(const std::string& report_path) {
  struct termios t{};
  if (::tcgetattr(0, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
  }
  int report = ::open(report_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (report < 0) return 1;
  std::atomic<bool> streaming{false};
  std::thread([&streaming] {
    const std::string text = term_streams::plain(256 * 1024);
    for (;;) {
      if (!streaming.load()) {
        ::usleep(1000);
        continue;
      }
      for (std::size_t off = 0; off < text.size() && streaming.load();) {
        ssize_t n = ::write(1, text.data() + off, std::min<std::size_t>(4096, text.size() - off));
        if (n < 0 && errno != EINTR) ::_exit(0);  // the terminal is gone
        if (n > 0) off += static_cast<std::size_t>(n);
      }
    }
  }).detach();
  (void)!::write(report, "00 0\n", 5);  // listening
  char buf[256];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    const std::int64_t at = now_ns();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string lines;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(buf[i]);
      if (b == 's') streaming = true;
      if (b == 'p') streaming = false;
      char line[48];
      lines.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%02x %lld\n", b,
                                                                 static_cast<long long>(at))));
    }
    (void)!::write(report, lines.data(), lines.size());
  }
  ::_exit(0);
}

// The reading side of the child's reports.
class Reports {
 public:
  explicit Reports(const fs::path& fifo) {
    ::mkfifo(fifo.c_str(), 0600);
    // Read and write: the FIFO then never reports an end while the child
    // is still opening it.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Reports() {
    if (fd_ >= 0) ::close(fd_);
  }
  // When the child read the byte 'b' next, or none within the limit.
  std::optional<std::int64_t> wait_byte(unsigned char b, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find('\n')) != std::string::npos) {
        unsigned got = 0;
        long long at = 0;
        const bool ok = std::sscanf(buf_.c_str(), "%x %lld", &got, &at) == 2;
        buf_.erase(0, eol + 1);
        if (ok && got == b) return at;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || fd_ < 0) return std::nullopt;
      struct pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// What the measuring thread and the window share.
struct Shared {
  std::atomic<unsigned long> x_window{0};  // set once the pane is painted and focused
  std::atomic<bool> close{false};
  // A direct write the window makes on its next frame; 'written_at' is
  // stamped just before the byte goes to the pane's writer.
  std::atomic<int> direct_byte{-1};
  std::atomic<std::int64_t> written_at{0};
  std::mutex wake_mu;
  std::function<void()> wake;  // the window's repaint waker, once it is up
  void wake_window() {
    std::lock_guard lock(wake_mu);
    if (wake) wake();
  }
};

// One agent pane shown as an agent card shows it (focused, resized to the
// grid the painter fits), pumped every frame; the window paints when input,
// the pane's output or the painter asks for it.
class LatencyWindow final : public window_frame::App {
 public:
  LatencyWindow(window_frame::CreationContext& cc, agent_pty::LocalAgentTerm& pane, std::shared_ptr<Shared> shared)
      : pane_(pane), shared_(std::move(shared)) {
    theme::apply(cc.imgui);
    std::lock_guard lock(shared_->wake_mu);
    shared_->wake = cc.frame->repaint_waker();
  }

  void update(window_frame::Frame& frame) override {
    if (int b = shared_->direct_byte.exchange(-1); b >= 0) {
      const char c = static_cast<char>(b);
      shared_->written_at = now_ns();
      pane_.send_user(std::string_view(&c, 1));
    }
    pane_.pump();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##pane", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    const termview::PaintResult r = termview::paint(frame, pane_, true);
    if (!focused_) {
      focused_ = true;
      ImGui::SetFocusID(r.response.id, ImGui::GetCurrentWindow());
      if (GLFWwindow* w = glfwGetCurrentContext()) shared_->x_window = glfwGetX11Window(w);
    }
    ImGui::End();
    if ((r.cols != pane_.cols() || r.rows != pane_.rows()) && pane_.resize(r.cols, r.rows))
      frame.request_repaint_after(std::chrono::milliseconds(140));
    // Output wakes the window through the pane; what the frame's budget
    // left over is taken on the next frame at once.
    if (pane_.pending_output()) frame.request_repaint();
    if (shared_->close) frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }

 private:
  agent_pty::LocalAgentTerm& pane_;
  std::shared_ptr<Shared> shared_;
  bool focused_ = false;
};

struct Row {
  std::string name;
  std::vector<double> ms;
  int lost = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The measuring thread: focuses the window, then takes the samples, a key
// press and a direct write in turn, idle and streaming.
void measure(const std::shared_ptr<Shared>& shared, Reports& reports, int samples, std::vector<Row>& rows,
             std::string& error) {
  auto fail = [&](std::string e) {
    error = std::move(e);
    shared->close = true;
    shared->wake_window();
  };
  const auto up_by = Clock::now() + std::chrono::seconds(30);
  while (shared->x_window == 0 && Clock::now() < up_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (shared->x_window == 0) return fail("the window never showed the pane");
  if (!reports.wait_byte(0, std::chrono::seconds(30))) return fail("the pane's child never started");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail("cannot open the X display");
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("the X server has no test extension");
  }
  const auto win = static_cast<Window>(shared->x_window.load());
  XRaiseWindow(dpy, win);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  const KeyCode key = XKeysymToKeycode(dpy, XK_a);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // focus settles

  auto direct = [&](unsigned char b) {
    shared->written_at = 0;
    shared->direct_byte = b;
    shared->wake_window();
  };
  std::uint32_t jitter = 12345;
  for (const char* phase : {"idle", "streaming"}) {
    Row by_key{std::string(phase) + " key"}, by_write{std::string(phase) + " direct"};
    if (std::string(phase) == "streaming") {
      direct('s');
      if (!reports.wait_byte('s', std::chrono::seconds(10))) return XCloseDisplay(dpy), fail("no stream started");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // output in full flow
    }
    for (int i = 0; i < 2 * samples; ++i) {
      const bool keyed = i % 2 == 0;
      std::int64_t t0 = 0;
      if (keyed) {
        t0 = now_ns();
        XTestFakeKeyEvent(dpy, key, True, CurrentTime);
        XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        XFlush(dpy);
      } else {
        direct('a');
      }
      auto read_at = reports.wait_byte('a', std::chrono::seconds(2));
      if (!keyed) t0 = shared->written_at.load();
      Row& row = keyed ? by_key : by_write;
      if (read_at && t0 > 0) row.ms.push_back(static_cast<double>(*read_at - t0) / 1e6);
      else ++row.lost;
      // Samples land at no fixed phase of the frame loop.
      jitter = jitter * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds(5000 + (jitter >> 8) % 20000));
    }
    rows.push_back(std::move(by_key));
    rows.push_back(std::move(by_write));
  }
  direct('p');
  XCloseDisplay(dpy);
  shared->close = true;
  shared->wake_window();
}

int run(int samples) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "term-bench --input-latency: no X display (run it under xvfb-run)\n");
    return 2;
  }
  char tmpl[] = "/tmp/wxlatency-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path fifo = dir / "reports";
  int rc = 1;
  {
    Reports reports(fifo);
    model::LaunchSpec spec;
    spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--latency-child", fifo.string()};
    spec.cwd = dir.string();
    spec.engine = "claude-code";
    auto shared = std::make_shared<Shared>();
    auto pane = agent_pty::LocalAgentTerm::connect_with(
        "term-bench", std::move(spec), 80, 24, [shared] { shared->wake_window(); },
        agent_pty::PaneOrigin::fresh(backend::pty_host::policy::SurvivalPolicy::Off));
    if (!pane) {
      std::fprintf(stderr, "agent pane: %s\n", pane.error().c_str());
      fs::remove_all(dir);
      return 1;
    }
    std::vector<Row> rows;
    std::string error;
    std::thread measurer([&] { measure(shared, reports, samples, rows, error); });
    window_frame::NativeOptions native;
    native.title = "term-bench";
    native.inner_size = {800, 480};
    auto ran = window_frame::run_native("term-bench", native, [&](window_frame::CreationContext& cc) {
      return std::make_unique<LatencyWindow>(cc, **pane, shared);
    });
    shared->close = true;
    measurer.join();
    {
      std::lock_guard lock(shared->wake_mu);
      shared->wake = nullptr;
    }
    if (!ran) error = "window: " + ran.error();
    if (!error.empty()) {
      std::fprintf(stderr, "term-bench --input-latency: %s\n", error.c_str());
    } else {
      std::printf("input latency: %d samples per row, ms from the X key event (or the write) until the child read "
                  "the byte\n",
                  samples);
      rc = 0;
      for (const auto& row : rows) {
        std::printf("%-17s p50 %7.3f  p99 %7.3f  lost %d\n", row.name.c_str(), percentile(row.ms, 0.50),
                    percentile(row.ms, 0.99), row.lost);
        if (row.ms.empty()) rc = 1;
      }
    }
  }
  fs::remove_all(dir);
  return rc;
}

}  // namespace input_latency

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

// A still pane: one screenful of the same coloured lines, then nothing.
const char* kStillScript =
    "i=0; while [ $i -lt 60 ]; do i=$((i+1)); "
    "printf '\\033[3%dmline %d \\033[4%d;97m colour run \\033[0m \\033[1;3%dm%s\\033[0m\\n' "
    "$((i%8)) $i $(((i+3)%8)) $(((i+5)%8)) "
    "'the quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*() the quick brown fox jumps over the lazy "
    "dog'; done; exec sleep 100000";

// Which panes stream: all of them, the first only, or none; or a window of
// one flowing pane alone (the yardstick for "one of sixteen changes").
enum class Flow { AllPanes, OnePane, NoPanes, Alone };
const char* flow_name(Flow f) {
  switch (f) {
    case Flow::AllPanes: return "16 panes, all flowing";
    case Flow::OnePane: return "16 panes, one flowing and fifteen still";
    case Flow::NoPanes: return "16 panes, none flowing";
    case Flow::Alone: return "1 pane, flowing";
  }
  return "";
}
std::optional<Flow> flow_from(std::string_view s) {
  if (s == "all") return Flow::AllPanes;
  if (s == "one") return Flow::OnePane;
  if (s == "none") return Flow::NoPanes;
  if (s == "single") return Flow::Alone;
  return std::nullopt;
}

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
int paint_one(int frames, Flow flow) {
  logging::init();
  const char* renderer = termview::plain_painter_flag() ? "flat" : "glyph renderer";
  std::vector<std::unique_ptr<agent_pty::LocalAgentTerm>> panes;
  for (int i = 0; i < (flow == Flow::Alone ? 1 : kPaintPanes); ++i) {
    model::LaunchSpec spec;
    const bool flowing = flow != Flow::NoPanes && (flow != Flow::OnePane || i == 0);
    spec.argv = {"/bin/sh", "-c", flowing ? kPaintScript : kStillScript};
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
  std::printf("paint %s, %s: %s\n", renderer, flow_name(flow), paint_figures(times).c_str());
  return times.empty() ? 1 : 0;
}

// Runs this program once per renderer and reports both.
int paint_run(int frames) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::printf("term-bench --paint: %d agent panes of %dx%d streaming coloured output, one window 1920x1200\n",
              kPaintPanes, kPaintCols, kPaintRows);
  std::fflush(stdout);
  bool ok = true;
  // The glyph renderer in the three modes, then plain painting with all
  // panes flowing.
  const std::pair<const char*, const char*> runs[] = {
      {"", "all"}, {"", "one"}, {"", "none"}, {"", "single"}, {"flat", "all"}};
  for (const auto& [value, flow] : runs) {
    const std::string cmd = std::string(*value ? "WENDRIX_RENDERER=flat " : "env -u WENDRIX_RENDERER ") +
                            sh_quote(self.string()) + " --paint-one " + std::to_string(frames) + " " + flow;
    const std::string out = run_cmd(cmd);
    const bool good = out.rfind("paint ", 0) == 0;
    std::printf("%s", good ? out.c_str() : ("paint " + std::string(*value ? "flat" : "glyph renderer") + ", " +
                                            flow_name(*flow_from(flow)) + ": failed\n" + out).c_str());
    std::fflush(stdout);
    ok = ok && good;
  }
  return ok ? 0 : 1;
}


}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 3 && std::string(argv[1]) == "--latency-child") return input_latency::child_main(argv[2]);
  bool smoke = false;
  bool latency = false;
  int samples = 200;
  // Both a short and a long stream by default: the short one shows any
  // first-fill cost of the scrollback.
  std::vector<std::size_t> sizes_bytes = {4u << 20, term_streams::BENCH_BYTES};
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--paint") {
      const bool count = i + 1 < argc && std::strspn(argv[i + 1], "0123456789") == std::strlen(argv[i + 1]);
      return paint_run(count ? std::max(1, std::atoi(argv[i + 1])) : kPaintFrames);
    }
    if (a == "--paint-one" && i + 1 < argc) {
      const auto flow = i + 2 < argc ? flow_from(argv[i + 2]) : std::optional<Flow>(Flow::AllPanes);
      if (!flow) {
        std::fprintf(stderr, "term-bench --paint-one: the mode is all, one, none or single\n");
        return 2;
      }
      return paint_one(std::stoi(argv[i + 1]), *flow);
    }
    if (a == "--memory") return memory::run(std::find(argv, argv + argc, std::string("--smoke")) != argv + argc);
    if (a == "--smoke") smoke = true;
    else if (a == "--input-latency") latency = true;
    else if (a == "--samples" && i + 1 < argc) samples = std::max(1, std::stoi(argv[++i]));
    else if (a == "--bytes" && i + 1 < argc) sizes_bytes = {std::stoul(argv[++i])};
    else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: term-bench [--smoke] [--bytes N] [--runs N] | --memory [--smoke] | --input-latency [--samples N] | --paint [FRAMES]\n");
      return 2;
    }
  }
  if (latency) return input_latency::run(samples);
  if (smoke) sizes_bytes = {1u << 20}, runs = 1;
  bool have_tmux = !smoke && run_cmd("command -v tmux").find("tmux") != std::string::npos;

  char tmpl[] = "/tmp/wxbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  std::string recording = recorded_fixture();

  std::printf("term-bench: best of %d runs, MB/s; scrollback %zu lines\n", runs, SCROLLBACK);
  bool ok = true;
  const int sizes[][2] = {{120, 40}, {200, 50}};
  for (std::size_t bytes : sizes_bytes)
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
    std::printf("\n%dx%d, %.1f MB per stream\n%-14s %9s %9s %9s %9s %9s %13s %10s\n", cols, rows, bytes / 1e6,
                "stream", "ceiling", "ours-pty", "agent-pty", "tmux-pty", "ours-mem", "ours/ceiling", "ours/tmux");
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
