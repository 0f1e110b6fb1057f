#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// The composer overlay of terminal panes: one session per agent, opened and
// closed by the pane's dock tab and the main window's shortcut.
namespace pty_composer {

struct Session {
  bool open = false;
  std::chrono::steady_clock::time_point opened_at{};
  bool focus_request = false;  // the editor takes focus when next drawn
};

// Creates the agent's session when needed and flips `open`; opening stamps
// `opened_at` and asks for focus.
void toggle(const std::string& agent_id);
// A copy of the agent's session (a default one when it has none).
Session session(const std::string& agent_id);
// Drops the agent's session (the agent was deleted).
void forget(const std::string& agent_id);

}  // namespace pty_composer
