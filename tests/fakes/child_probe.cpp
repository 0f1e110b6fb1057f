// A small program the process tests start in a terminal. Modes:
//   burst N        write N bytes in one call, then wait
//   stubborn N     ignore SIGTERM, start N helpers that ignore it too, print
//                  "pids <self> <helpers...>", then wait
//   orphan FILE    start a helper in the same group that ignores SIGHUP and
//                  notes SIGTERM in
//                  FILE, print "helper <pid>", then exit at once
//   report         print the open descriptors, the blocked and ignored signal
//                  sets, then wait
//   env            print the environment, then wait
//   winsize        print "size ROWS COLS" now and after every resize
//   flood          write without end
// Without arguments (as a relaunched program) it writes the report and its
// environment to the file named by PROBE_REPORT and exits.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void wait_forever() {
  for (;;) ::pause();
}

std::string report() {
  std::ostringstream out;
  out << "fds";
  DIR* d = ::opendir("/proc/self/fd");
  int own = d ? ::dirfd(d) : -1;
  std::vector<int> fds;
  while (d) {
    dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  if (d) ::closedir(d);
  for (int fd : fds) out << ' ' << fd;
  out << '\n';
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out << line << '\n';
  }
  return out.str();
}

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

volatile sig_atomic_t resized = 0;
const char* term_note = nullptr;

void on_winch(int) { resized = 1; }

void on_term(int) {
  if (!term_note) return;
  int fd = ::open(term_note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "term\n", 5);
    ::close(fd);
  }
}

void print_size() {
  winsize ws{};
  ::ioctl(0, TIOCGWINSZ, &ws);
  print("size " + std::to_string(ws.ws_row) + " " + std::to_string(ws.ws_col) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    const char* to = std::getenv("PROBE_REPORT");
    if (!to) return 2;
    std::string text = report();  // before this program opens anything itself
    std::ofstream out(std::string(to) + ".tmp");
    out << text;
    for (char** e = environ; *e; ++e) out << *e << '\n';
    out.close();
    std::rename((std::string(to) + ".tmp").c_str(), to);
    return 0;
  }
  std::string mode = argv[1];
  if (mode == "burst" && argc > 2) {
    std::string data(static_cast<std::size_t>(std::atol(argv[2])), 'x');
    (void)!::write(1, data.data(), data.size());
    wait_forever();
  }
  if (mode == "stubborn" && argc > 2) {
    ::signal(SIGTERM, SIG_IGN);
    std::string line = "pids " + std::to_string(::getpid());
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      pid_t pid = ::fork();
      if (pid == 0) wait_forever();
      line += " " + std::to_string(pid);
    }
    print(line + "\n");
    wait_forever();
  }
  if (mode == "orphan" && argc > 2) {
    term_note = argv[2];
    pid_t pid = ::fork();
    if (pid == 0) {
      struct sigaction sa {};
      sa.sa_handler = on_term;
      ::sigaction(SIGTERM, &sa, nullptr);
      ::signal(SIGHUP, SIG_IGN);  // outlive the terminal's hangup, as nohup would
      wait_forever();
    }
    print("helper " + std::to_string(pid) + "\n");
    ::usleep(50 * 1000);  // let the helper install its handler
    return 0;
  }
  if (mode == "report") {
    print(report() + "end\n");
    wait_forever();
  }
  if (mode == "env") {
    std::string all;
    for (char** e = environ; *e; ++e) all += std::string(*e) + "\n";
    print(all + "end\n");
    wait_forever();
  }
  if (mode == "winsize") {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    ::sigaction(SIGWINCH, &sa, nullptr);
    // Held back outside sigsuspend, so a resize cannot slip in between the
    // check and the wait.
    sigset_t winch, open_mask;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &winch, &open_mask);
    print_size();
    for (;;) {
      while (!resized) ::sigsuspend(&open_mask);
      resized = 0;
      print_size();
    }
  }
  if (mode == "flood") {
    std::string data(4096, 'y');
    for (;;) {
      if (::write(1, data.data(), data.size()) < 0) return 1;
    }
  }
  return 2;
}
