#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include <tl/expected.hpp>

// Child process groups: recording, tree kill, the exit sweep and the
// relaunch handshake between an old and a new process of the program.
namespace backend::job {

struct GroupRecord {
  pid_t pid = 0;
  pid_t pgid = 0;
};

struct GroupHandle {
  bool tracked = false;
  pid_t pid = 0;
  pid_t pgid = 0;
};

struct ParentExitWait {
  std::uint32_t pid = 0;
  std::chrono::nanoseconds waited{0};
  bool exited = false;
};

namespace posix {
// Records the child's process group so that the exit sweep can end it.
// Never fails: a child whose group is unknown or shared with ours comes
// back untracked (and is left to the OS).
GroupHandle attach_pid(pid_t pid);
// Forgets the record and ends the group (SIGTERM, 300 ms grace, SIGKILL)
// while it is still the child's. Inert for an untracked handle.
void drop_tree(const GroupHandle& handle);
// Ends the group of any pid (SIGTERM, 2 s grace, SIGKILL), or only that
// process when it shares our group. Does not touch the records.
void terminate_group_of(pid_t pid);
// SIGKILLs every recorded group that is still its child's; runs from the
// exit-handler list, so it neither waits nor throws.
void sweep() noexcept;
// A copy of the recorded groups, in insertion order.
std::vector<GroupRecord> recorded();
}  // namespace posix

// Registers the exit sweep once per process.
tl::expected<void, std::string> install_kill_on_close_job();

// True when the process is gone (an ended, unreaped process counts as gone;
// so does a pid that is not positive); polls every 50 ms. A zero timeout is
// a single check.
bool await_process_exit(pid_t pid, std::chrono::milliseconds timeout);

// Starts `exe` with `args` (args[0] included) and this process's environment
// with `env_name` set to `env_value` in place of any inherited value; the
// child gets default signal dispositions, an empty mask and only descriptors
// 0-2, and a process group of its own when `own_group`. Does not wait for it.
// Returns the child's pid or the errno of the failure.
tl::expected<pid_t, int> spawn_clean(const std::string& exe, std::vector<std::string> args,
                                     std::string_view env_name, const std::string& env_value, bool own_group);

struct CapturedRun {
  std::string out;
  std::string err;
  int status = 0;  // raw wait status
};
// Runs argv[0] (looked up on PATH when it has no '/') with standard input on
// /dev/null, this process's environment with `env` laid over it, and a
// process group of its own; collects both output streams. None when it
// cannot start or has not ended within `timeout`, in which case its whole
// group is killed. Each stream keeps its first 64 KiB.
std::optional<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env,
                                        std::chrono::milliseconds timeout);

struct CaptureOptions {
  std::filesystem::path cwd;              // empty: this process's folder
  std::size_t keep_bytes = 65'536;        // per stream; the rest is read and dropped
  const std::atomic<bool>* cancel = nullptr;  // when set, ends the run as at the limit
};
struct CaptureResult {
  std::string out;
  std::string err;
  std::optional<int> status;              // raw wait status of the child
  std::optional<std::string> start_error; // why it could not start
  bool timed_out = false;                 // still running at the limit (group killed)
  bool cancelled = false;                 // ended early through `cancel`
};
// run_captured with the reasons kept: the child is awaited (polling its
// state) while both streams are drained; at the limit its whole group is
// killed and nothing more is waited for, even if an escaped descendant
// still holds a pipe open.
CaptureResult run_captured_full(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                std::chrono::milliseconds timeout, const CaptureOptions& options = {});

// Starts the executable with no arguments and WENDRIX_AWAIT_PARENT_EXIT set
// to this process's id; does not wait for it.
tl::expected<void, std::string> relaunch_surviving_exit(const std::filesystem::path& exe);

// Reads and removes WENDRIX_AWAIT_PARENT_EXIT and waits (at most 30 s) for
// the named process to exit.
std::optional<ParentExitWait> await_parent_exit_if_relaunched();

}  // namespace backend::job
