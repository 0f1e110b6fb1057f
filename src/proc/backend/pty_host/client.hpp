#pragma once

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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "backend/process.hpp"
#include "backend/pty_host.hpp"
#include "backend/pty_host/policy.hpp"
#include "backend/pty_host/transport.hpp"
#include "backend/pty_writer.hpp"
#include "pty_flow.hpp"
#include "util/channel.hpp"

// The app's side of the PTY host: one connection with its reader and
// writer, the hosted panes on it, host start and discovery, and pane spawn
// and adoption through the host.
namespace backend::pty_host::client {

// Why joining a host failed.
struct JoinFailure {
  enum class Type { Failed, Skew, Owned };
  Type type = Type::Failed;
  std::string text;         // Failed
  std::uint32_t number = 0;  // Skew: the host's protocol; Owned: the owner's pid
  std::string display() const;
  static JoinFailure failed(std::string text) { return JoinFailure{Type::Failed, std::move(text), 0}; }
};

struct ErrorSlot {
  std::mutex mu;
  std::optional<std::string> text;
};

struct NotifySlot {
  explicit NotifySlot(std::function<void()> f) : fn(std::move(f)) {}
  std::mutex mu;
  std::function<void()> fn;
};

struct PaneRoute {
  std::shared_ptr<pty_flow::PtySink> sink;  // reset once the pane is down
  std::shared_ptr<ErrorSlot> input_error;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<std::atomic<bool>> armed;
  std::shared_ptr<NotifySlot> notify;
  std::uint64_t received = 0;
  std::uint64_t acknowledged = 0;
  void run_notify() const;
};

// A spawn or attach answer: the pane is ready, or the host reported it down.
using ReadyAnswer = std::variant<PaneReady, PaneDown>;
using HandshakeAnswer = std::variant<HelloAck, JoinFailure>;

struct Shared {
  std::atomic<bool> connected{true};
  std::mutex routes_mu;
  std::map<std::string, PaneRoute> routes;
  std::mutex waiters_mu;
  std::map<std::string, std::shared_ptr<util::channel::Channel<ReadyAnswer>>> waiters;
  std::mutex handshake_mu;
  std::shared_ptr<util::channel::Channel<HandshakeAnswer>> handshake;
  void disconnect();
};

// The single encoder of outgoing frames: header and payload as one buffer,
// reserved against the writer's budget, then queued.
tl::expected<pty_writer::WriteReceipt, pty_writer::WriteError> queue_frame(const pty_writer::PtyWriter& writer,
                                                                          Kind kind, std::string_view payload);

class HostClient {
 public:
  struct Joined;
  // `timeout` bounds the handshake; `connect_wait` how long a socket that is
  // not listening yet is retried (by default as long as the handshake). A
  // host recorded by an earlier run is either listening or gone, so its
  // missing or refused socket is an answer at once (zero).
  static tl::expected<Joined, JoinFailure> connect(const transport::Endpoint& endpoint, const std::string& token,
                                                   std::chrono::milliseconds timeout,
                                                   std::optional<std::chrono::milliseconds> connect_wait = {});

  tl::expected<void, std::string> send(Kind kind, std::string_view payload) const;
  template <class T>
  tl::expected<void, std::string> send_json(Kind kind, const T& message) const {
    return send(kind, sjson::to_text(message));
  }
  void quit() const;
  void forget(const std::string& pane_id) const;
  // Connected and the writer has no sticky error.
  bool usable() const;

