#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/attention/attention_frame.hpp"
#include "core/companion.hpp"
#include "core/companion/frames.hpp"
#include "model/app_state.hpp"

// What the main window hands a paired phone each frame: the roster, the
// theme and the screens and history of the panes a phone watches.
namespace browser {

// A structured pane counts as this many columns and rows on the phone.
inline constexpr std::uint16_t kStructuredCompanionCols = 100;
inline constexpr std::uint16_t kStructuredCompanionRows = 30;
// The most history lines one request gets.
inline constexpr std::size_t kCompanionHistoryLines = 400;
// A private agent's work text on the phone.
inline constexpr const char* kPrivateTaskText = "Private task";

// The colours of a structured pane's rows (straight RGB).
struct StructuredRowColors {
  core::companion::frames::Rgb fg{};  // the terminal foreground
  core::companion::frames::Rgb bg{};  // the terminal background, also the fill
  // The active theme's.
  static StructuredRowColors current();
};

// The frame of a structured pane's screen text: its last 30 lines, each
// trimmed of trailing white space and redacted, one run in the terminal
// colours (an empty line gives an empty row); 100 x 30, no cursor.
core::companion::frames::CompanionGrid structured_pane_grid(std::string_view screen_text,
                                                            const StructuredRowColors& colors);
// The last `max_lines` lines of the screen text, each trimmed of trailing
// white space and redacted, oldest first.
std::vector<std::string> transcript_history(std::string_view screen_text, std::size_t max_lines);

// One card per agent of every workspace, in state order; agents of no
// workspace get none. A private agent's work reads "Private task"; every
// other work text is redacted.
std::vector<core::companion::CompanionCard> companion_roster(const model::AppState& state,
                                                             const AttentionFrame& attention,
                                                             const std::set<std::string>& private_agents);

// The companion's share of the frame, only while the companion listener is
// wanted enabled: the roster, the theme, then a frame and history for each
// watched pane that is not private, and the sweep. False when it was off.
bool publish_companion(const model::AppState& state, const AttentionFrame& attention, PaneMap& panes,
                       const std::set<std::string>& private_agents, std::chrono::steady_clock::time_point now);

}  // namespace browser
