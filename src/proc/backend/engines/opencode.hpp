#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/engine_driver.hpp"

// The terminal launch of OpenCode: the whole per-launch configuration in
// OPENCODE_CONFIG_CONTENT; no settings file.
namespace backend::engines::opencode {

// Whether OpenCode panes that are not native terminals load the outside
// auto-approve plug-in. Off until the user's preference turns it on; read
// with acquire ordering.
inline std::atomic<bool> YOLO_ENABLED{false};

// Setting: the auto-approve plug-in's package, pinned to an exact version.
inline constexpr std::string_view YOLO_PLUGIN = "@wendrix/opencode-yolo@1.0.0";

engine_driver::LaunchSpec build_for_pane(std::vector<std::string> prefix, const model::Agent& agent,
                                         const std::filesystem::path& cwd, const std::string& token,
                                         const std::string& preamble, const std::string& mcp_url,
                                         bool native_terminal);

// Restores YOLO_ENABLED from the preference "wendrix.opencode.yolo" when it
// is a boolean.
void load_prefs();

// Whether a built launch loads the auto-approve plug-in.
bool launch_uses_yolo(const engine_driver::LaunchSpec& launch);

// The managed tasks plug-in written to OpenCode's plug-in folder.
extern const std::string_view TASKS_PLUGIN;

}  // namespace backend::engines::opencode
