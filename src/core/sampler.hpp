#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A background sampling thread that runs one pass, then waits for its
// interval or a stop; it stops and is joined when the owner goes (for the
// process-wide monitors: at exit, without waiting out an interval).
namespace sampler {

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop(); }

  // Starts the thread unless it runs; `pass` returns the wait before the
  // next pass.
  void start(std::string name, std::function<std::chrono::milliseconds()> pass);
  void stop();
  bool running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sampler
