#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panes/pane.hpp"

// Live copies of agent terminals for linked editors: the subscriptions the
// editors hold, sampled from the main window's frame loop.
namespace unreal::service {

using Instant = std::chrono::steady_clock::time_point;
using SubscriptionId = std::uint64_t;

// A subscription whose renewals stop lapses this long after the last one.
inline constexpr std::chrono::milliseconds LEASE{900};
// A subscribed pane is sampled at most this often.
inline constexpr std::chrono::milliseconds CADENCE{50};
inline constexpr std::size_t MAX_SUBSCRIPTIONS = 4;
inline constexpr std::size_t OUTBOX_LIMIT = 64;

// Why a frame starts the copy over.
enum class ResetReason : std::uint8_t { Subscribe = 0, Resize = 1, Resync = 2, Restart = 3, Overflow = 4 };

// One sampled screen of a pane.
struct MirrorFrame {
  std::string agent_id;
  SubscriptionId subscription = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string text;
  std::optional<ResetReason> reset;
};

class MirrorService {
 public:
  // None when four subscriptions are live.
  std::optional<SubscriptionId> subscribe(const std::string& agent_id, Instant now);
  bool renew(SubscriptionId id, Instant now);
  bool unsubscribe(SubscriptionId id);
  // That subscription's queued frames, oldest first.
  std::vector<MirrorFrame> drain(SubscriptionId id);
  void expire_at(Instant now);
  // None without subscriptions; otherwise how long the window may wait
  // before the next pump (zero: at once).
  std::optional<std::chrono::milliseconds> tick(Instant now);
  // Samples the pane for the due subscriptions of the agent. `recent`: the
  // pane produced output this frame.
  void pump_pane(Instant now, const std::string& agent_id, const std::optional<std::string>& generation,
                 std::uint16_t cols, std::uint16_t rows, bool recent, const pane::TermPaneView& pane);
  void set_waker(std::function<void()> waker);
  void wake();

 private:
  struct Session {
    std::string agent_id;
    Instant renewed_at;
    std::optional<Instant> cadence_at;
    std::optional<Instant> sampled_at;
    std::optional<std::optional<std::string>> generation;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pane_size;
    bool dirty = true;
    std::optional<ResetReason> pending_reset = ResetReason::Subscribe;
  };
  void expire_locked(Instant now);

  std::mutex mu_;
  std::map<SubscriptionId, Session> sessions_;
  SubscriptionId next_id_ = 0;
  std::vector<MirrorFrame> outbox_;
  std::mutex waker_mu_;
  std::function<void()> waker_;
};

// The process's one service, created on first use.
MirrorService& SERVICE();

}  // namespace unreal::service
