#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guide.hpp"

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
};

}  // namespace guide_ui
