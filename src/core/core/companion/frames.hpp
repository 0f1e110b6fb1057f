#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The terminal frames the phone companion shows. The window publishes the
// screens and history of the panes a phone watches; the companion's routes
// answer from these tables. Panes are named by agent id.
namespace core::companion::frames {

using Rgb = std::array<std::uint8_t, 3>;
using Instant = std::chrono::steady_clock::time_point;

// A pane is watched this long after a phone's latest request, and a history
// request lapses after it.
inline constexpr std::chrono::seconds WATCH_WINDOW{10};
// At most one frame per pane this often.
inline constexpr std::chrono::milliseconds PUBLISH_INTERVAL{50};
inline constexpr std::size_t MAX_WATCHERS = 4;
inline constexpr std::size_t HISTORY_LINES = 400;

// One run of equally styled terminal text on a frame row; colours carry no
// alpha. Its text has been through `core::redact::scrub` by the builder.
struct Run {
  std::string text;
  std::optional<Rgb> underline;
  bool strike = false;
  Rgb fg{};
  Rgb bg{};
  bool operator==(const Run&) const = default;

  // [text, "r, g, b" foreground, "r, g, b" background, flags, underline
  // colour when underlined]; flags: 1 underline, 2 strike.
  nlohmann::ordered_json to_json() const;
};

using Cursor = std::array<std::uint16_t, 2>;  // column, row

// A screen as the builders hand it over.
struct CompanionGrid {
  std::vector<std::vector<Run>> lines;  // top to bottom
  std::optional<Cursor> cursor;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  Rgb fill{};
};

// A stored row: its runs and the number of the frame it last changed in.
struct Line {
  std::vector<Run> runs;
  std::uint64_t stamp = 0;
  bool operator==(const Line&) const = default;
};

// The latest frame of one pane.
struct PaneFrame {
  std::vector<Line> lines;
  Instant published_at{};
  std::uint64_t epoch = 0;  // one unbroken series of frames
  std::uint64_t seq = 0;    // 1 for the series' first frame
  std::optional<Cursor> cursor;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  Rgb fill{};
};

// ---- the window's side

// Stores the grid as the pane's latest frame: a pane's first frame starts a
// new series; a later one numbers on, and its rows that equal the previous
// frame's (same size) keep their stamps.
void publish(const std::string& pane, const CompanionGrid& grid, Instant now);
// True when the pane has no frame yet or its last is 50 ms old or more.
bool should_publish(const std::string& pane, Instant now);
// The panes a phone asked for within the last 10 s, in id order.
std::vector<std::string> watched(Instant now);
// Whether a phone asked for the pane's history within the last 10 s.
bool history_wanted(const std::string& pane, Instant now);
// Answers the pane's history request with the last 400 lines.
void publish_history(const std::string& pane, std::vector<std::string> lines);
// Drops the frames and histories of panes no longer watched.
void sweep(Instant now);

// ---- the phone's side

// A phone asked for the pane: watched for 10 s more. Entries 10 s old go,
// and past four watched panes the oldest request goes.
void note_watcher(const std::string& pane, Instant now);
// A phone asked for the pane's history (requests 10 s old go first).
void request_history(const std::string& pane, Instant now);
// Copies of what is stored for the pane.
std::optional<PaneFrame> latest(const std::string& pane);
std::optional<std::vector<std::string>> stored_history(const std::string& pane);

}  // namespace core::companion::frames
