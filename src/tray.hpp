#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace window_frame {
struct ViewportCommand;
}

// The status-bar (tray) item of the main window: its menu model, its flags
// and the commands its menu and icon give the window.
namespace tray {

enum class TrayCommand : std::uint8_t { None, Show, Hide, Close };

// What the item reports: a menu item chosen (by id) or the icon clicked.
struct TrayEvent {
  enum class Kind : std::uint8_t { MenuItem, IconClick } kind = Kind::MenuItem;
  std::uint32_t item = 0;
};

class TrayState {
 public:
  // The item with the menu "Hide window", a separator and "Force Close";
  // none when no tray host is on the session bus.
  static std::optional<TrayState> create();

  // Takes the pending events and gives one command: "Force Close" closes
  // (and sets force_close), the toggle item hides or shows by the
  // window-hidden flag, an icon click while hidden shows.
  TrayCommand poll();
  // Sets the toggle item's label.
  void set_toggle_label(std::string label) { toggle_label = std::move(label); }

  // Queues an event as the tray host would deliver it.
  void push_event(TrayEvent e) { events_.push_back(e); }

  bool window_hidden = false;
  bool force_close = false;
  std::uint32_t toggle_id = 1;
  std::uint32_t force_close_id = 2;
  std::string toggle_label = "Hide window";
  // The menu as shown: labels, "" for the separator.
  std::vector<std::string> menu() const { return {toggle_label, "", "Force Close"}; }

 private:
  TrayState() = default;
  std::deque<TrayEvent> events_;
};

// show: visible, not minimised, focus; hide: invisible; close: close.
std::vector<window_frame::ViewportCommand> commands_for(TrayCommand c);

// Whether a tray host (a StatusNotifierItem watcher) is on the session bus.
bool host_available();
// Replaces the host check (tests); empty restores the session-bus check.
void set_host_probe(std::function<bool()> probe);

}  // namespace tray
