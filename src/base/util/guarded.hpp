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
