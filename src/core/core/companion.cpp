#include "core/companion.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/companion/events.hpp"

#include "core/state/store.hpp"

namespace core::companion {

namespace {

store::AttachedStore& slot() {
  static store::AttachedStore s;
  return s;
}

struct Roster {
  std::shared_mutex mu;
  std::vector<CompanionCard> cards;
};

// Lives until the process ends, so a late route never meets a destroyed roster.
Roster& roster() {
  static auto* r = new Roster;
  return *r;
}

}  // namespace

void attach_store(const store::Store& store) {
  slot().attach(store);
}

std::optional<store::Store> attached_store() { return slot().get(); }

Settings settings_of(const store::RawState& state) {
  Settings s;
  const auto& c = state.companion;
  if (!c.is_object()) return s;
  if (auto it = c.find("port"); it != c.end() && it->is_number_unsigned() && it->get<std::uint64_t>() >= 1 &&
                                it->get<std::uint64_t>() <= 65535) {
    s.port = static_cast<std::uint16_t>(it->get<std::uint64_t>());
  }
  if (auto it = c.find("enabled"); it != c.end() && it->is_boolean()) s.enabled = it->get<bool>();
  return s;
}

void publish_roster(std::vector<CompanionCard> cards) {
  auto& r = roster();
  {
    std::shared_lock lock(r.mu);
    if (r.cards == cards) return;
  }
  std::vector<events::CompanionEvent> edges;
  {
    std::unique_lock lock(r.mu);
    if (r.cards == cards) return;
    edges = events::roster_edges(r.cards, cards);
    r.cards = std::move(cards);
  }
  // The ring's lock is never taken under the roster's.
  for (const auto& e : edges) events::record(e);
}

std::vector<CompanionCard> roster_snapshot() {
  auto& r = roster();
  std::shared_lock lock(r.mu);
  return r.cards;
}

}  // namespace core::companion
