#pragma once

#include <optional>
#include <string>

// What the program's shared browser publishes for agents' browser tools.
namespace webpane {

// The DevTools WebSocket address agents' browser tools attach to while the
// shared browser is on; none otherwise.
std::optional<std::string> agent_cdp_endpoint();
// The automation tool's channel name of the resolved browser brand, or none.
std::optional<std::string> playwright_browser_channel();

// Set by the shared browser as it starts and stops (none: not running or
// no brand resolved).
void publish_agent_cdp_endpoint(std::optional<std::string> endpoint);
void publish_playwright_browser_channel(std::optional<std::string> channel);

}  // namespace webpane
