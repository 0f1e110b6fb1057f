#include "core/companion/theme_bridge.hpp"

#include <mutex>
#include <shared_mutex>

namespace core::companion::theme_bridge {

namespace {

struct Slot {
  std::shared_mutex mu;
  std::optional<CompanionTheme> theme;
};

Slot& slot() {
  static auto* s = new Slot;
  return *s;
}

}  // namespace

std::optional<std::uint64_t> stored_revision() {
  auto& s = slot();
  std::shared_lock lock(s.mu);
  if (!s.theme) return std::nullopt;
  return s.theme->revision;
}

void store(CompanionTheme snapshot) {
  auto& s = slot();
  std::unique_lock lock(s.mu);
  s.theme = std::move(snapshot);
}

std::optional<CompanionTheme> snapshot() {
  auto& s = slot();
  std::shared_lock lock(s.mu);
  return s.theme;
}

}  // namespace core::companion::theme_bridge
