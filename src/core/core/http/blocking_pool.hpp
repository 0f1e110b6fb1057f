#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/channel.hpp"

// The core runtime's pool for blocking work: route bodies that touch files,
// processes or long locks run here so the I/O workers never stall.
namespace core::blocking_pool {

class BlockingPool {
 public:
  // 'name' is the thread name (at most 15 bytes).
  BlockingPool(std::size_t threads, std::string name);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; false once the pool is shutting down. A job that throws
  // is caught; the job itself reports its failure to whoever waits.
  bool submit(std::function<void()> job);

  // Stops taking jobs, lets queued and running jobs finish, joins threads.
  void join();

 private:
  util::channel::Channel<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace core::blocking_pool
