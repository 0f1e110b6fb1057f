#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the program's shared browser publishes for agents' browser tools.
namespace webpane {

// The DevTools WebSocket address agents' browser tools attach to while the
// shared browser is on; none otherwise.
std::optional<std::string> agent_cdp_endpoint();
// The automation tool's channel name of the resolved browser brand, or none.
std::optional<std::string> playwright_browser_channel();

// The shared browser's kind: SHARED_BROWSER_NONE while no endpoint is
// published, else the byte published with it (SHARED_BROWSER_EMBEDDED for
// the embedded browser view, the window mode for the app's own browser).
inline constexpr std::uint8_t SHARED_BROWSER_NONE = 254;
inline constexpr std::uint8_t SHARED_BROWSER_EMBEDDED = 255;
std::uint8_t shared_browser_kind();

// Set by the shared browser as it starts and stops (none: not running or
// no brand resolved).
void publish_agent_cdp_endpoint(std::optional<std::string> endpoint,
                                std::uint8_t kind = SHARED_BROWSER_EMBEDDED);
void publish_playwright_browser_channel(std::optional<std::string> channel);

// The browser preferences the web pane memorises after its first read
// (window mode, browser brand, pane mode); none until read.
struct PrefMemos {
  std::optional<std::string> window_mode;
  std::optional<std::string> brand;
  std::optional<std::string> pane_mode;
};
PrefMemos pref_memos();
void set_pref_memos(PrefMemos memos);
// Forgets them, so the next read goes to the preference file. Runs after
// every saved preference.
void forget_pref_memos();

// The shared-browser pane's state that the main window's frame touches.
struct WebPaneState {
  // Prompt Master toggles the pane asked for since the last frame.
  std::uint32_t prompt_master_toggles = 0;
  // Set each frame: something covers the window (a modal, a prompt or a
  // pending choice), the start-up cover is still visible, a drag runs. The
  // pane keeps its embedded view hidden while any is set.
  bool covered = false;
  bool startup_cover_visible = false;
  bool dragging = false;
};

}  // namespace webpane
