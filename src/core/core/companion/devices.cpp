#include "core/companion/devices.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace core::companion::devices {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& pairing_code() {
  static std::optional<std::string> code;
  return code;
}

}  // namespace

void clear_pairing_code() {
  std::lock_guard lock(mu());
  pairing_code().reset();
}

}  // namespace core::companion::devices
