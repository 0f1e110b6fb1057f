#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "backend/job.hpp"
#include "backend/pty_writer.hpp"
#include "pty_flow.hpp"

// Starting one command-line program in a fresh pseudo-terminal of its own
// session (and so its own process group), and the handle through which the
// caller reads, types, resizes, watches and ends it with its whole tree.
namespace backend::pty_host::client {
class HostedPty;
}

namespace backend::process {

struct PtySpawn {
  std::vector<std::string> argv;  // program first; must not be empty
  std::string cwd;                // empty: the spawning process's folder
  std::vector<std::pair<std::string, std::string>> env;
  bool inherit_parent_env = false;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// The child as the terminal layer hands it back. Its pid is signalled only
// until the child has been reaped, so a reused pid is never hit.
class Child {
 public:
  enum class Wait { running, exited, error };

  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Non-blocking exit check; reaps the child once it has ended.
  Wait try_wait();
  // Blocks until the child has ended.
  Wait wait();
  // SIGKILL to the child while it has not been reaped.
  void kill();
  // Raw wait status once exited.
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// What must be released to end the terminal: the process tree, then the
// master side (which hangs the terminal up).
class PtyResources {
 public:
  PtyResources(int master, std::optional<job::GroupHandle> group) : master_(master), group_(group) {}
  PtyResources(PtyResources&& other) noexcept;
  PtyResources& operator=(PtyResources&& other) noexcept;
  PtyResources(const PtyResources&) = delete;
  PtyResources& operator=(const PtyResources&) = delete;
  ~PtyResources() { release(); }

  int master() const { return master_; }
  const std::optional<job::GroupHandle>& group() const { return group_; }
  // Drops the tree (when a group is held) and closes the master.
  void release();
  // Drops the tree now; the master stays open until release.
  void drop_tree();

 private:
  int master_ = -1;
  std::optional<job::GroupHandle> group_;
};

struct ResourcesSlot {
  std::mutex mu;
  std::optional<PtyResources> value;
};

struct ChildSlot {
  explicit ChildSlot(pid_t pid) : child(pid) {}
  std::mutex mu;
  Child child;
};

// The pane's output callback; calls are serialised by the slot's lock
// (re-entrant, so a callback that ends its own pane cannot deadlock).
class CallbackSlot {
 public:
  explicit CallbackSlot(std::function<void()> cb) : cb_(std::move(cb)) {}
  void call();

 private:
  std::recursive_mutex mu_;
  std::function<void()> cb_;
};

// Takes the resources out under the lock, then releases them unlocked.
void close_resources(const std::shared_ptr<ResourcesSlot>& slot);

// Body of the reader thread: reads up to 8192 bytes at a time and hands each
// read on as one chunk, calling the callback after each, until end of output,
// a read error or the consumer going away.
void pump_reader(int reader, pty_flow::PtySink& sink, const std::shared_ptr<CallbackSlot>& callback);

// The handle of a running local terminal. Releasing it ends the terminal.
class LocalPty {
 public:
  LocalPty(pty_writer::PtyWriter writer, pty_flow::PtyOutput output, std::shared_ptr<ResourcesSlot> resources,
           std::shared_ptr<ChildSlot> child, std::shared_ptr<std::atomic<bool>> alive, std::uint16_t cols,
           std::uint16_t rows);
  LocalPty(LocalPty&& other) noexcept;
  LocalPty& operator=(LocalPty&& other) noexcept;
  LocalPty(const LocalPty&) = delete;
  LocalPty& operator=(const LocalPty&) = delete;
  ~LocalPty();

  const pty_writer::PtyWriter& writer() const { return *writer_; }
  pty_flow::PtyOutput& output() { return *output_; }
  bool alive() const { return alive_->load(); }
  const std::shared_ptr<std::atomic<bool>>& alive_flag() const { return alive_; }
  std::uint16_t cols() const { return cols_; }
  std::uint16_t rows() const { return rows_; }
  bool closed() const;

