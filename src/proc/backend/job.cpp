#include "backend/job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/utf8.hpp"

extern char** environ;

namespace backend::job {

namespace posix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds TREE_GRACE{300};
constexpr milliseconds TERMINATE_GRACE{2000};
constexpr milliseconds GROUP_PROBE{20};

// The record list and its lock are never destroyed: the exit sweep runs
// from the exit-handler list, possibly after static destructors have run.
struct Recorded {
  std::mutex mu;
  std::vector<GroupRecord> list;
};

Recorded& recorded_state() {
  static Recorded* r = new Recorded();
  return *r;
}

// The pid that registered the sweep; a forked copy that exits must not
// sweep its parent's children.
std::atomic<pid_t>& sweep_owner() {
  static std::atomic<pid_t>* owner = new std::atomic<pid_t>(0);
  return *owner;
}

// Groups we may signal: never 0, 1, negative ids or our own group.
bool signallable_group(pid_t pgid) { return pgid > 1 && pgid != ::getpgrp(); }

void signal_group(pid_t pgid, int sig) {
  if (signallable_group(pgid)) ::killpg(pgid, sig);
}

// The state letter and group of /proc/<pid>/stat; false when unreadable.
bool read_stat(const char* pid_dir, char& state, long& pgrp) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_dir);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp ..."; comm may hold anything, so go from
  // the last parenthesis.
  char* paren = std::strrchr(buf, ')');
  if (!paren) return false;
  long ppid = 0;
  return std::sscanf(paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3;
}

