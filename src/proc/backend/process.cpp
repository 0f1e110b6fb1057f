#include "backend/process.hpp"

#include "backend/pty_host/client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "storage.hpp"

extern char** environ;

namespace backend::process {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t READ_BUFFER = 8192;
constexpr milliseconds EXIT_POLL{40};
constexpr milliseconds KILL_WAIT{250};
constexpr milliseconds KILL_POLL{2};

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }


class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct PtyPair {
  Fd master;
  Fd slave;
};

tl::expected<PtyPair, std::string> open_pair(std::uint16_t rows, std::uint16_t cols) {
  // Opened close-on-exec so that no other child started meanwhile inherits
  // this terminal.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return tl::unexpected("open pseudo-terminal: " + os_error(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return tl::unexpected("open pseudo-terminal: " + os_error(errno));
  }
  char name[128];
  if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) {
    return tl::unexpected("open pseudo-terminal: " + os_error(rc));
  }
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return tl::unexpected("open pseudo-terminal: " + os_error(errno));
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) {
    return tl::unexpected("open pseudo-terminal: " + os_error(errno));
  }
  return PtyPair{std::move(master), std::move(slave)};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Program lookup happens before fork: a name without a slash is searched
// on the child's PATH, else ours, else the usual system folders.
tl::expected<std::string, std::string> resolve_program(const std::string& program,
                                                       const std::map<std::string, std::string>& env) {
  if (program.empty()) return tl::unexpected(fmt::format("spawn {:?}: {}", program, os_error(ENOENT)));
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  if (auto it = env.find("PATH"); it != env.end()) {
    path = it->second;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path = "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return tl::unexpected(fmt::format("spawn {:?}: {}", program, os_error(ENOENT)));
}

// What the child reports through the status pipe when it cannot exec.
struct ExecFailure {
  int stage;  // 0 terminal set-up, 1 working folder, 2 exec
  int err;
};

void close_from(int first, int last_excluded_or_max, int max_fd) {
  if (first > last_excluded_or_max) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last_excluded_or_max), 0) == 0) return;
  int top = last_excluded_or_max < max_fd ? last_excluded_or_max : max_fd;
  for (int fd = first; fd <= top; ++fd) ::close(fd);
}

// The child's standard streams: a terminal (slave >= 0) or three pipe ends.
struct ChildIo {
  int slave = -1;
  int pipes[3] = {-1, -1, -1};
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(ChildIo io, int status_fd, int max_fd, const char* program, char* const* argv,
                             char* const* envp, const char* cwd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);

  auto fail = [&](int stage) {
    ExecFailure f{stage, errno};
    (void)!::write(status_fd, &f, sizeof f);
    ::_exit(127);
  };

  if (::setsid() < 0) fail(0);
  if (io.slave >= 0) {
    int slave = io.slave;
    if (slave < 3) {
      slave = ::fcntl(slave, F_DUPFD_CLOEXEC, 3);
      if (slave < 0) fail(0);
    }
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(0);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(slave, fd) < 0) fail(0);
    }
  } else {
    // Lift every pipe end above the standard slots first, so no dup2 below
    // overwrites an end that is still to be placed.
    int high[3];
    for (int fd = 0; fd < 3; ++fd) {
      high[fd] = ::fcntl(io.pipes[fd], F_DUPFD_CLOEXEC, 3);
      if (high[fd] < 0) fail(0);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(high[fd], fd) < 0) fail(0);
    }
  }
  if (cwd[0] != '\0' && ::chdir(cwd) != 0) fail(1);
  // Only the standard descriptors reach the program; the status pipe is
  // close-on-exec and goes with the exec.
  close_from(3, status_fd - 1, max_fd);
  close_from(status_fd + 1, INT_MAX, max_fd);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  fail(2);
  ::_exit(127);
}

struct Launched {
  pid_t pid;
};

