#include "updater.hpp"

#include <cstdlib>

namespace updater {

std::optional<SimulatedUpdate> SimulatedUpdate::from_env() {
  const char* v = std::getenv("WENDRIX_UPDATER_SIMULATE");
  if (!v) return std::nullopt;
  return SimulatedUpdate{v};
}

}  // namespace updater

