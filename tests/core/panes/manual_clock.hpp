#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "panes/agent_pty.hpp"

// A clock whose sleeps move its time forward at once; the hook runs after
// every sleep (on the sleeping thread) so that a test can change the pane's
// slots as virtual time passes.
class ManualClock final : public agent_pty::Clock {
 public:
  using Hook = std::function<void(agent_pty::Instant now, agent_pty::Duration slept)>;

  explicit ManualClock(agent_pty::Instant start = std::chrono::steady_clock::now()) : now_(start) {}

  agent_pty::Instant now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  agent_pty::WallTime wall_now() const override {
    return agent_pty::WallTime{} + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       now().time_since_epoch());
  }
  void sleep(agent_pty::Duration d) const override {
    agent_pty::Instant t;
    Hook hook;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      t = now_;
      hook = hook_;
    }
    if (hook) hook(t, d);
    std::this_thread::yield();
  }
  void advance(agent_pty::Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void on_sleep(Hook h) {
    std::lock_guard lock(mu_);
    hook_ = std::move(h);
  }

 private:
  mutable std::mutex mu_;
  mutable agent_pty::Instant now_;
  Hook hook_;
};