tl::expected<Launched, std::string> fork_exec(ChildIo io, const std::string& program,
                                              const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env,
                                              const std::string& cwd) {
  // Everything the child needs is built here, before fork.
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = argv;
  std::vector<char*> argvp;
  for (auto& s : argv_strings) argvp.push_back(s.data());
  argvp.push_back(nullptr);
  long open_max = ::sysconf(_SC_OPEN_MAX);
  int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return tl::unexpected("spawn: " + os_error(errno));
  Fd status_read(status_pipe[0]);
  Fd status_write(status_pipe[1]);

  // Block every signal around fork so no handler of ours runs in the child
  // before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(io, status_write.get(), max_fd, program.c_str(), argvp.data(), envp.data(), cwd.c_str());
  }
  int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return tl::unexpected("spawn: " + os_error(fork_err));
  status_write.reset();

  ExecFailure failure{};
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(status_read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof failure) break;
  }
  if (got == 0) return Launched{pid};  // exec succeeded (the pipe closed with it)
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  switch (failure.stage) {
    case 1:
      return tl::unexpected(fmt::format("spawn: cannot change to working folder {}: {}", cwd, os_error(failure.err)));
    case 2:
      return tl::unexpected(fmt::format("spawn {:?}: {}", argv.front(), os_error(failure.err)));
    default:
      return tl::unexpected(std::string(io.slave >= 0 ? "spawn: set up the terminal: " : "spawn: set up the pipes: ") +
                            os_error(failure.err));
  }
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Kills and reaps a child that never made it into a handle.
void abandon_child(const std::shared_ptr<ChildSlot>& child, std::optional<job::GroupHandle> group) {
  if (group) job::posix::drop_tree(*group);
  std::lock_guard lock(child->mu);
  child->child.kill();
  child->child.wait();
}

}  // namespace

// ---- Child -----------------------------------------------------------------

Child::Wait Child::try_wait() {
  if (status_) return Wait::exited;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return Wait::running;
  if (r < 0) return Wait::error;
  status_ = status;
  return Wait::exited;
}

Child::Wait Child::wait() {
  if (status_) return Wait::exited;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Wait::error;
  status_ = status;
  return Wait::exited;
}

void Child::kill() {
  if (!status_ && pid_ > 1) ::kill(pid_, SIGKILL);
}

// ---- PtyResources ------------------------------------------------------------

PtyResources::PtyResources(PtyResources&& other) noexcept
    : master_(std::exchange(other.master_, -1)), group_(std::exchange(other.group_, std::nullopt)) {}

PtyResources& PtyResources::operator=(PtyResources&& other) noexcept {
  if (this != &other) {
    release();
    master_ = std::exchange(other.master_, -1);
    group_ = std::exchange(other.group_, std::nullopt);
  }
  return *this;
}

void PtyResources::drop_tree() {
  if (auto g = std::exchange(group_, std::nullopt)) job::posix::drop_tree(*g);
}

void PtyResources::release() {
  drop_tree();
  close_fd(std::exchange(master_, -1));
}

void CallbackSlot::call() {
  std::lock_guard lock(mu_);
  if (!cb_) return;
  try {
    cb_();
  } catch (...) {
  }
}

void close_resources(const std::shared_ptr<ResourcesSlot>& slot) {
  std::optional<PtyResources> taken;
  {
    std::lock_guard lock(slot->mu);
    taken.swap(slot->value);
  }
  if (taken) taken->release();
}

