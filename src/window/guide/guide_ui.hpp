#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guide/guide.hpp"

// The Agent Guide surface's state, as the main window builds it at start.
namespace guide_ui {

// The number at the end of a turn id "guide-…-N", if it has one.
std::optional<std::uint64_t> stored_local_id(const guide::GuideTurn& turn);

// The kept transcript at start: "history.jsonl" read line by line (lines
// that do not read are skipped; an unreadable file gives none), trimmed by
// the history settings at `now_ms`.
std::vector<guide::GuideTurn> load_history(const std::filesystem::path& file, const guide::GuideHistorySettings& h,
                                           std::int64_t now_ms);
// One above the largest stored local id (1 without any); when that is the
// largest number, the smallest positive number no turn uses.
std::uint64_t next_turn_number(const std::vector<guide::GuideTurn>& turns);

// What the detached guide window's controls asked for this frame.
struct GuideDetachedControlsOutput {
  bool drag = false;
  bool mute = false;
  bool bring_forward = false;
  bool stop_speech = false;
  bool settings = false;
  bool toggle_mode = false;  // expand or compact
  bool dock = false;
  bool close = false;
};

// What the guide surface asked for this frame.
struct GuideSurfaceOutput {
  bool toggle_transcript = false;
  bool open_settings = false;
  bool settings_changed = false;
};

// The guide's entry in the sidebar: open or close the surface.
struct GuideSidebarEntryOutput {
  bool toggle_surface = false;
};

struct VoiceNotice {
  std::string text;
  bool warning = false;
};

struct GuideUiState {
  GuideUiState() = default;
  GuideUiState(guide::GuideSettings settings, std::vector<guide::GuideTurn> transcript, std::uint64_t next_id,
               std::filesystem::path history_path)
      : settings(std::move(settings)),
        turns(transcript),
        retained_history(std::move(transcript)),
        next_id(next_id),
        history_path(std::move(history_path)) {}

  guide::GuideSettings settings;
  std::vector<guide::GuideTurn> turns;
  std::vector<guide::GuideTurn> retained_history;
  std::uint64_t next_id = 1;
  std::filesystem::path history_path;
  std::string status = "Offline";
  // The running voice take's session, while dictation runs.
  std::optional<std::uint64_t> voice_take;
  std::optional<VoiceNotice> voice_notice;

  // Ends a running voice take and recomputes the status.
  void release_voice();
  // The detached window's controls for its mode (compact or expanded).
  GuideDetachedControlsOutput render_detached_controls(bool expanded);
  // The guide surface: status and the kept transcript.
  GuideSurfaceOutput render_surface_layout(bool transcript_open);
  // The sidebar's guide entry; `open`: the surface is shown now.
  GuideSidebarEntryOutput render_sidebar_entry(bool enabled, bool open);
};

}  // namespace guide_ui
