#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "core/state/store.hpp"

// The in-process core as the shell sees it: started on its own thread with
// its own asynchronous runtime, serving the REST API on a loopback port.
namespace core {

// The per-run control token: 64 lowercase hex digits, only ever in memory.
struct ControlToken {
  std::shared_ptr<const std::string> value;
  const std::string& str() const { return *value; }
};

// A stop request that is not lost when given before anyone waits: one
// stored permit.
class ShutdownSignal {
 public:
  void notify();
  void wait();
  // True when a signal was (or had been) given within the timeout.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
};

// Receives the freshly loaded store before any worker starts (self-tests
// point it at their own files and seed fixture state).
using StartHook = std::function<void(store::Store&)>;

class CoreHandle {
 public:
  CoreHandle(store::Store store, std::optional<std::filesystem::path> temp_root,
             std::shared_ptr<ShutdownSignal> signal, ControlToken token, std::thread thread,
             std::uint16_t port, bool previous_run_unclean);
  ~CoreHandle();
  CoreHandle(CoreHandle&&) noexcept;
  CoreHandle& operator=(CoreHandle&&) = delete;
  CoreHandle(const CoreHandle&) = delete;
  CoreHandle& operator=(const CoreHandle&) = delete;

  // The clean shutdown sequence: release waiting questions, forget the
  // pairing code, delete Unreal link files, remove the run marker, signal
  // the server, save the store. Does not join the core thread.
  void shutdown() const;

  // The same sequence as separate steps, in order (for a caller that runs
  // them itself); each holds what it needs and outlives the handle.
  std::vector<std::function<void()>> shutdown_steps() const;

  // Waits for the core thread to end (after a shutdown signal).
  void join();

  const store::Store& store() const { return store_; }
  std::uint16_t port() const { return port_; }
  const std::string& control_token() const { return token_.str(); }
  // What the run marker said: the previous run ended without a clean
  // shutdown. Runs that skip the marker report a clean previous exit.
  bool previous_run_unclean() const { return previous_unclean_; }
  const std::optional<std::filesystem::path>& temporary_data_root() const { return temp_root_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

 private:
  store::Store store_;
  std::optional<std::filesystem::path> temp_root_;
  std::shared_ptr<ShutdownSignal> signal_;
  ControlToken token_;
  std::optional<std::thread> thread_;
  std::uint16_t port_ = 0;
  bool previous_unclean_ = false;
  bool moved_from_ = false;
};

// Starts the core and blocks until it has bound its port or failed. With a
// start-up hook the run uses the hook's files; without one, a command-line
// argument of the form "--…-smoke" moves the run's files into a throwaway
// temporary root.
tl::expected<CoreHandle, std::string> spawn_core_full(StartHook hook = {});

// The arguments of this process, read from /proc/self/cmdline (invalid
// UTF-8 replaced).
std::vector<std::string> process_args();

// True for an argument that begins with "--" and ends with "-smoke".
bool is_smoke_arg(const std::string& arg);

}  // namespace core