void pump_reader(int reader, pty_flow::PtySink& sink, const std::shared_ptr<CallbackSlot>& callback) {
  std::vector<char> buf(READ_BUFFER);
  for (;;) {
    ssize_t n = ::read(reader, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // end of output or a read error (EIO once the child side is gone)
    if (!sink.send(std::string(buf.data(), static_cast<std::size_t>(n)))) return;
    callback->call();
  }
}

// ---- LocalPty ------------------------------------------------------------------

LocalPty::LocalPty(pty_writer::PtyWriter writer, pty_flow::PtyOutput output, std::shared_ptr<ResourcesSlot> resources,
                   std::shared_ptr<ChildSlot> child, std::shared_ptr<std::atomic<bool>> alive, std::uint16_t cols,
                   std::uint16_t rows)
    : writer_(std::move(writer)),
      output_(std::move(output)),
      resources_(std::move(resources)),
      child_(std::move(child)),
      alive_(std::move(alive)),
      cols_(cols),
      rows_(rows) {}

LocalPty::LocalPty(LocalPty&& other) noexcept
    : writer_(std::exchange(other.writer_, std::nullopt)),
      output_(std::exchange(other.output_, std::nullopt)),
      resources_(std::move(other.resources_)),
      child_(std::move(other.child_)),
      alive_(std::move(other.alive_)),
      cols_(other.cols_),
      rows_(other.rows_) {}

LocalPty& LocalPty::operator=(LocalPty&& other) noexcept {
  if (this != &other) {
    if (child_) kill();
    writer_ = std::exchange(other.writer_, std::nullopt);
    output_ = std::exchange(other.output_, std::nullopt);
    resources_ = std::move(other.resources_);
    child_ = std::move(other.child_);
    alive_ = std::move(other.alive_);
    cols_ = other.cols_;
    rows_ = other.rows_;
  }
  return *this;
}

LocalPty::~LocalPty() {
  if (child_) kill();
}

bool LocalPty::closed() const {
  std::lock_guard lock(resources_->mu);
  return !resources_->value.has_value();
}

void LocalPty::kill() {
  alive_->store(false);
  writer_->close_impl(true);
  output_->release_producer();
  std::optional<PtyResources> taken;
  {
    std::lock_guard lock(resources_->mu);
    taken.swap(resources_->value);
  }
  if (taken) taken->drop_tree();
  {
    std::lock_guard lock(child_->mu);
    child_->child.kill();
    auto deadline = std::chrono::steady_clock::now() + KILL_WAIT;
    while (child_->child.try_wait() == Child::Wait::running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(KILL_POLL);
    }
  }
  if (taken) taken->release();
}

void LocalPty::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(resources_->mu);
  if (!resources_->value) return;
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  (void)::ioctl(resources_->value->master(), TIOCSWINSZ, &ws);
}

bool LocalPty::has_exited() {
  std::lock_guard lock(child_->mu);
  if (child_->child.try_wait() != Child::Wait::exited) return false;
  alive_->store(false);
  return true;
}

