#pragma once

#include <optional>
#include <string>

// The self-updater as the main window holds it.
namespace updater {

// A scripted update for the footer, asked for by "WENDRIX_UPDATER_SIMULATE".
struct SimulatedUpdate {
  std::string script;  // the variable's value
  // Present when the variable is set.
  static std::optional<SimulatedUpdate> from_env();
};

}  // namespace updater