// Whether the group has a member that has not ended. The kernel still
// counts an exited, unreaped child as a member, which must not hold a tree
// drop for its whole grace period.
bool group_has_members(pid_t pgid) {
  if (!signallable_group(pgid) || ::killpg(pgid, 0) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool live = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char state = 0;
    long pgrp = 0;
    if (read_stat(e->d_name, state, pgrp) && pgrp == pgid && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

// Whether the recorded group still belongs to the recorded child: the pid
// is still in it, or the pid is gone but the group lives on. A pid reused
// by a process in another group fails both tests.
bool still_childs_group(const GroupRecord& r) {
  if (r.pid <= 1 || !signallable_group(r.pgid)) return false;
  pid_t current = ::getpgid(r.pid);
  if (current >= 0) return current == r.pgid;
  return errno == ESRCH && group_has_members(r.pgid);
}

void end_group(pid_t pgid, milliseconds grace) {
  signal_group(pgid, SIGTERM);
  auto deadline = Clock::now() + grace;
  for (;;) {
    if (Clock::now() >= deadline) {
      signal_group(pgid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(GROUP_PROBE);
    if (!group_has_members(pgid)) return;
  }
}

}  // namespace

GroupHandle attach_pid(pid_t pid) {
  pid_t pgid = pid > 1 ? ::getpgid(pid) : -1;
  pid_t own = ::getpgrp();
  if (pgid < 0) {
    spdlog::warn(
        "kernel would not report a process group for this child (it may have already exited); its tree is left "
        "to the OS");
    return GroupHandle{false, pid, 0};
  }
  if (pgid == 0 || pgid == own) {
    spdlog::warn(
        "child shares Wendrix's process group; its tree cannot be killed without killing Wendrix, so it is left "
        "to the OS");
    return GroupHandle{false, pid, pgid};
  }
  auto& r = recorded_state();
  {
    std::lock_guard lock(r.mu);
    std::erase_if(r.list, [&](const GroupRecord& g) { return g.pid == pid; });
    r.list.push_back(GroupRecord{pid, pgid});
  }
  return GroupHandle{true, pid, pgid};
}

void drop_tree(const GroupHandle& handle) {
  if (!handle.tracked) return;
  auto& r = recorded_state();
  {
    std::lock_guard lock(r.mu);
    std::erase_if(r.list, [&](const GroupRecord& g) { return g.pid == handle.pid; });
  }
  if (!still_childs_group(GroupRecord{handle.pid, handle.pgid})) return;
  end_group(handle.pgid, TREE_GRACE);
}

void terminate_group_of(pid_t pid) {
  if (pid <= 1 || pid == ::getpid()) return;
  pid_t pgid = ::getpgid(pid);
  if (pgid < 0) return;  // no such process: nothing of ours to end
  if (pgid == 0 || pgid == ::getpgrp()) {
    ::kill(pid, SIGKILL);
    return;
  }
  end_group(pgid, TERMINATE_GRACE);
}

void sweep() noexcept {
  if (sweep_owner().load() != ::getpid()) return;
  auto& r = recorded_state();
  std::vector<GroupRecord> taken;
  {
    std::lock_guard lock(r.mu);
    taken.swap(r.list);
  }
  for (const auto& g : taken) {
    if (still_childs_group(g)) signal_group(g.pgid, SIGKILL);
  }
}

std::vector<GroupRecord> recorded() {
  auto& r = recorded_state();
  std::lock_guard lock(r.mu);
  return r.list;
}

}  // namespace posix

namespace {

void run_sweep() { posix::sweep(); }

bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // An exited child that nobody has reaped yet still answers the probe.
  char dir[16];
  std::snprintf(dir, sizeof dir, "%d", static_cast<int>(pid));
  char state = 0;
  long pgrp = 0;
  if (!posix::read_stat(dir, state, pgrp)) return false;
  return state == 'Z' || state == 'X';
}

}  // namespace

tl::expected<void, std::string> install_kill_on_close_job() {
  static std::once_flag* installed = new std::once_flag();
  bool failed = false;
  std::call_once(*installed, [&] {
    posix::sweep_owner().store(::getpid());
    posix::recorded();  // create the records before the handler exists
    if (std::atexit(run_sweep) != 0) failed = true;
  });
  if (failed) return tl::unexpected(std::string("register the exit sweep"));
  spdlog::info("installed the process-group exit sweep (best-effort orphan-proofing; unix has no kernel kill-on-close)");
  return {};
}

bool await_process_exit(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (process_ended(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// Default signal dispositions, an empty mask and, when asked, a group of the
// child's own.
void init_clean_spawn_attr(posix_spawnattr_t& attr, bool own_group) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

}  // namespace

tl::expected<pid_t, int> spawn_clean(const std::string& exe, std::vector<std::string> args,
                                     std::string_view env_name, const std::string& env_value, bool own_group) {
  const std::string key = std::string(env_name) + "=";
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, key.size()) != key) env_store.emplace_back(*e);
  }
  env_store.push_back(key + env_value);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  init_clean_spawn_attr(attr, own_group);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int rc = ::posix_spawn(&child, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tl::unexpected(rc);
  return child;
}

CaptureResult run_captured_full(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                std::chrono::milliseconds timeout, const CaptureOptions& options) {
  CaptureResult run;
  if (argv.empty()) {
    run.start_error = "no program to run";
    return run;
  }
  std::map<std::string, std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    merged.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_store, args = argv;
  for (const auto& [k, v] : merged) env_store.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& s : env_store) ev.push_back(s.data());
  ev.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawnattr_t attr;
  init_clean_spawn_attr(attr, true);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string cwd = options.cwd.string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int rc = ::posix_spawnp(&child, args[0].c_str(), &actions, &attr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    run.start_error = std::strerror(rc);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  bool reaped = false;
  // Past the keep limit a stream is still drained, so a verbose command is
  // never stopped by a closed pipe.
  while (open_streams > 0 || !reaped) {
    if (!reaped) {
      int status = 0;
      pid_t got = ::waitpid(child, &status, WNOHANG);
      if (got == child) {
        reaped = true;
        run.status = status;
      } else if (got < 0 && errno != EINTR) {
        run.start_error = std::strerror(errno);
        reaped = true;  // nothing left to reap
        break;
      }
      if (reaped && open_streams == 0) break;
    }
    if (options.cancel && options.cancel->load()) {
      run.cancelled = !reaped;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (open_streams == 0) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
      continue;
    }
    // Short waits while the child runs so its end is seen without its pipes.
    const int wait_ms =
        static_cast<int>(reaped && !options.cancel ? left.count() : std::min<long long>(left.count(), 100));
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        const std::size_t have = sinks[i]->size();
        if (have < options.keep_bytes)
          sinks[i]->append(buf, std::min(static_cast<std::size_t>(got), options.keep_bytes - have));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!reaped) {
    // Until reaped the child's pid (and so its group id) cannot be reused.
    ::kill(-child, SIGKILL);
    run.timed_out = !run.cancelled;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (open_streams > 0 || run.start_error) {
    // The child ended but something of its group still holds a pipe.
    ::kill(-child, SIGKILL);
  }
  return run;
}

std::optional<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env,
                                        std::chrono::milliseconds timeout) {
  CaptureResult r = run_captured_full(argv, env, timeout);
  if (r.start_error || r.timed_out || !r.status) return std::nullopt;
  CapturedRun run;
  run.out = std::move(r.out);
  run.err = std::move(r.err);
  run.status = *r.status;
  return run;
}

tl::expected<void, std::string> relaunch_surviving_exit(const std::filesystem::path& exe) {
  const std::string exe_s = exe.string();
  auto child = spawn_clean(exe_s, {exe_s}, "WENDRIX_AWAIT_PARENT_EXIT", std::to_string(::getpid()), false);
  if (!child) {
    const int rc = child.error();
    return tl::unexpected(fmt::format("start {}: {} (os error {})", exe_s, std::strerror(rc), rc));
  }
  return {};
}

std::optional<ParentExitWait> await_parent_exit_if_relaunched() {
  const char* raw = std::getenv("WENDRIX_AWAIT_PARENT_EXIT");
  if (!raw) return std::nullopt;
  std::string value = raw;
  ::unsetenv("WENDRIX_AWAIT_PARENT_EXIT");
  if (!util::utf8::valid(value)) return std::nullopt;
  std::string_view t = util::utf8::trim(value);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || n == 0) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  // A pid above the signed range cannot name a live process.
  bool exited = n > 0x7FFFFFFFu ? true : await_process_exit(static_cast<pid_t>(n), std::chrono::seconds(30));
  return ParentExitWait{n, std::chrono::steady_clock::now() - start, exited};
}

}  // namespace backend::job
