#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// One terminal's output channel: an unbounded queue of byte pieces whose
// producer (the PTY reader) is paused by a shared gate once too many bytes
// wait unread, so a stalled consumer cannot make memory grow without end.
// Taking a piece off the channel releases its bytes on the gate: no
// consumer has to remember to, so none can stall the reader by omission.
namespace pty_flow {

// Producer pauses above this many pending bytes...
inline constexpr std::size_t PAUSE_ABOVE = 4 * 1024 * 1024 - 1;
// ...and resumes once the consumer brought it down to this.
inline constexpr std::size_t RESUME_AT = 512 * 1024;

class FlowGate {
 public:
  std::size_t pending() const;
  bool paused() const;

 private:
  friend class PtySink;
  friend class PtyOutput;
  // Subtracts a consumed length (not below zero); may lift the pause.
  void release(std::size_t consumed);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  bool paused_ = false;
  bool consumer_alive_ = true;
};

namespace detail {
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pieces;
  bool producer_gone = false;
  bool consumer_gone = false;
};
}  // namespace detail

struct Empty {};
struct Disconnected {};
using TryRecv = std::variant<std::string, Empty, Disconnected>;

// Producer half, held by the reader thread.
class PtySink {
 public:
  PtySink(std::shared_ptr<detail::Queue> q, std::shared_ptr<FlowGate> gate);
  PtySink(PtySink&&) noexcept = default;
  PtySink& operator=(PtySink&&) noexcept;
  PtySink(const PtySink&) = delete;
  PtySink& operator=(const PtySink&) = delete;
  ~PtySink();

  // True when queued; false when the consumer is gone (the piece is dropped).
  // May block while the gate is paused.
  bool send(std::string piece);

  const std::shared_ptr<FlowGate>& gate() const { return gate_; }

 private:
  void hang_up();
  std::shared_ptr<detail::Queue> q_;
  std::shared_ptr<FlowGate> gate_;
};

// Consumer half, kept by the pane's process handle.
class PtyOutput {
 public:
  PtyOutput(std::shared_ptr<detail::Queue> q, std::shared_ptr<FlowGate> gate);
  PtyOutput(PtyOutput&&) noexcept = default;
  PtyOutput& operator=(PtyOutput&&) noexcept;
  PtyOutput(const PtyOutput&) = delete;
  PtyOutput& operator=(const PtyOutput&) = delete;
  ~PtyOutput();

  // Each receive releases the bytes it hands out on the gate.
  // Blocks until a piece arrives; none once the producer is gone and drained.
  std::optional<std::string> recv();
  // As recv, but gives up after the timeout (none then, too).
  std::optional<std::string> recv_for(std::chrono::milliseconds timeout);
  TryRecv try_recv();
  // True when a chunk is waiting.
  bool has_pending() const;

  // Marks the consumer gone and wakes every waiter: a blocked send returns
  // false at once, and every later send returns false without waiting.
  void release_producer();

  const std::shared_ptr<FlowGate>& gate() const { return gate_; }

 private:
  std::optional<std::string> take(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<detail::Queue> q_;
  std::shared_ptr<FlowGate> gate_;
};

std::pair<PtySink, PtyOutput> output_channel();

// One frame's share of a pane's output.
struct DrainBudget {
  std::uint64_t remaining_bytes = 0;
  // How far the last chunk taken went past the budget; carried to the next frame.
  std::uint64_t overshoot_bytes = 0;
  std::chrono::steady_clock::time_point deadline{};
};

enum class DrainOutcome : std::uint8_t { Drained = 0, MorePending = 1, Closed = 2 };

// Takes whole chunks (each released on the gate before step sees it) until
// the channel is empty, the byte budget is spent or the deadline has passed;
// the deadline is only looked at between chunks. now reads the clock.
DrainOutcome drain_with_budget(PtyOutput& output, DrainBudget& budget,
                               const std::function<void(std::string_view)>& step,
                               const std::function<std::chrono::steady_clock::time_point()>& now = {});

}  // namespace pty_flow
