#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// The file index behind file mentions: one folder's files, walked on a
// short-lived background thread and ranked against what the user typed on
// the UI thread. It knows files, not folders, reads only the root's
// ".gitignore" (plain names only) and gives up after two walks in a row that
// never finish.
namespace quick_open {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxEntries = 20000;
inline constexpr std::size_t kMaxMatches = 120;

// Class bits of a matched text: 0..25 'a'..'z', 26 any digit, 27 any other byte.
std::uint32_t class_mask(std::string_view lower);

struct Entry {
  std::string rel;              // relative to the root, "/"-separated, valid UTF-8
  std::filesystem::path path;   // as the listing gave it
  std::string lower;            // rel with ASCII letters lower-cased
  std::size_t name_start = 0;   // byte offset in `lower` where the file name begins
  std::uint32_t mask = 0;       // class_mask(lower)
};

// An entry for a path relative to the root, given as raw bytes.
Entry make_entry(std::string_view rel_bytes, std::filesystem::path path);

struct Match {
  std::size_t index = 0;  // into the index's entries
  std::int32_t score = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

struct Walked {
  std::vector<Entry> entries;
  std::optional<std::string> error;  // the root itself could not be listed
  bool truncated = false;            // stopped at kMaxEntries files
};

struct Delivery {
  std::filesystem::path root;
  Walked walked;
  std::uint64_t token = 0;
};

// Paths equal component by component ("a//b/" is "a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Lists the folder breadth-first without following symbolic links.
Walked walk(const std::filesystem::path& root);

// The extra ignored names of a ".gitignore" text: plain names only,
// lower-cased, at most 200.
std::vector<std::string> ignored_names(std::string_view gitignore_text);

// Trimmed, ASCII lower-cased, every white-space character removed.
std::string normalize_query(std::string_view query);

// Greedy subsequence score of a normalized query in `entry.lower` from
// `start`; none when it does not match.
std::optional<std::int32_t> score_from(const Entry& entry, std::string_view query, std::size_t start);

// The entries matching the query, best first, at most kMaxMatches.
std::vector<Match> rank(const std::vector<Entry>& entries, std::string_view query);

// Runs a job on a new background thread; the error says why none started.
using ThreadStarter = std::function<tl::expected<void, std::string>(std::function<void()> job)>;
tl::expected<void, std::string> start_detached(std::function<void()> job);

// One owner's index of one folder; used only on the owner's (UI) thread and
// never blocks on the file system. Each frame its menu is shown the owner
// calls set_root, collect, ensure_walk, refresh, then reads `matches`.
class Index {
 public:
  std::optional<std::filesystem::path> root;
  std::optional<std::uint64_t> in_flight;         // the walk being read
  std::optional<Clock::time_point> walk_started;
  std::optional<Clock::time_point> last_walk;     // base of the re-walk throttle
  std::vector<std::uint64_t> stale_tokens;        // given up as stalled, still welcome
  std::uint32_t stall_count = 0;                  // 2 or more: given up
  std::vector<Entry> entries;
  bool truncated = false;
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  std::vector<Match> matches;
  std::optional<std::string> last_query;
  std::uint64_t ranked_generation = 0;

  // Where time and walk threads come from (tests replace them).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  ThreadStarter start_thread = start_detached;

  void set_root(std::optional<std::filesystem::path> folder);
  // Takes every finished walk and accepts the one this index waits for.
  void collect();
  // Starts a walk when one is due.
  void ensure_walk();
  // Ranks the entries against the query (skipped when nothing changed).
  void refresh(std::string_view query);
  // The given-up state, for screenshot previews.
  void preview_stalled();
  // The owner's retry: the next ensure_walk starts a walk at once.
  void retry();
  bool given_up() const { return stall_count >= 2; }
};

}  // namespace quick_open
