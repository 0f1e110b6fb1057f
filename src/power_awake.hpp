#pragma once

#include <cstddef>

// Keeping the machine awake while agents work.
namespace power_awake {

// The window's keep-awake holder. Holding the system's idle-sleep inhibitor
// (logind) comes with the pane pump; until then the holder only keeps the
// user's switch and never holds anything.
class KeepAwake {
 public:
  explicit KeepAwake(bool enabled = true) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }
  bool holding() const { return false; }

 private:
  bool enabled_ = true;
};

}  // namespace power_awake
