#pragma once

#include <cstdint>
#include <optional>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// The phone companion's hooks into the core: the store slot and the stored
// settings (port and enabled flag).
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

}  // namespace core::companion
