#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panes/agent_pty.hpp"
#include "theme/definition.hpp"

// The activity-sound player of the main window: it watches every pane's
// activity from frame to frame, plays a short cue for the changes that
// matter (after a short confirmation, so flicker stays silent) and reports
// the completions it confirmed.
namespace alerts {

// Also the priority when cues compete (higher wins).
enum class AlertKind : std::uint8_t { RecordStart = 0, RecordStop = 1, TasksUpdated = 2, Waiting = 3, Working = 4, Complete = 5 };

enum class CompletionConfidence : std::uint8_t { Confirmed = 0, Heuristic = 1 };

struct SettledCompletion {
  std::string agent_id;
  CompletionConfidence confidence = CompletionConfidence::Confirmed;
  bool operator==(const SettledCompletion&) const = default;
};

struct Volumes {
  float working = 1.0f;
  float update = 1.0f;
  float complete = 1.0f;
  float record_start = 1.0f;
  float record_stop = 1.0f;
  bool operator==(const Volumes&) const = default;
};

// The switch and recording volumes, for dictation cues played without the
// manager.
struct RecordingSettings {
  bool enabled = true;
  float record_start = 1.0f;
  float record_stop = 1.0f;
  bool operator==(const RecordingSettings&) const = default;
};
RecordingSettings recording_settings();

// A batch is decided this long after it opened.
inline constexpr std::chrono::milliseconds CONFIRM_AFTER{300};
// A tasks-updated cue waits this long after the latest plan change, and
// this long after the previous tasks-updated cue.
inline constexpr std::chrono::milliseconds UPDATE_SETTLE{260};
inline constexpr std::chrono::milliseconds UPDATE_SPACING{900};

using Instant = std::chrono::steady_clock::time_point;
using Activities = std::vector<std::pair<std::string, agent_pty::Activity>>;

class AlertManager {
 public:
  explicit AlertManager(bool enabled = true);

  // Each volume clamped to 0..1 (not finite: 1).
  void set_volumes(Volumes v);
  void set_volume(AlertKind kind, float volume);
  const Volumes& volumes() const { return volumes_; }
  float volume_of(AlertKind kind) const;
  // Flips the switch; off also drops the tasks-updated mark and silences the
  // pending batch (which still settles).
  void toggle();

  // One frame's activities of every live pane; returns the completions
  // settled since the previous call.
  std::vector<SettledCompletion> update(const Activities& panes);
  // `update` with the instant and the confidence lookup given (true:
  // heuristic).
  std::vector<SettledCompletion> observe(const Activities& panes, Instant now,
                                         const std::function<bool(const std::string&)>& heuristic);
  // How long the window may wait before the next update is needed.
  std::optional<std::chrono::milliseconds> next_poll_after() const;
  std::optional<std::chrono::milliseconds> next_poll_after(Instant now) const;

  bool enabled = true;
  // The tasks-updated mark: the instant of the latest plan change. The
  // window sets it; the manager clears it.
  std::optional<Instant> tasks_updated_at;

  // The clock `update` and `next_poll_after` read (tests move it).
  std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };

 private:
  struct Entry {
    AlertKind kind;
    CompletionConfidence confidence;
    bool audible;
  };
  struct Batch {
    Instant opened;
    std::map<std::string, Entry> entries;
  };
  void publish_recording() const;
  std::optional<std::chrono::milliseconds> update_wait(Instant now) const;

  Volumes volumes_;
  std::vector<SettledCompletion> settled_;
  std::optional<Instant> last_update_cue_at_;
  std::optional<Batch> pending_;
  std::map<std::string, agent_pty::Activity> last_activity_;
  std::set<std::string> announced_;
};

// The agent's completion counts as inferred: its pane's handle says so, or
// the agent has no registered pane.
bool completion_is_heuristic_for(const std::string& agent_id);

// ---- the player ----------------------------------------------------------

struct Cue {
  AlertKind kind = AlertKind::Complete;
  theme::ActivitySound sound{};
  float volume = 1.0f;
  bool operator==(const Cue&) const = default;
};

// The active theme's sound for the kind.
theme::ActivitySound active_cue(AlertKind kind);

// Hands the cue to the player thread ("alert-sound", started on the first
// cue) without waiting; a cue the one-place queue cannot take is dropped.
void play(const Cue& cue);

// The cue's samples: 16-bit mono at SAMPLE_RATE, a short tone of our own
// whose shape depends on the kind and the sound family.
inline constexpr unsigned SAMPLE_RATE = 44100;
std::vector<std::int16_t> render(const Cue& cue);

// Where the player's samples go. The default opens the ALSA device
// "default" per cue; a missing sound device is not an error (the cue is
// dropped, noted once in the log).
using Output = std::function<void(const Cue& cue)>;
// Plays through the named ALSA device ("null" in tests); false when the
// device could not be opened or refused the samples.
bool play_alsa(const std::string& device, const Cue& cue);
// Replaces the output every later cue uses (empty: the default).
void set_output(Output out);

}  // namespace alerts
