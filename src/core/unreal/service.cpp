#include "unreal/service.hpp"

#include <algorithm>

#include "term/term.hpp"

namespace unreal::service {

namespace {
std::chrono::milliseconds left(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return ms < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : ms;
}
}  // namespace

MirrorService& SERVICE() {
  static MirrorService* s = new MirrorService();  // lives until the process ends
  return *s;
}

void MirrorService::expire_locked(Instant now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.renewed_at >= LEASE) {
      const auto id = it->first;
      std::erase_if(outbox_, [&](const MirrorFrame& f) { return f.subscription == id; });
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void MirrorService::expire_at(Instant now) {
  std::lock_guard lock(mu_);
  expire_locked(now);
}

std::optional<SubscriptionId> MirrorService::subscribe(const std::string& agent_id, Instant now) {
  SubscriptionId id;
  {
    std::lock_guard lock(mu_);
    expire_locked(now);
    if (sessions_.size() >= MAX_SUBSCRIPTIONS) return std::nullopt;
    id = next_id_++;
    Session s;
    s.agent_id = agent_id;
    s.renewed_at = now;
    sessions_.emplace(id, std::move(s));
  }
  wake();
  return id;
}

bool MirrorService::renew(SubscriptionId id, Instant now) {
  {
    std::lock_guard lock(mu_);
    expire_locked(now);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    it->second.renewed_at = now;
  }
  wake();
  return true;
}

bool MirrorService::unsubscribe(SubscriptionId id) {
  {
    std::lock_guard lock(mu_);
    if (!sessions_.erase(id)) return false;
    std::erase_if(outbox_, [&](const MirrorFrame& f) { return f.subscription == id; });
  }
  wake();
  return true;
}

std::vector<MirrorFrame> MirrorService::drain(SubscriptionId id) {
  std::lock_guard lock(mu_);
  std::vector<MirrorFrame> out;
  for (auto it = outbox_.begin(); it != outbox_.end();) {
    if (it->subscription == id) {
      out.push_back(std::move(*it));
      it = outbox_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<std::chrono::milliseconds> MirrorService::tick(Instant now) {
  std::lock_guard lock(mu_);
  expire_locked(now);
  std::optional<std::chrono::milliseconds> soonest;
  for (const auto& [id, s] : sessions_) {
    auto wait = left(s.renewed_at + LEASE - now);
    wait = std::min(wait, s.cadence_at ? left(*s.cadence_at + CADENCE - now) : std::chrono::milliseconds(CADENCE));
    if (!soonest || wait < *soonest) soonest = wait;
  }
  return soonest;
}

void MirrorService::pump_pane(Instant now, const std::string& agent_id, const std::optional<std::string>& generation,
                              std::uint16_t cols, std::uint16_t rows, bool recent, const pane::TermPaneView& pane) {
  std::vector<std::pair<SubscriptionId, std::optional<ResetReason>>> due;
  {
    std::lock_guard lock(mu_);
    expire_locked(now);
    for (auto& [id, s] : sessions_) {
      if (s.agent_id != agent_id) continue;
      if (s.sampled_at) {
        if (s.generation && *s.generation != generation) {
          s.pending_reset = ResetReason::Restart;
          s.dirty = true;
        } else if (s.pane_size != std::pair(cols, rows)) {
          s.pending_reset = ResetReason::Resize;
          s.dirty = true;
        }
      }
      s.generation = generation;
      s.pane_size = std::pair(cols, rows);
      if (recent) s.dirty = true;
      if (s.pending_reset || !s.cadence_at || now - *s.cadence_at >= CADENCE) s.cadence_at = now;
      const bool is_due =
          s.pending_reset || (s.dirty && (!s.sampled_at || now - *s.sampled_at >= CADENCE));
      if (!is_due) continue;
      s.sampled_at = now;
      s.dirty = false;
      due.emplace_back(id, std::exchange(s.pending_reset, std::nullopt));
    }
  }
  if (due.empty()) return;
  // The screen is read with no lock of the service held.
  const std::string text = term::grid_to_text(pane.term(), cols, rows);
  {
    std::lock_guard lock(mu_);
    for (auto& [id, reset] : due) {
      auto it = sessions_.find(id);
      if (it == sessions_.end()) continue;
      if (outbox_.size() >= OUTBOX_LIMIT) {
        std::erase_if(outbox_, [&sub = id](const MirrorFrame& f) { return f.subscription == sub; });
        it->second.pending_reset = ResetReason::Overflow;
        it->second.dirty = true;
        continue;
      }
      outbox_.push_back(MirrorFrame{agent_id, id, cols, rows, text, reset});
    }
  }
}

void MirrorService::set_waker(std::function<void()> waker) {
  std::lock_guard lock(waker_mu_);
  waker_ = std::move(waker);
}

void MirrorService::wake() {
  std::function<void()> w;
  {
    std::lock_guard lock(waker_mu_);
    w = waker_;
  }
  if (w) w();
}

}  // namespace unreal::service
