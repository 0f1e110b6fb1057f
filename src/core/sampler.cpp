#include "sampler.hpp"

#include "panic.hpp"

namespace sampler {

void Worker::start(std::string name, std::function<std::chrono::milliseconds()> pass) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = panic::guarded_thread(std::move(name), [this, pass = std::move(pass)] {
    for (;;) {
      const auto wait = pass();
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, wait, [this] { return stop_; })) return;
    }
  });
}

void Worker::stop() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
}

bool Worker::running() const {
  std::lock_guard lock(mu_);
  return thread_.joinable() && !stop_;
}

}  // namespace sampler