std::optional<std::uint32_t> LocalPty::child_pid() {
  std::lock_guard lock(child_->mu);
  pid_t pid = child_->child.pid();
  if (pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

// ---- spawn -----------------------------------------------------------------------

tl::expected<std::map<std::string, std::string>, std::string> build_environment(
    const PtySpawn& spawn, const std::optional<std::filesystem::path>& scratch) {
  std::map<std::string, std::string> env;
  if (spawn.inherit_parent_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
  }
  env["TERM"] = "xterm-256color";
  for (const auto& [k, v] : spawn.env) env[k] = v;
  if (scratch) {
    auto applied = storage::apply_cli_scratch_root_to_environment(env, *scratch);
    if (!applied) return tl::unexpected("configure CLI scratch location: " + applied.error().message);
  }
  return env;
}

namespace {

// Names and values that cannot travel through execve's "NAME=value" form.
std::optional<std::string> invalid_env_entry(const std::map<std::string, std::string>& env) {
  for (const auto& [k, v] : env) {
    if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos ||
        v.find('\0') != std::string::npos) {
      return k;
    }
  }
  return std::nullopt;
}

}  // namespace

tl::expected<LocalPty, std::string> spawn(const PtySpawn& request, std::function<void()> on_output) {
  if (request.argv.empty()) return tl::unexpected(std::string("spawn: argv is empty"));
  for (const auto& arg : request.argv) {
    if (arg.find('\0') != std::string::npos) return tl::unexpected(std::string("spawn: argument holds a NUL byte"));
  }

  auto pair = open_pair(request.rows, request.cols);
  if (!pair) return tl::unexpected(pair.error());

  auto env = build_environment(request, storage::cli_scratch_root());
  if (!env) return tl::unexpected(env.error());
  if (auto bad = invalid_env_entry(*env)) {
    return tl::unexpected(fmt::format("spawn: invalid environment variable name {:?}", *bad));
  }
  auto program = resolve_program(request.argv.front(), *env);
  if (!program) return tl::unexpected(program.error());

  ChildIo io;
  io.slave = pair->slave.get();
  auto launched = fork_exec(io, *program, request.argv, *env, request.cwd);
  if (!launched) return tl::unexpected(launched.error());
  auto child = std::make_shared<ChildSlot>(launched->pid);

  std::optional<job::GroupHandle> group;
  if (launched->pid > 0) group = job::posix::attach_pid(launched->pid);
  pair->slave.reset();

  Fd reader(::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
  int reader_err = errno;
  Fd writer_fd(reader ? ::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!reader || !writer_fd) {
    int err = !reader ? reader_err : errno;
    abandon_child(child, group);
    return tl::unexpected("take the terminal's reader and writer: " + os_error(err));
  }

  auto [sink, output] = pty_flow::output_channel();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto callback = std::make_shared<CallbackSlot>(std::move(on_output));

  auto writer = pty_writer::PtyWriter::spawn(std::make_unique<pty_writer::FdDestination>(writer_fd.release()),
                                             [callback] { callback->call(); });
  if (!writer) {
    abandon_child(child, group);
    return tl::unexpected(writer.error().message);
  }

  auto resources = std::make_shared<ResourcesSlot>();
  resources->value.emplace(pair->master.release(), group);
  LocalPty pty(*writer, std::move(output), resources, child, alive, request.cols, request.rows);

  try {
    std::thread([reader = std::move(reader), sink = std::move(sink), callback, alive]() mutable {
      try {
        pump_reader(reader.get(), sink, callback);
      } catch (...) {
      }
      { pty_flow::PtySink gone = std::move(sink); }
      reader.reset();
      alive->store(false);
      callback->call();
    }).detach();

    std::thread([child, alive, callback, resources, writer = *writer]() {
      try {
        for (;;) {
          Child::Wait state;
          {
            std::lock_guard lock(child->mu);
            state = child->child.try_wait();
          }
          if (state == Child::Wait::exited) {
            alive->store(false);
            writer.close_impl(false);
            callback->call();
            close_resources(resources);
            return;
          }
          {
            std::lock_guard lock(resources->mu);
            if (!resources->value) return;
          }
          std::this_thread::sleep_for(EXIT_POLL);
        }
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The handle's release ends the child and its tree.
    return tl::unexpected(std::string("failed to spawn thread"));
  }
  return pty;
}

// ---- PtyProc ---------------------------------------------------------------------

PtyProc::PtyProc(LocalPty local) : v_(std::move(local)) {
  cols_ = std::get<LocalPty>(v_).cols();
  rows_ = std::get<LocalPty>(v_).rows();
}
PtyProc::PtyProc(std::unique_ptr<pty_host::client::HostedPty> hosted) : v_(std::move(hosted)) {
  cols_ = this->hosted()->spawn_cols();
  rows_ = this->hosted()->spawn_rows();
}
PtyProc::PtyProc(PtyProc&&) noexcept = default;
PtyProc& PtyProc::operator=(PtyProc&&) noexcept = default;
PtyProc::~PtyProc() = default;

pty_host::client::HostedPty* PtyProc::hosted() {
  auto* h = std::get_if<std::unique_ptr<pty_host::client::HostedPty>>(&v_);
  return h ? h->get() : nullptr;
}

void PtyProc::resize(std::uint16_t cols, std::uint16_t rows) {
  cols_ = cols;
  rows_ = rows;
  if (auto* l = local()) return l->resize(cols, rows);
  auto* h = hosted();
  (void)h->client()->send_json(pty_host::Kind::Resize, pty_host::ResizeRequest{h->pane_id(), cols, rows});
}

bool PtyProc::has_exited() {
  if (auto* l = local()) return l->has_exited();
  return !hosted()->alive();
}

void PtyProc::request_arm(bool armed) {
  // A local terminal has nothing to arm: it cannot outlive the app.
  auto* h = hosted();
  if (!h) return;
  (void)h->client()->send_json(armed ? pty_host::Kind::Arm : pty_host::Kind::Disarm,
                               pty_host::ArmRequest{h->pane_id(), armed});
}

bool PtyProc::armed() {
  auto* h = hosted();
  return h && h->armed();
}

void PtyProc::kill() {
  if (auto* l = local()) return l->kill();
  hosted()->kill();
}

std::shared_ptr<std::atomic<bool>> PtyProc::alive_flag() {
  if (auto* l = local()) return l->alive_flag();
  return hosted()->alive_flag();
}

std::optional<pty_writer::WriteError> PtyProc::write_error() {
  if (auto* l = local()) return l->writer().error();
  return hosted()->write_error();
}

std::optional<std::uint32_t> PtyProc::child_pid() {
  if (auto* l = local()) return l->child_pid();
  return hosted()->child_pid();
}

pty_flow::PtyOutput& PtyProc::output() {
  if (auto* l = local()) return l->output();
  return hosted()->output();
}

tl::expected<pty_writer::WriteReceipt, pty_writer::WriteError> PtyProc::write(std::string_view bytes) {
  if (auto* l = local()) return l->writer().submit(bytes);
  return hosted()->write_receipt(bytes);
}

// ---- piped children -----------------------------------------------------------

PipedChild::PipedChild(pid_t pid, job::GroupHandle group, int in, int out, int err)
    : pid_(pid), group_(group), in_(in), out_(out), err_(err) {}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

PipedChild::~PipedChild() { terminate(); }

void PipedChild::terminate() {
  close_fd(std::exchange(in_, -1));
  close_fd(std::exchange(out_, -1));
  close_fd(std::exchange(err_, -1));
  pid_t pid = std::exchange(pid_, -1);
  if (pid <= 1) return;
  job::posix::drop_tree(group_);
  // The group may be gone while the child itself left it; it is ours to end.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

tl::expected<PipedChild, std::string> spawn_piped(const PipedSpawn& request) {
  if (request.argv.empty()) return tl::unexpected(std::string("spawn: argv is empty"));
  for (const auto& arg : request.argv) {
    if (arg.find('\0') != std::string::npos) return tl::unexpected(std::string("spawn: argument holds a NUL byte"));
  }
  if (auto bad = invalid_env_entry(request.env)) {
    return tl::unexpected(fmt::format("spawn: invalid environment variable name {:?}", *bad));
  }
  auto program = resolve_program(request.argv.front(), request.env);
  if (!program) return tl::unexpected(program.error());

  // [0] the child's standard input, [1] output, [2] error; each pair is
  // (read end, write end), close-on-exec so no other child inherits them.
  Fd ends[3][2];
  for (auto& pair : ends) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected("spawn: " + os_error(errno));
    pair[0] = Fd(fds[0]);
    pair[1] = Fd(fds[1]);
  }
  ChildIo io;
  io.pipes[0] = ends[0][0].get();
  io.pipes[1] = ends[1][1].get();
  io.pipes[2] = ends[2][1].get();
  auto launched = fork_exec(io, *program, request.argv, request.env, request.cwd);
  if (!launched) return tl::unexpected(launched.error());
  job::GroupHandle group = job::posix::attach_pid(launched->pid);
  return PipedChild(launched->pid, group, ends[0][1].release(), ends[1][0].release(), ends[2][0].release());
}

}  // namespace backend::process
