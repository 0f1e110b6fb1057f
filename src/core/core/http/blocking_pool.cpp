#include "core/http/blocking_pool.hpp"

#include <pthread.h>

#include <spdlog/spdlog.h>

namespace core::blocking_pool {

BlockingPool::BlockingPool(std::size_t threads, std::string name) {
  if (threads == 0) threads = 1;
  name.resize(std::min<std::size_t>(name.size(), 15));
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name] {
      pthread_setname_np(pthread_self(), name.c_str());
      while (auto job = jobs_.recv()) {
        try {
          (*job)();
        } catch (const std::exception& e) {
          spdlog::error("core: blocking job failed: {}", e.what());
        } catch (...) {
          spdlog::error("core: blocking job failed");
        }
      }
    });
  }
}

BlockingPool::~BlockingPool() { join(); }

bool BlockingPool::submit(std::function<void()> job) { return jobs_.send(std::move(job)); }

void BlockingPool::join() {
  jobs_.close();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

}  // namespace core::blocking_pool
