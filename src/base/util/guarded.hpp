#pragma once

#include <mutex>
#include <utility>

// A process-wide value behind its own mutex: readers get a copy, writers
// replace it, and the lock is held only to copy or swap (the old value is
// freed outside it).
namespace util {

template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T next) {
    {
      std::lock_guard lock(mu_);
      std::swap(value_, next);
    }
  }
  // Runs `f` on the value under the lock, waiting for it. For slots whose
  // filling must be serialised (one slow discovery, many waiters); every
  // other use copies or swaps.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return f(value_);
  }
  // The same without waiting: false (and `f` not run) while another holds
  // the lock.
  template <class F>
  bool try_with(F&& f) const {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    f(static_cast<const T&>(value_));
    return true;
  }
  // For values that can be empty; no copy is made.
  bool empty() const {
    std::lock_guard lock(mu_);
    return value_.empty();
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace util
