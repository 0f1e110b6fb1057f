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

bool PtyOutput::has_pending() const {
  if (!q_) return false;
  std::lock_guard lock(q_->mu);
  return !q_->pieces.empty();
}

DrainOutcome drain_with_budget(PtyOutput& output, DrainBudget& budget,
                               const std::function<void(std::string_view)>& step,
                               const std::function<std::chrono::steady_clock::time_point()>& now) {
  auto clock = [&] { return now ? now() : std::chrono::steady_clock::now(); };
  auto rest = [&] { return output.has_pending() ? DrainOutcome::MorePending : DrainOutcome::Drained; };
  if (budget.remaining_bytes == 0) return rest();
  for (;;) {
    if (clock() >= budget.deadline) return rest();
    TryRecv got = output.try_recv();
    if (std::holds_alternative<Empty>(got)) return DrainOutcome::Drained;
    if (std::holds_alternative<Disconnected>(got)) return DrainOutcome::Closed;
    const std::string& chunk = std::get<std::string>(got);
    const std::uint64_t n = chunk.size();
    const std::uint64_t before = budget.remaining_bytes;
    if (n >= before) budget.overshoot_bytes += n - before;
    budget.remaining_bytes = n >= before ? 0 : before - n;
    step(chunk);
    if (n >= before) return rest();
  }
}

std::pair<PtySink, PtyOutput> output_channel() {
  auto q = std::make_shared<detail::Queue>();
  auto gate = std::make_shared<FlowGate>();
  return {PtySink(q, gate), PtyOutput(q, gate)};
}

}  // namespace pty_flow
