#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "util/random.hpp"

// A bounded history that numbers its items, so that a reader that was away
// can ask for what it missed. The epoch names one run of the ring: numbers
// remembered from another epoch mean nothing here.
namespace core::replay {

template <typename T>
struct Replayed {
  T event;
  std::uint64_t seq = 0;
  std::string epoch;
};

template <typename T>
class ReplayRing {
 public:
  explicit ReplayRing(std::size_t limit) : limit_(limit), epoch_(util::random::uuid_v4()) {}

  // Appends the item with the next number; the oldest items beyond the
  // limit are dropped.
  std::uint64_t record(T item) {
    ++seq_;
    entries_.push_back({std::move(item), seq_, epoch_});
    while (entries_.size() > limit_) entries_.pop_front();
    return seq_;
  }

  // Every retained item for another epoch; otherwise those numbered after
  // 'since', oldest first.
  std::vector<Replayed<T>> missed_since(std::uint64_t since, const std::optional<std::string>& epoch) const {
    std::vector<Replayed<T>> out;
    const bool other_run = epoch && *epoch != epoch_;
    if (!other_run && since >= seq_) return out;
    for (const auto& e : entries_)
      if (other_run || e.seq > since) out.push_back(e);
    return out;
  }

  std::size_t size() const { return entries_.size(); }
  std::uint64_t seq() const { return seq_; }
  const std::string& epoch() const { return epoch_; }

 private:
  std::deque<Replayed<T>> entries_;
  std::size_t limit_;
  std::uint64_t seq_ = 0;
  std::string epoch_;
};

}  // namespace core::replay
