#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

// The single writer of a terminal's input: a bounded queue drained in order
// by a "pty-writer" thread, so typing never blocks the caller on a child
// that stopped reading.
namespace backend::pty_writer {

struct WriteError {
  std::errc kind{};
  std::string message;
  bool operator==(const WriteError&) const = default;
};

// Where the thread writes; owned by the thread and dropped when it stops.
class Destination {
 public:
  virtual ~Destination() = default;
  // Writes all of bytes or fails.
  virtual tl::expected<void, WriteError> write_all(std::string_view bytes) = 0;
};

// A file descriptor destination; closes the descriptor when dropped.
class FdDestination final : public Destination {
 public:
  explicit FdDestination(int fd) : fd_(fd) {}
  ~FdDestination() override;
  FdDestination(const FdDestination&) = delete;
  FdDestination& operator=(const FdDestination&) = delete;
  tl::expected<void, WriteError> write_all(std::string_view bytes) override;

 private:
  int fd_;
};

// Shared completion flag of one queued write.
class WriteReceipt {
 public:
  WriteReceipt() : done_(std::make_shared<std::atomic<bool>>(false)) {}
  bool done() const { return done_->load(std::memory_order_acquire); }
  // Polls until done or the timeout passes; true when done.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void mark_done() const { done_->store(true, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
};

namespace detail {
struct State;
}

// Bytes counted against the pending budget, not yet queued. Dropping an
// unused reservation gives its bytes back.
class Reservation {
 public:
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();
  std::size_t bytes() const { return bytes_; }

 private:
  friend class PtyWriter;
  Reservation(std::shared_ptr<detail::State> state, std::size_t bytes);
  std::size_t take();
  std::shared_ptr<detail::State> state_;
  std::size_t bytes_ = 0;
};

inline constexpr std::size_t DEFAULT_QUEUE_CAPACITY = 4096;
inline constexpr std::size_t DEFAULT_MAX_PENDING = 16 * 1024 * 1024;

class PtyWriter {
 public:
  using Callback = std::function<void()>;

  // Starts the writer thread; fails only when the thread cannot start.
  static tl::expected<PtyWriter, WriteError> with_limits(std::unique_ptr<Destination> destination,
                                                         Callback progress, std::size_t max_pending,
                                                         std::size_t queue_capacity, bool fail_on_full);
  // A pseudo-terminal's writer: 4096 requests, 16 MiB pending, and a full
  // queue fails it for good (a child that stopped reading loses no later
  // keystroke silently in the middle of a message).
  static tl::expected<PtyWriter, WriteError> spawn(std::unique_ptr<Destination> destination, Callback notify);

  // A copy of the first error the writer met, or none.
  std::optional<WriteError> error() const;

  tl::expected<Reservation, WriteError> reserve(std::size_t count) const;
  tl::expected<WriteReceipt, WriteError> enqueue(Reservation reservation, std::string bytes) const;
  // reserve + enqueue of a copy of bytes.
  tl::expected<WriteReceipt, WriteError> submit(std::string_view bytes) const;

  // The recorded error as soon as there is one; none once nothing is
  // pending; a timeout error once the limit has passed. Polls every 2 ms.
  std::optional<WriteError> finish_pending(std::chrono::milliseconds limit) const;

  // Only the first call acts. With fail, later input fails with the sticky
  // "terminal input writer closed" and the hook is told.
  void close_impl(bool fail) const;

  std::size_t pending_bytes() const;
  bool closed() const;

 private:
  struct Link;
  explicit PtyWriter(std::shared_ptr<detail::State> state);
  std::shared_ptr<detail::State> state_;
  // Shared by every copy; the last copy going away lets the thread end.
  std::shared_ptr<Link> link_;
};

}  // namespace backend::pty_writer
