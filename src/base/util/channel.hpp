#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// A closable multi-producer, multi-consumer channel. Receivers drain what
// was sent before the close, then get nothing.
namespace util::channel {

template <typename T>
class Channel {
 public:
  // 0 = unbounded. A bounded channel refuses (returns false) when full.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

  // False when the channel is closed (or full, for a bounded channel).
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (capacity_ != 0 && items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Waits while a bounded channel is full; false (the value dropped) once
  // the channel is closed. Never drops a value of an open channel.
  bool send_blocking(T value) {
    {
      std::unique_lock lock(mu_);
      space_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Blocks until an item arrives or the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }

  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    space_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    if (capacity_ != 0) space_.notify_one();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable space_;  // a bounded channel's senders wait here
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace util::channel
