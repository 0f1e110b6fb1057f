#include "backend/job.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

std::mutex& recorded_mutex() {
  static std::mutex mu;
  return mu;
}

std::vector<GroupRecord>& recorded() {
  static auto* list = new std::vector<GroupRecord>();  // never destroyed: the sweep runs at exit
  return *list;
}

bool usable_group(pid_t pgid) { return pgid > 1 && pgid != ::getpgrp(); }

void kill_group(pid_t pgid) {
  if (!usable_group(pgid)) return;
  ::killpg(pgid, SIGTERM);
  ::killpg(pgid, SIGKILL);
}

}  // namespace

GroupHandle attach_pid(pid_t pid) {
  if (pid <= 1) return {};
  pid_t pgid = ::getpgid(pid);
  if (pgid < 0 || !usable_group(pgid)) return GroupHandle{false, pid, pgid};
  std::lock_guard lock(recorded_mutex());
  auto& list = recorded();
  std::erase_if(list, [&](const GroupRecord& r) { return r.pid == pid; });
  list.push_back(GroupRecord{pid, pgid});
  return GroupHandle{true, pid, pgid};
}

void drop_tree(const GroupHandle& handle) {
  if (!handle.tracked) return;
  {
    std::lock_guard lock(recorded_mutex());
    std::erase_if(recorded(), [&](const GroupRecord& r) { return r.pid == handle.pid; });
  }
  kill_group(handle.pgid);
}

void terminate_group_of(pid_t pid) {
  if (pid <= 1) return;
  pid_t pgid = ::getpgid(pid);
  if (pgid > 0 && usable_group(pgid)) {
    kill_group(pgid);
  } else {
    ::kill(pid, SIGKILL);
  }
}

void sweep() noexcept {
  // try_lock: an exit from inside a locked section must not deadlock.
  std::unique_lock lock(recorded_mutex(), std::try_to_lock);
  for (const auto& r : recorded()) kill_group(r.pgid);
}

}  // namespace posix

tl::expected<void, std::string> install_kill_on_close_job() {
  static std::once_flag installed;
  std::call_once(installed, [] { std::atexit([] { posix::sweep(); }); });
  spdlog::info("installed the process-group exit sweep (best-effort orphan-proofing; unix has no kernel kill-on-close)");
  return {};
}

bool await_process_exit(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::kill(pid, 0) != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

tl::expected<void, std::string> relaunch_surviving_exit(const std::filesystem::path& exe) {
  std::string exe_s = exe.string();
  std::string await = "WENDRIX_AWAIT_PARENT_EXIT=" + std::to_string(::getpid());
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "WENDRIX_AWAIT_PARENT_EXIT=", 26) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back(await);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {exe_s.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int rc = ::posix_spawn(&child, exe_s.c_str(), nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
  return {};
}

std::optional<ParentExitWait> await_parent_exit_if_relaunched() {
  const char* raw = std::getenv("WENDRIX_AWAIT_PARENT_EXIT");
  if (!raw) return std::nullopt;
  std::string value = raw;
  ::unsetenv("WENDRIX_AWAIT_PARENT_EXIT");
  std::string text = util::utf8::lossy(value);
  std::string_view t = util::utf8::trim(text);
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  // A pid above the signed range cannot name a live process.
  bool exited = n > 0x7FFFFFFFull ? true : await_process_exit(static_cast<pid_t>(n), std::chrono::seconds(30));
  return ParentExitWait{static_cast<std::uint32_t>(n), std::chrono::steady_clock::now() - start, exited};
}

}  // namespace backend::job