  // Ends the terminal: writer and output closed, tree dropped, child
  // killed (waiting at most 250 ms), master closed.
  void kill();
  void resize(std::uint16_t cols, std::uint16_t rows);
  bool has_exited();
  std::optional<std::uint32_t> child_pid();

 private:
  std::optional<pty_writer::PtyWriter> writer_;
  std::optional<pty_flow::PtyOutput> output_;
  std::shared_ptr<ResourcesSlot> resources_;
  std::shared_ptr<ChildSlot> child_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::uint16_t cols_ = 0;
  std::uint16_t rows_ = 0;
};

// The environment a spawn gives its child: the parent's (when inherited),
// TERM, the request's pairs in order, then the scratch-folder variables
// when a scratch folder is given.
tl::expected<std::map<std::string, std::string>, std::string> build_environment(
    const PtySpawn& spawn, const std::optional<std::filesystem::path>& scratch);

// Starts spawn.argv in a new terminal. on_output runs (on any of the pane's
// threads) after every output chunk, every finished or failed write, a kill
// and the end of output or exit.
tl::expected<LocalPty, std::string> spawn(const PtySpawn& request, std::function<void()> on_output);

// An agent pane's process: a local terminal or a pane in the PTY host.
class PtyProc {
 public:
  explicit PtyProc(LocalPty local);
  explicit PtyProc(std::unique_ptr<pty_host::client::HostedPty> hosted);
  PtyProc(PtyProc&&) noexcept;
  PtyProc& operator=(PtyProc&&) noexcept;
  ~PtyProc();

  void resize(std::uint16_t cols, std::uint16_t rows);
  // The PTY's size as last set by the spawn or a resize.
  std::pair<std::uint16_t, std::uint16_t> size() const { return {cols_, rows_}; }
  bool has_exited();
  void request_arm(bool armed);
  // A hosted pane's arming; a local one is never armed.
  bool armed();
  // Ends the child: the local kill, or the hosted kill.
  void kill();
  // The alive flag the process layer keeps.
  std::shared_ptr<std::atomic<bool>> alive_flag();
  // The sticky write error, if any.
  std::optional<pty_writer::WriteError> write_error();
  std::optional<std::uint32_t> child_pid();
  // The pane's output, whichever side produces it.
  pty_flow::PtyOutput& output();
  // Queues input for the terminal.
  tl::expected<pty_writer::WriteReceipt, pty_writer::WriteError> write(std::string_view bytes);

  LocalPty* local() { return std::get_if<LocalPty>(&v_); }
  pty_host::client::HostedPty* hosted();

 private:
  std::variant<LocalPty, std::unique_ptr<pty_host::client::HostedPty>> v_;
  std::uint16_t cols_ = 0;
  std::uint16_t rows_ = 0;
};

// A program on pipes: standard input, output and error are pipes to us, it
// runs in a process group of its own (recorded for the exit sweep), its
// environment is exactly `env` (nothing is inherited) and it gets no other
// descriptor of ours.
struct PipedSpawn {
  std::vector<std::string> argv;  // program first; must not be empty
  std::string cwd;                // empty: the spawning process's folder
  std::map<std::string, std::string> env;
};

// The running piped child. Releasing it ends its whole group.
class PipedChild {
 public:
  PipedChild(pid_t pid, job::GroupHandle group, int in, int out, int err);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  pid_t pid() const { return pid_; }
  const job::GroupHandle& group() const { return group_; }
  // Our ends of its standard streams, each handed over once (then -1); the
  // taker closes it.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }
  // Closes our ends still held, ends the group (SIGTERM, 300 ms, SIGKILL),
  // kills the child itself and reaps it. Safe to call twice.
  void terminate();

 private:
  pid_t pid_ = -1;
  job::GroupHandle group_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

tl::expected<PipedChild, std::string> spawn_piped(const PipedSpawn& request);

}  // namespace backend::process
