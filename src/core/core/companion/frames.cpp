#include "core/companion/frames.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core::companion::frames {

namespace {

std::string rgb_text(const Rgb& c) { return fmt::format("{}, {}, {}", c[0], c[1], c[2]); }

// One table behind its own lock; each lives until the process ends, so a
// late route never meets a destroyed table.
template <class V>
struct Table {
  std::shared_mutex mu;
  std::map<std::string, V> rows;
};

Table<PaneFrame>& frames_table() {
  static auto* t = new Table<PaneFrame>;
  return *t;
}
Table<std::vector<std::string>>& history_table() {
  static auto* t = new Table<std::vector<std::string>>;
  return *t;
}
Table<Instant>& watchers_table() {
  static auto* t = new Table<Instant>;
  return *t;
}
Table<Instant>& history_wanted_table() {
  static auto* t = new Table<Instant>;
  return *t;
}

std::atomic<std::uint64_t> next_epoch{1};

// now - then, zero when the clock reads earlier.
Instant::duration age(Instant then, Instant now) { return now > then ? now - then : Instant::duration::zero(); }

bool fresh(Instant then, Instant now) { return age(then, now) < WATCH_WINDOW; }

}  // namespace

nlohmann::ordered_json Run::to_json() const {
  const int flags = (underline ? 1 : 0) | (strike ? 2 : 0);
  nlohmann::ordered_json out = nlohmann::ordered_json::array({text, rgb_text(fg), rgb_text(bg), flags});
  if (underline) out.push_back(rgb_text(*underline));
  return out;
}

void publish(const std::string& pane, const CompanionGrid& grid, Instant now) {
  auto& t = frames_table();
  std::unique_lock lock(t.mu);
  PaneFrame next;
  std::vector<Line> previous;
  bool resized = false;
  if (auto it = t.rows.find(pane); it != t.rows.end()) {
    next.epoch = it->second.epoch;
    next.seq = it->second.seq + 1;
    previous = std::move(it->second.lines);
    resized = it->second.cols != grid.cols || it->second.rows != grid.rows;
  } else {
    next.epoch = next_epoch.fetch_add(1);
    next.seq = 1;
  }
  next.lines.reserve(grid.lines.size());
  for (std::size_t i = 0; i < grid.lines.size(); ++i) {
    const bool same = !resized && i < previous.size() && previous[i].runs == grid.lines[i];
    next.lines.push_back(Line{grid.lines[i], same ? previous[i].stamp : next.seq});
  }
  next.published_at = now;
  next.cursor = grid.cursor;
  next.cols = grid.cols;
  next.rows = grid.rows;
  next.fill = grid.fill;
  t.rows[pane] = std::move(next);
}

bool should_publish(const std::string& pane, Instant now) {
  auto& t = frames_table();
  std::shared_lock lock(t.mu);
  auto it = t.rows.find(pane);
  return it == t.rows.end() || age(it->second.published_at, now) >= PUBLISH_INTERVAL;
}

std::vector<std::string> watched(Instant now) {
  auto& t = watchers_table();
  std::shared_lock lock(t.mu);
  std::vector<std::string> out;
  for (const auto& [pane, at] : t.rows)
    if (fresh(at, now)) out.push_back(pane);
  return out;
}

bool history_wanted(const std::string& pane, Instant now) {
  auto& t = history_wanted_table();
  std::shared_lock lock(t.mu);
  auto it = t.rows.find(pane);
  return it != t.rows.end() && fresh(it->second, now);
}

void publish_history(const std::string& pane, std::vector<std::string> lines) {
  {
    auto& w = history_wanted_table();
    std::unique_lock lock(w.mu);
    w.rows.erase(pane);
  }
  if (lines.size() > HISTORY_LINES) lines.erase(lines.begin(), lines.end() - HISTORY_LINES);
  auto& h = history_table();
  std::unique_lock lock(h.mu);
  h.rows[pane] = std::move(lines);
}

void sweep(Instant now) {
  const std::vector<std::string> keep = watched(now);
  auto gone = [&](const auto& row) { return !std::binary_search(keep.begin(), keep.end(), row.first); };
  {
    auto& f = frames_table();
    std::unique_lock lock(f.mu);
    std::erase_if(f.rows, gone);
  }
  auto& h = history_table();
  std::unique_lock lock(h.mu);
  std::erase_if(h.rows, gone);
}

void note_watcher(const std::string& pane, Instant now) {
  auto& t = watchers_table();
  std::unique_lock lock(t.mu);
  t.rows[pane] = now;
  std::erase_if(t.rows, [&](const auto& row) { return !fresh(row.second, now); });
  while (t.rows.size() > MAX_WATCHERS) {
    auto oldest = std::min_element(t.rows.begin(), t.rows.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    t.rows.erase(oldest);
  }
}

void request_history(const std::string& pane, Instant now) {
  auto& t = history_wanted_table();
  std::unique_lock lock(t.mu);
  std::erase_if(t.rows, [&](const auto& row) { return !fresh(row.second, now); });
  t.rows[pane] = now;
}

std::optional<PaneFrame> latest(const std::string& pane) {
  auto& t = frames_table();
  std::shared_lock lock(t.mu);
  auto it = t.rows.find(pane);
  if (it == t.rows.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::string>> stored_history(const std::string& pane) {
  auto& t = history_table();
  std::shared_lock lock(t.mu);
  auto it = t.rows.find(pane);
  if (it == t.rows.end()) return std::nullopt;
  return it->second;
}

}  // namespace core::companion::frames
