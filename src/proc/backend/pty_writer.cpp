#include "backend/pty_writer.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace backend::pty_writer {

namespace {

constexpr const char* QUEUE_FULL = "terminal input queue is full; input was not accepted";
constexpr const char* WRITER_CLOSED = "terminal input writer closed";
constexpr const char* WRITER_STOPPED = "terminal input writer has stopped";
constexpr const char* NOT_FINISHED = "terminal writes did not finish before shutdown";

WriteError os_error(int err) {
  return WriteError{static_cast<std::errc>(err), fmt::format("{} (os error {})", std::strerror(err), err)};
}

}  // namespace

FdDestination::~FdDestination() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<void, WriteError> FdDestination::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    if (n == 0) return tl::unexpected(WriteError{std::errc::io_error, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool WriteReceipt::wait_for(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace detail {

struct Request {
  bool close = false;
  std::string bytes;
  std::size_t reserved = 0;
  WriteReceipt receipt;
};

struct State {
  std::size_t max_pending = 0;
  std::size_t capacity = 0;
  bool fail_on_full = false;
  PtyWriter::Callback progress;

  std::atomic<std::size_t> pending{0};
  std::atomic<bool> closed{false};

  std::mutex error_mu;
  std::optional<WriteError> sticky;

  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<Request> queue;
  bool stopped = false;       // the thread has ended
  bool handles_gone = false;  // no writer handle is left to send

  void notify() {
    if (!progress) return;
    try {
      progress();
    } catch (...) {
    }
  }

  // Keeps the first error only.
  void record(const WriteError& e) {
    std::lock_guard lock(error_mu);
    if (!sticky) sticky = e;
  }

  std::optional<WriteError> error() {
    std::lock_guard lock(error_mu);
    return sticky;
  }

  void release(std::size_t n) {
    if (n != 0) pending.fetch_sub(n, std::memory_order_acq_rel);
  }

  // The thread has ended: what is still queued is never written, so its
  // bytes are given back and the pending count falls to what is in flight.
  void stop() {
    std::deque<Request> left;
    {
      std::lock_guard lock(queue_mu);
      stopped = true;
      left.swap(queue);
    }
    for (const Request& r : left) release(r.reserved);
  }
};

}  // namespace detail

struct PtyWriter::Link {
  explicit Link(std::shared_ptr<detail::State> s) : state(std::move(s)) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  std::shared_ptr<detail::State> state;
  ~Link() {
    {
      std::lock_guard lock(state->queue_mu);
      state->handles_gone = true;
    }
    state->queue_cv.notify_all();
  }
};

namespace {

void run_writer(std::shared_ptr<detail::State> st, std::unique_ptr<Destination> dest) {
  for (;;) {
    detail::Request req;
    {
      std::unique_lock lock(st->queue_mu);
      st->queue_cv.wait(lock, [&] { return !st->queue.empty() || st->handles_gone; });
      if (st->queue.empty()) break;
      req = std::move(st->queue.front());
      st->queue.pop_front();
    }
    if (req.close || st->closed.load(std::memory_order_acquire)) {
      st->release(req.reserved);
      break;
    }
    auto written = dest->write_all(req.bytes);
    if (!written) {
      if (!st->closed.load(std::memory_order_acquire)) {
        st->record(written.error());
        st->notify();
      }
      st->release(req.reserved);
      break;
    }
    req.receipt.mark_done();
    st->release(req.reserved);
    st->notify();
  }
  st->stop();
  dest.reset();
}

}  // namespace

Reservation::Reservation(std::shared_ptr<detail::State> state, std::size_t bytes)
    : state_(std::move(state)), bytes_(bytes) {}

Reservation::Reservation(Reservation&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    if (state_) state_->release(bytes_);
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Reservation::~Reservation() {
  if (state_) state_->release(bytes_);
}

std::size_t Reservation::take() {
  state_.reset();
  return std::exchange(bytes_, 0);
}

PtyWriter::PtyWriter(std::shared_ptr<detail::State> state)
    : state_(state), link_(std::make_shared<Link>(std::move(state))) {}

tl::expected<PtyWriter, WriteError> PtyWriter::with_limits(std::unique_ptr<Destination> destination,
                                                           Callback progress, std::size_t max_pending,
                                                           std::size_t queue_capacity, bool fail_on_full) {
  auto st = std::make_shared<detail::State>();
  st->max_pending = max_pending;
  st->capacity = queue_capacity;
  st->fail_on_full = fail_on_full;
  st->progress = std::move(progress);
  try {
    std::thread t([st, dest = std::move(destination)]() mutable {
      ::pthread_setname_np(::pthread_self(), "pty-writer");
      try {
        run_writer(st, std::move(dest));
      } catch (const std::exception& e) {
        spdlog::error("pty writer thread failed: error={}", e.what());
      } catch (...) {
        spdlog::error("pty writer thread failed");
      }
      st->stop();
    });
    t.detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(WriteError{static_cast<std::errc>(e.code().value()), e.what()});
  }
  return PtyWriter(std::move(st));
}

tl::expected<PtyWriter, WriteError> PtyWriter::spawn(std::unique_ptr<Destination> destination, Callback notify) {
  return with_limits(std::move(destination), std::move(notify), DEFAULT_MAX_PENDING, DEFAULT_QUEUE_CAPACITY,
                     true);
}

std::optional<WriteError> PtyWriter::error() const { return state_->error(); }

tl::expected<Reservation, WriteError> PtyWriter::reserve(std::size_t count) const {
  auto& st = *state_;
  if (auto e = st.error()) return tl::unexpected(*e);
  if (st.closed.load(std::memory_order_acquire)) {
    return tl::unexpected(WriteError{std::errc::broken_pipe, WRITER_CLOSED});
  }
  std::size_t cur = st.pending.load(std::memory_order_acquire);
  while (count <= st.max_pending && cur <= st.max_pending - count) {
    if (st.pending.compare_exchange_weak(cur, cur + count, std::memory_order_acq_rel)) {
      return Reservation(state_, count);
    }
  }
  WriteError full{std::errc::operation_would_block, QUEUE_FULL};
  if (st.fail_on_full) st.record(full);
  st.notify();
  return tl::unexpected(full);
}

tl::expected<WriteReceipt, WriteError> PtyWriter::enqueue(Reservation reservation, std::string bytes) const {
  auto& st = *state_;
  WriteReceipt receipt;
  std::optional<WriteError> failure;
  {
    std::lock_guard lock(st.queue_mu);
    if (st.stopped) {
      failure = WriteError{std::errc::broken_pipe, WRITER_STOPPED};
    } else if (st.queue.size() >= st.capacity) {
      failure = WriteError{std::errc::operation_would_block, QUEUE_FULL};
    } else {
      st.queue.push_back(detail::Request{false, std::move(bytes), reservation.take(), receipt});
    }
  }
  if (!failure) {
    st.queue_cv.notify_one();
    return receipt;
  }
  if (failure->kind == std::errc::broken_pipe || st.fail_on_full) st.record(*failure);
  { Reservation dropped = std::move(reservation); }
  st.notify();
  return tl::unexpected(*failure);
}

tl::expected<WriteReceipt, WriteError> PtyWriter::submit(std::string_view bytes) const {
  auto reservation = reserve(bytes.size());
  if (!reservation) return tl::unexpected(reservation.error());
  return enqueue(std::move(*reservation), std::string(bytes));
}

std::optional<WriteError> PtyWriter::finish_pending(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto e = state_->error()) return e;
    if (state_->pending.load(std::memory_order_acquire) == 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      return WriteError{std::errc::timed_out, NOT_FINISHED};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PtyWriter::close_impl(bool fail) const {
  auto& st = *state_;
  if (st.closed.exchange(true, std::memory_order_acq_rel)) return;
  if (fail) {
    st.record(WriteError{std::errc::broken_pipe, WRITER_CLOSED});
    st.notify();
  }
  {
    std::lock_guard lock(st.queue_mu);
    if (!st.stopped) st.queue.push_back(detail::Request{true, {}, 0, WriteReceipt{}});
  }
  st.queue_cv.notify_all();
}

std::size_t PtyWriter::pending_bytes() const { return state_->pending.load(std::memory_order_acquire); }

bool PtyWriter::closed() const { return state_->closed.load(std::memory_order_acquire); }

}  // namespace backend::pty_writer
