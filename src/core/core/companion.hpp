#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// The phone companion's hooks into the core: the store slot, the stored
// settings (port and enabled flag) and the roster the window publishes.
namespace core::companion {

inline constexpr std::uint16_t kDefaultPort = 8756;

struct Settings {
  std::uint16_t port = kDefaultPort;
  bool enabled = false;
};

// Remembers the store for the companion routes and the UI (first call wins).
void attach_store(const store::Store& store);

// The attached store (a cheap clone), or none before the core attached one.
std::optional<store::Store> attached_store();

// The companion settings from the state's "companion" record (read under
// the store's read lock by the caller).
Settings settings_of(const store::RawState& state);

// An agent's state pill on the phone.
enum class CardState : std::uint8_t { Working = 0, NeedsYou = 1, Finished = 2, Idle = 3, Offline = 4 };

// One agent as the phone sees it. The window fills `work` with text that has
// been through `core::redact::scrub`.
struct CompanionCard {
  std::string agent_id;
  std::string name;
  std::string workspace_id;
  std::string workspace_name;
  std::string engine;
  CardState state = CardState::Offline;
  std::string work;
  bool operator==(const CompanionCard&) const = default;
};

// Replaces the roster when the cards differ from it (order counts) and
// records a needs-you event for every card that entered that state.
void publish_roster(std::vector<CompanionCard> cards);
// A copy of the roster last published (empty before the first).
std::vector<CompanionCard> roster_snapshot();

}  // namespace core::companion
