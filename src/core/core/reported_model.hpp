#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The model an agent's Claude transcript last reported, cached per agent.
namespace core::reported_model {

struct Reported {
  std::string model;
  std::int64_t at_ms = 0;  // the transcript entry's time, Unix milliseconds
};

class ReportedModelCache {
 public:
  std::optional<Reported> reported_model(const std::string& agent_id, const std::string& engine,
                                         const std::optional<std::string>& session_id) const;
  // Records what a transcript read found for an agent.
  void store(const std::string& agent_id, Reported value);
  void clear();
  // Grows with every store or clear, so that results derived from the
  // cache can tell when to be made again.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  std::atomic<std::uint64_t> version_{0};
  std::map<std::string, Reported> by_agent_;
};

ReportedModelCache& GLOBAL_CACHE();

}  // namespace core::reported_model
