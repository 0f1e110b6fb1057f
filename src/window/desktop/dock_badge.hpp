#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The launcher badge: how many agents need the user, on the application's
// launcher icon. On this desktop it is the launcher-entry "Update" signal
// that docks and task bars listen for on the session bus.
namespace dock_badge {

// "" for 0 (no badge), "1" … "99", "99+" past 99.
std::string badge_label(std::size_t count);

// Puts a count on the launcher; label is badge_label(count).
using Sink = std::function<void(std::size_t count, const std::string& label)>;

// The launcher-entry signal on the session bus. The connection is opened on
// first use; without a session bus the badge stays off.
Sink launcher_entry_sink();

struct CompletionTaskbarBadge {
  std::optional<std::size_t> last_count;  // nothing before the first update
  Sink sink;                              // empty: launcher_entry_sink()

  // Shows the count when it differs from the one last shown. Only the main
  // thread updates; a call from another thread is skipped and so retried on
  // the next call.
  void observe_attention(std::size_t count);
};

// True on the process's main thread.
bool on_main_thread();

}  // namespace dock_badge
