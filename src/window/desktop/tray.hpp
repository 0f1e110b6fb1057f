#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The status item ("tray"): hide the window, bring it back, quit for real.
// On this desktop it is a StatusNotifierItem with a DBusMenu on the session
// bus, registered with the StatusNotifierWatcher. Everything runs on the main
// thread: the poll handles the bus connection itself and never waits.
namespace tray {

enum class TrayCommand { None, Show, Hide, Close };

// What the main window is told to do with its own window.
struct WindowCommand {
  enum class Kind { Visible, Minimized, Focus, Close };
  Kind kind;
  bool value = false;  // for Visible and Minimized
  friend bool operator==(const WindowCommand&, const WindowCommand&) = default;
};

std::vector<WindowCommand> commands_for(TrayCommand command);

// "Wendrix — agents keep running while hidden".
std::string tooltip_title();

inline constexpr const char* HIDE_LABEL = "Hide window";
inline constexpr const char* SHOW_LABEL = "Show window";
inline constexpr const char* FORCE_CLOSE_LABEL = "Force Close";

// The menu's item ids and the queued events, in the order they arrived.
using MenuId = std::int32_t;
struct MenuIds {
  MenuId hide_show = 1;
  MenuId force_close = 3;
};
struct ItemEvent {
  enum class Kind { LeftClickUp, Other };
  Kind kind;
};
struct EventQueues {
  std::deque<MenuId> menu;  // "clicked" menu items
  std::deque<ItemEvent> item;
};

// The poll's decision over the queued events: menu events first (Force Close
// returns at once and leaves the rest queued; the hide/show item gives Show
// while hidden, else Hide, a later one replacing an earlier one; other ids
// are ignored), then item events (a left click while hidden gives Show when
// nothing else was chosen; everything else is dropped).
TrayCommand drain_events(EventQueues& queues, const MenuIds& ids, bool window_hidden, bool& force_close);

class TrayState {
 public:
  // Nothing when the desktop refused: no session bus, no watcher, a refused
  // registration or an icon that cannot be converted.
  static std::optional<TrayState> create();

  TrayState(TrayState&&) noexcept;
  TrayState& operator=(TrayState&&) noexcept;
  ~TrayState();

  // The command of the events that arrived since the last poll.
  TrayCommand poll();

  // The hide/show item's text ("Hide window" or "Show window").
  void set_hide_show_text(const std::string& text);
  const std::string& hide_show_text() const;

  bool window_hidden = false;  // the main window is hidden to the tray
  bool force_close = false;    // the user chose "Force Close"

  struct Item;  // the bus item, defined with it

 private:
  explicit TrayState(std::unique_ptr<Item> item);
  std::unique_ptr<Item> item_;
};

}  // namespace tray
