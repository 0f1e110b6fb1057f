#include "pty_flow.hpp"

#include <chrono>

namespace pty_flow {

void FlowGate::release(std::size_t consumed) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    pending_ = consumed >= pending_ ? 0 : pending_ - consumed;
    if (pending_ <= RESUME_AT && paused_) {
      paused_ = false;
      wake = true;
    }
  }
  if (wake) cv_.notify_all();
}

std::size_t FlowGate::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

bool FlowGate::paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

PtySink::PtySink(std::shared_ptr<detail::Queue> q, std::shared_ptr<FlowGate> gate)
    : q_(std::move(q)), gate_(std::move(gate)) {}

PtySink& PtySink::operator=(PtySink&& other) noexcept {
  if (this != &other) {
    hang_up();
    q_ = std::move(other.q_);
    gate_ = std::move(other.gate_);
  }
  return *this;
}

PtySink::~PtySink() { hang_up(); }

void PtySink::hang_up() {
  if (!q_) return;
  {
    std::lock_guard lock(q_->mu);
    q_->producer_gone = true;
  }
  q_->cv.notify_all();
  q_.reset();
}

bool PtySink::send(std::string piece) {
  if (!q_) return false;
  const std::size_t len = piece.size();
  {
    std::unique_lock lock(gate_->mu_);
    if (gate_->pending_ > PAUSE_ABOVE) gate_->paused_ = true;
    while (gate_->paused_ && gate_->consumer_alive_) {
      gate_->cv_.wait_for(lock, std::chrono::milliseconds(250));
      if (gate_->pending_ <= RESUME_AT) gate_->paused_ = false;
    }
    gate_->pending_ += len;
  }
  bool queued = false;
  {
    std::lock_guard lock(q_->mu);
    if (!q_->consumer_gone) {
      q_->pieces.push_back(std::move(piece));
      queued = true;
    }
  }
  if (queued) {
    q_->cv.notify_one();
    return true;
  }
  gate_->release(len);
  return false;
}

PtyOutput::PtyOutput(std::shared_ptr<detail::Queue> q, std::shared_ptr<FlowGate> gate)
    : q_(std::move(q)), gate_(std::move(gate)) {}

PtyOutput& PtyOutput::operator=(PtyOutput&& other) noexcept {
  if (this != &other) {
    if (q_) release_producer();
    q_ = std::move(other.q_);
    gate_ = std::move(other.gate_);
  }
  return *this;
}

PtyOutput::~PtyOutput() {
  if (q_) release_producer();
}

void PtyOutput::release_producer() {
  if (!q_) return;
  // The queue first: a producer woken by the gate must already find the
  // consumer gone.
  {
    std::lock_guard lock(q_->mu);
    q_->consumer_gone = true;
  }
  q_->cv.notify_all();
  {
    std::lock_guard lock(gate_->mu_);
    gate_->consumer_alive_ = false;
  }
  gate_->cv_.notify_all();
}

// Pops the front piece (the queue lock held), then releases its bytes on
// the gate with the queue unlocked: the gate's lock is never taken inside
// the queue's.
std::optional<std::string> PtyOutput::take(std::unique_lock<std::mutex>& lock) {
  if (q_->pieces.empty()) return std::nullopt;
  std::string piece = std::move(q_->pieces.front());
  q_->pieces.pop_front();
  lock.unlock();
  gate_->release(piece.size());
  return piece;
}

std::optional<std::string> PtyOutput::recv() {
  if (!q_) return std::nullopt;
  std::unique_lock lock(q_->mu);
  q_->cv.wait(lock, [&] { return !q_->pieces.empty() || q_->producer_gone; });
  return take(lock);
}

std::optional<std::string> PtyOutput::recv_for(std::chrono::milliseconds timeout) {
  if (!q_) return std::nullopt;
  std::unique_lock lock(q_->mu);
  q_->cv.wait_for(lock, timeout, [&] { return !q_->pieces.empty() || q_->producer_gone; });
  return take(lock);
}

TryRecv PtyOutput::try_recv() {
  if (!q_) return Disconnected{};
  std::unique_lock lock(q_->mu);
  if (auto piece = take(lock)) return std::move(*piece);
  if (q_->producer_gone) return Disconnected{};
  return Empty{};
}

std::pair<PtySink, PtyOutput> output_channel() {
  auto q = std::make_shared<detail::Queue>();
  auto gate = std::make_shared<FlowGate>();
  return {PtySink(q, gate), PtyOutput(q, gate)};
}

}  // namespace pty_flow
