#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "backend/process.hpp"
#include "backend/pty_host.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/ring.hpp"

// The PTY host server: owns agent terminals so that they outlive the window,
// serving one app connection at a time.
namespace backend::pty_host::server {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct HostConfig {
  std::string endpoint;    // socket address the host listens on
  std::string token;       // handshake token clients must present
  std::string install_id;  // app installation that started the host
};

// A disarm within this long after output is refused.
inline constexpr std::chrono::seconds DISARM_QUIET{30};
// A pane's unacknowledged output at which the pump stops taking its output.
inline constexpr std::uint64_t FLOW_WINDOW = 33554432;
inline constexpr std::size_t PUMP_BATCH = 65536;

struct Pane {
  explicit Pane(process::LocalPty c) : child(std::move(c)) {}
  process::LocalPty child;
  ring::PaneBuffer ring;
  std::string agent_id;
  std::string session_generation;
  std::optional<std::uint32_t> child_pid;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::chrono::steady_clock::time_point> last_output_at;
  std::optional<std::chrono::steady_clock::time_point> exit_seen_at;
  bool input_error_reported = false;
  bool armed = true;

  PaneSummary summary(const std::string& pane_id) const;
};

// What the connection does once the host lock is released.
struct Reply {
  enum class Type { Frame, Close, Stop };
  Type type = Type::Frame;
  Kind kind = Kind::Pong;
  std::string payload;
  std::string reason;  // Close only; logged, never sent
};

// Panes taken out of the host, ended by whoever holds them once unlocked.
using Released = std::vector<std::unique_ptr<Pane>>;

// The host's state; every member is guarded by the caller's host lock.
class Host {
 public:
  explicit Host(HostConfig config, Clock clock = {});

  // Handles one frame of a connection; handshaken is updated by Hello.
  std::vector<Reply> handle(const frame::Frame& frame, bool& handshaken, Released& released);

  std::vector<Reply> on_hello(const frame::Frame& frame, bool& handshaken);
  std::vector<Reply> on_spawn(const frame::Frame& frame);
  std::vector<Reply> on_attach(const frame::Frame& frame);
  void on_input(const frame::Frame& frame);
  std::vector<Reply> on_arm(const frame::Frame& frame);

  // One pump pass over every pane: collects InputError, Data and PaneDown
  // frames (in the order they must go out) and takes the down panes out.
  struct PumpPass {
    std::vector<Reply> frames;
    bool had_data = false;
  };
  PumpPass pump_pass(Released& released);

  // At the end of a connection: forget the owner, take out the disarmed
  // panes; true when no pane is left.
  bool connection_end(Released& released);
  // Takes out every pane.
  void take_all(Released& released);

  const HostConfig& config() const { return config_; }
  std::optional<std::uint32_t> owner_pid() const { return owner_pid_; }
  const std::map<std::string, std::unique_ptr<Pane>>& panes() const { return panes_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  HostConfig config_;
  Clock clock_;
  std::optional<std::uint32_t> owner_pid_;
  std::map<std::string, std::unique_ptr<Pane>> panes_;
};

struct ServeOptions {
  Clock clock;                // steady clock when empty
  bool handle_sigterm = true;  // install the SIGTERM shutdown (host mode only)
};

// Serves until the host is told to quit, the app is gone with nothing armed,
// or the grace period passes without an app; an error only when the listener
// cannot be bound or the accept thread cannot start.
tl::expected<void, std::string> serve(const HostConfig& config, std::chrono::seconds grace,
                                      const ServeOptions& options = {});

}  // namespace backend::pty_host::server
