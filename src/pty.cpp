#include "pty.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace pty {
namespace {

std::string errtext(const std::string& what, int err) { return what + ": " + strerror(err); }

void reader_loop(int fd, std::shared_ptr<OutputChannel> out, std::function<void()> on_output) {
  pthread_setname_np(pthread_self(), "pty-reader");
  try {
    std::vector<uint8_t> buf(PtyHandle::CHUNK);
    while (true) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!out->send(Chunk(buf.begin(), buf.begin() + n))) break;
      if (on_output) on_output();
    }
  } catch (...) {
  }
  ::close(fd);
  out->close();
}

}  // namespace

tl::expected<PtyHandle, std::string> PtyHandle::spawn(const std::string& program,
                                                      const std::filesystem::path& workdir,
                                                      uint16_t cols, uint16_t rows,
                                                      std::function<void()> on_output) {
  // Everything the child needs is built before fork.
  std::string prog = program;
  std::string dir = workdir.string();
  char* argv[] = {prog.data(), nullptr};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return tl::unexpected(errtext("open pipe", errno));

  struct winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return tl::unexpected(errtext("open pseudo-terminal", e));
  }
  if (pid == 0) {
    // Child: default signal handling, empty mask, then the program.
    ::close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    int step = 0;
    if (::chdir(dir.c_str()) == 0) {
      step = 1;
      ::execve(prog.c_str(), argv, environ);
    }
    int msg[2] = {step, errno};
    ssize_t ignored = ::write(report[1], msg, sizeof msg);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int msg[2];
  ssize_t got;
  do {
    got = ::read(report[0], msg, sizeof msg);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof msg)) {
    ::close(master);
    waitpid(pid, nullptr, 0);
    return tl::unexpected(errtext(msg[0] == 0 ? "change to " + dir : "start " + prog, msg[1]));
  }

  PtyHandle h;
  h.master_ = master;
  h.child_ = pid;
  h.group_ = backend::job::posix::attach_pid(pid);
  h.output = std::make_shared<OutputChannel>();
  int rfd = fcntl(master, F_DUPFD_CLOEXEC, 0);
  if (rfd < 0) {
    int e = errno;
    return tl::unexpected(errtext("open pty reader", e));  // h's destructor ends the child
  }
  try {
    std::thread(reader_loop, rfd, h.output, std::move(on_output)).detach();
  } catch (const std::exception& e) {
    ::close(rfd);
    return tl::unexpected(std::string("start pty reader: ") + e.what());
  }
  return h;
}

PtyHandle::PtyHandle(PtyHandle&& o) noexcept
    : output(std::move(o.output)), master_(o.master_), child_(o.child_), group_(o.group_) {
  o.master_ = -1;
  o.child_ = -1;
  o.group_ = {};
}

PtyHandle& PtyHandle::operator=(PtyHandle&& o) noexcept {
  if (this != &o) {
    release();
    output = std::move(o.output);
    master_ = o.master_;
    child_ = o.child_;
    group_ = o.group_;
    o.master_ = -1;
    o.child_ = -1;
    o.group_ = {};
  }
  return *this;
}

PtyHandle::~PtyHandle() { release(); }

void PtyHandle::release() {
  if (child_ > 0) {
    if (group_.tracked) backend::job::posix::drop_tree(group_);
    else backend::job::posix::terminate_group_of(child_);
    // Reap without blocking for long; the group was told to end.
    for (int i = 0; i < 50 && waitpid(child_, nullptr, WNOHANG) == 0; ++i) usleep(2000);
  }
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  child_ = -1;
}

tl::expected<void, std::string> PtyHandle::write(const uint8_t* bytes, std::size_t len) {
  if (master_ < 0) return tl::unexpected(std::string("write to pty: closed"));
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(master_, bytes + done, len - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return tl::unexpected(errtext("write to pty", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<void, std::string> PtyHandle::flush() {
  if (master_ < 0) return tl::unexpected(std::string("flush pty: closed"));
  return {};
}

tl::expected<void, std::string> PtyHandle::resize(uint16_t cols, uint16_t rows) {
  struct winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (master_ < 0 || ioctl(master_, TIOCSWINSZ, &ws) != 0) return tl::unexpected(errtext("resize pty", errno));
  return {};
}

}  // namespace pty
