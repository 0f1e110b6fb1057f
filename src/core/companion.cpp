#include "core/companion.hpp"

#include <memory>
#include <mutex>

#include "core/store.hpp"

namespace core::companion {

namespace {

store::AttachedStore& slot() {
  static store::AttachedStore s;
  return s;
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

}  // namespace core::companion
