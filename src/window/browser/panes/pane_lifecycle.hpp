#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/panes/pane_start.hpp"
#include "browser/panes/restore_prompt.hpp"
#include "model/engine.hpp"

// The window's per-agent bookkeeping of pane starts, stops and restarts,
// kept from frame to frame, and the reading of a CLI that quit at start.
namespace browser {

// The agents that were running when the first snapshot arrived, by
// workspace, and the workspaces whose restore question is answered.
struct StartupRestore {
  std::map<std::string, std::vector<std::string>> by_workspace;
  std::set<std::string> settled_workspaces;
  bool gathered = false;
};

struct PaneLifecycleState {
  std::set<std::string> pending_starts;
  std::set<std::string> reported_exits;
  std::map<std::string, std::chrono::steady_clock::time_point> stop_deadlines;
  std::set<std::string> clean_restarts;
  // Agents to start again once their stop is recorded (restart to apply).
  std::set<std::string> apply_restarts;
  std::set<std::string> relaunch_restores;
  std::set<std::string> started_panes;
  StartupRestore startup_restore;
  // The restore question of the selected workspace: being gathered, or shown.
  std::optional<RestoreProbe> restore_probe;
  std::optional<RestorePrompt> restore_prompt;
  RestoreServices services = real_restore_services();
  // Repaints from the build and confirmation threads.
  Wake wake;
  // The clock of stop deadlines (tests move it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

enum class ExitClass : std::uint8_t { NeedsUpdate = 0, UnknownExit = 1, Reinstall = 2, PolicyBlocked = 3 };

// Whether the catalogue knows of a newer version of the installed engine.
bool engine_update_known(const std::vector<model::EngineInfo>& engines, const std::string& engine);
// Words joined by single spaces, ASCII letters lower-cased.
std::string normalize_exit_text(std::string_view screen_text);
// What the screen of a CLI that quit before its session was set up says.
ExitClass classify_exit(std::string_view screen_text, const std::string& engine, bool update_known);

// The agent's error text and, for an engine Wendrix can update or
// reinstall, the kind of recovery prompt to offer.
struct ExitVerdict {
  std::string message;
  std::optional<std::uint8_t> prompt_kind;
};
ExitVerdict exit_verdict(ExitClass cls, const std::string& engine);

}  // namespace browser
