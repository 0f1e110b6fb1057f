#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "model/engine.hpp"
#include "model/app_state.hpp"
#include "util/channel.hpp"

// The two questions a restart may put to the user: what to do with the
// agents that were running when the window last closed, and what to do with
// a PTY host of another build that holds agents this build cannot rejoin.
namespace browser {

// One agent of the restore prompt. State 0: its pane survived in the PTY
// host and can be adopted; 1: the core can resume its saved conversation;
// 2: neither is known.
struct RestoreRow {
  std::string agent_id;
  std::string name;
  std::string engine_label;
  std::uint8_t state = 2;
  bool operator==(const RestoreRow&) const = default;
};

// The prompt on screen: its rows and the workspace asked about.
struct RestorePrompt {
  std::vector<RestoreRow> rows;
  std::string workspace_id;
};

// The workspace whose restorability is being gathered, since when.
struct RestoreProbe {
  std::string workspace_id;
  std::chrono::steady_clock::time_point since;
};

// What an answer asks the window to do, as lists of agent ids.
struct RestoreOutcome {
  std::vector<std::string> start;
  std::vector<std::string> discard_sessions;
  std::vector<std::string> discard_panes;
  std::vector<std::string> unverified_notes;
  std::vector<std::string> running_notes;
  bool operator==(const RestoreOutcome&) const = default;
};

// The restore prompt's answers (closing it counts as leave).
enum RestoreChoice : std::uint8_t { RestoreAll = 0, StartFresh = 1, LeaveAlone = 2 };
// The skew prompt's answers (closing it counts as leave).
enum SkewChoice : std::uint8_t { StopHost = 0, LeaveHostRunning = 1 };

inline constexpr const char* kUnverifiedNotice =
    "Started a new conversation because the previous one couldn't be verified.";
inline constexpr const char* kStillRunningNotice =
    "Still running in the background. Start this agent to reconnect to it.";
inline constexpr const char* kStopNeverReported = "the stop never reported back";

using SkewStopResult = tl::expected<void, std::string>;
using SkewStopReceiver = std::shared_ptr<util::channel::Channel<SkewStopResult>>;

// What the two prompts use of the PTY host client and the core client's
// restorable-ahead map: the real ones by default, tests put their own.
struct RestoreServices {
  std::function<void()> begin_discovery;
  std::function<bool()> discovery_finished;
  std::function<bool(const std::string&)> pane_adoptable;
  std::function<std::optional<bool>(const std::string&)> restorable;
  std::function<void(const std::string&)> discard_pane;
  std::function<void()> forget_restorable;
  // The skewed host's protocol number, when one is recorded.
  std::function<std::optional<std::uint32_t>()> skewed_protocol;
  std::function<SkewStopReceiver()> begin_stop;
};
RestoreServices real_restore_services();

// The recorded agents that are still in the snapshot, in recorded order.
std::vector<std::string> workspace_restore_candidates(const std::vector<std::string>& recorded,
                                                      const model::AppState& state);

// One row per id that names an agent of the snapshot, in the ids' order.
std::vector<RestoreRow> build_restore_rows(const std::vector<std::string>& ids, const model::AppState& state,
                                           const std::vector<model::EngineInfo>& engines);
std::vector<RestoreRow> build_restore_rows(const std::vector<std::string>& ids, const model::AppState& state,
                                           const std::vector<model::EngineInfo>& engines,
                                           const RestoreServices& services);

// "Still running - will reconnect", "Previous conversation found" or
// "No verified conversation - will start fresh".
std::string_view restore_state_text(std::uint8_t state);

// The words of the prompt's variant, chosen by how many rows are live.
struct RestoreTexts {
  std::string title;
  std::string message;
  std::string close_tooltip;
  std::string primary;
  std::string primary_hint;
  std::string fresh_hint;
  std::string leave_hint;
  bool operator==(const RestoreTexts&) const = default;
};
RestoreTexts restore_prompt_texts(const std::vector<RestoreRow>& rows);

RestoreOutcome resolve_restore_decision(const std::vector<RestoreRow>& rows, RestoreChoice choice);

// Both prompts: the content width - 48, kept within 360..560; their content
// keeps at least that width - 36, never under 324.
float startup_prompt_width(float content_width);
float startup_prompt_min_content(float width);
inline constexpr float kRestorePromptHeight = 470;
inline constexpr float kSkewPromptHeight = 300;

// How long gathering may wait: 12 s while discovery runs, then 5 s while a
// restorability answer is pending, else none.
std::chrono::steady_clock::duration restore_wait_limit(bool discovery_finished, bool request_pending);

// ---- the skewed host ----

// 0 an earlier protocol than this build's, 1 the same, 2 a later one.
std::uint8_t skew_relation(std::uint32_t host_protocol);
// "An earlier version of Wendrix", "Another copy of Wendrix" or "A newer
// version of Wendrix", inside the prompt's explanation.
std::string skew_subject(std::uint8_t relation);
std::string skew_message(std::uint8_t relation);
std::string skew_stop_error_line(const std::string& error);

// One look at a running stop, without waiting: a result clears or sets the
// error and drops the receiver; a channel closed without one sets
// "the stop never reported back"; nothing yet leaves both alone.
void poll_skew_stop(SkewStopReceiver& stop, std::optional<std::string>& error);

// ---- the bodies (drawn inside the modal shell) ----

// The rows and three buttons; the choice of this frame, if any.
std::optional<RestoreChoice> restore_prompt_modal(const RestoreTexts& texts, const std::vector<RestoreRow>& rows,
                                                  float min_width);
// The explanation, the last stop's error and two buttons.
std::optional<SkewChoice> skewed_host_modal(std::uint8_t relation, bool stopping,
                                            const std::optional<std::string>& error, float min_width);

// Screenshot scenes that stage nothing and start no pane: the window shows
// what start-up would ("restore-prompt", "skew-prompt").
bool restore_prompt_scene(std::string_view scene);

}  // namespace browser
