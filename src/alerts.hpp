#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_pty.hpp"

// The activity-sound player of the main window.
namespace alerts {

struct Volumes {
  float working = 1.0f;
  float update = 1.0f;
  float complete = 1.0f;
  float record_start = 1.0f;
  float record_stop = 1.0f;
  bool operator==(const Volumes&) const = default;
};

class AlertManager {
 public:
  explicit AlertManager(bool enabled = true) : enabled(enabled) {}

  // Each volume clamped to 0..1 (not finite: 1).
  void set_volumes(Volumes v);
  const Volumes& volumes() const { return volumes_; }

  // Compares the panes' activities with the previous call and gives the
  // agents whose work completed. No sound device is opened in this build,
  // so the cues are silent; the bookkeeping is what the frame relies on.
  std::vector<std::string> update(const std::vector<std::pair<std::string, agent_pty::Activity>>& panes);
  // The delay until the player needs its next update, if any.
  std::optional<std::chrono::milliseconds> next_poll_after() const { return std::nullopt; }

  bool enabled = true;
  std::optional<std::chrono::steady_clock::time_point> last_plan_update;

 private:
  Volumes volumes_;
  std::vector<std::pair<std::string, agent_pty::Activity>> previous_;
};

}  // namespace alerts