  const pty_writer::PtyWriter& writer() const { return writer_; }
  const std::string& install_id() const { return install_id_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  HostClient(pty_writer::PtyWriter writer, std::string install_id, std::shared_ptr<Shared> shared, int socket_fd);
  ~HostClient();
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

 private:
  pty_writer::PtyWriter writer_;
  std::string install_id_;
  std::shared_ptr<Shared> shared_;
  int socket_fd_;  // a handle of the socket, to hang it up when dropped
};

struct HostClient::Joined {
  std::shared_ptr<HostClient> client;
  std::vector<PaneSummary> panes;
};

// The app-side handle of one pane in the host.
class HostedPty {
 public:
  HostedPty(pty_flow::PtyOutput output, std::string pane_id, std::optional<std::uint32_t> child_pid,
            std::shared_ptr<ErrorSlot> input_error, std::shared_ptr<std::atomic<bool>> armed,
            std::shared_ptr<HostClient> client, std::shared_ptr<std::atomic<bool>> alive, std::uint16_t cols,
            std::uint16_t rows);
  ~HostedPty();
  HostedPty(const HostedPty&) = delete;
  HostedPty& operator=(const HostedPty&) = delete;

  tl::expected<pty_writer::WriteReceipt, pty_writer::WriteError> write_receipt(std::string_view bytes);
  std::optional<pty_writer::WriteError> write_error() const;
  void kill();

  pty_flow::PtyOutput& output() { return output_; }
  const std::string& pane_id() const { return pane_id_; }
  std::optional<std::uint32_t> child_pid() const { return child_pid_; }
  bool alive() const { return alive_->load(std::memory_order_acquire); }
  const std::shared_ptr<std::atomic<bool>>& alive_flag() const { return alive_; }
  bool armed() const { return armed_->load(std::memory_order_acquire); }
  const std::shared_ptr<HostClient>& client() const { return client_; }
  std::uint16_t spawn_cols() const { return spawn_cols_; }
  std::uint16_t spawn_rows() const { return spawn_rows_; }

 private:
  pty_flow::PtyOutput output_;
  std::string pane_id_;
  std::optional<std::uint32_t> child_pid_;
  std::shared_ptr<ErrorSlot> input_error_;
  std::shared_ptr<std::atomic<bool>> armed_;
  std::shared_ptr<HostClient> client_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::uint16_t spawn_cols_;
  std::uint16_t spawn_rows_;
  bool ended_ = false;
};

// ---- host start, discovery and version skew ----

struct SkewedHost {
  std::string endpoint;
  std::string token;
  std::uint32_t protocol = 0;
};

// How this process starts hosts: the program (our own executable when
// empty), an optional grace period, and how long a join may take.
struct StartOptions {
  std::filesystem::path exe;
  std::optional<std::uint64_t> grace_seconds;
  std::chrono::milliseconds join_timeout{10000};
  // After a failed start, the next attempt waits this long.
  std::chrono::milliseconds retry_after{5000};
};
void set_start_options(StartOptions options);

std::string install_id();
std::shared_ptr<HostClient> host();
void begin_discovery();
void ensure_discovered();
// Whether this process's discovery has run to its end (never blocks).
bool discovery_finished();
std::shared_ptr<HostClient> discovered_host();
void quit_discovered_host();
tl::expected<std::shared_ptr<HostClient>, std::string> start_host();
std::optional<SkewedHost> skewed_host();
tl::expected<void, std::string> stop_skewed_host();
// The stop on a thread of its own: its one result, then the channel closes.
std::shared_ptr<util::channel::Channel<tl::expected<void, std::string>>> begin_stop_skewed_host();
policy::SurvivalPolicy effective_policy(policy::SurvivalPolicy requested);

// ---- pane spawn and adoption ----

tl::expected<process::PtyProc, std::string> spawn_for_pane(const std::string& pane_id, const std::string& agent_id,
                                                           const std::string& session_generation,
                                                           const process::PtySpawn& spawn,
                                                           policy::SurvivalPolicy policy,
                                                           std::function<void()> on_output);

struct Adopted {
  process::PtyProc proc;
  std::uint64_t replay_bytes = 0;
};
tl::expected<Adopted, std::string> attach_for_pane(const std::string& pane_id, std::function<void()> on_output);

bool pane_is_adoptable(const std::string& agent_id);
std::optional<std::string> take_adoptable_pane(const std::string& agent_id);
bool discard_adoptable_pane(const std::string& agent_id);
void begin_handover();
bool handing_over();
void finish_writes_on_exit();

}  // namespace backend::pty_host::client
