#include "quick_open/quick_open.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>

#include "panic.hpp"
#include "util/utf8.hpp"

namespace quick_open {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIgnoredNames = 200;
// Only the first names matter; a huge file is read this far and no further.
constexpr std::size_t kGitignoreCap = 1 << 20;
constexpr std::size_t kMaxStaleTokens = 4;
constexpr std::size_t kMaxAlternativeStarts = 12;
constexpr auto kStallAfter = std::chrono::seconds(20);
constexpr auto kRewalkAfter = std::chrono::seconds(30);
constexpr auto kRewalkAfterError = std::chrono::seconds(3);

constexpr std::array<std::string_view, 18> kBuiltinIgnored = {
    ".git", "target", "node_modules", ".venv", "venv", "__pycache__", ".mypy_cache", ".pytest_cache",
    "dist", "build", ".next", ".turbo", ".gradle", ".idea", ".vs", "Binaries", "Intermediate", "DerivedDataCache"};

std::atomic<std::uint64_t>& next_token() {
  static std::atomic<std::uint64_t> token{1};
  return token;
}

struct Deliveries {
  std::mutex mu;
  std::vector<Delivery> queue;  // at most 3, the newest per folder
};
Deliveries& deliveries() {
  static Deliveries d;
  return d;
}

void deliver(Delivery d) {
  auto& all = deliveries();
  std::lock_guard lock(all.mu);
  auto& q = all.queue;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const Delivery& x) { return same_path(x.root, d.root); }), q.end());
  while (q.size() > 2) q.erase(q.begin());
  q.push_back(std::move(d));
}

bool builtin_ignored(std::string_view name) {
  for (auto n : kBuiltinIgnored) {
    if (util::utf8::ascii_iequals(name, n)) return true;
  }
  return false;
}

bool boundary_byte(char c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '_'; }

// The root's ".gitignore" text; none unless it is a regular file (a FIFO or
// a device there must not block the walk) that reads as UTF-8.
std::optional<std::string> read_gitignore(const fs::path& root) {
  const fs::path file = root / ".gitignore";
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kGitignoreCap) + 1);
  std::size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  text.resize(got);
  if (got > kGitignoreCap) {
    // Past the cap: whole lines only.
    text.resize(kGitignoreCap);
    auto nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  if (!util::utf8::valid(text)) return std::nullopt;
  return text;
}

// Component lists as path equality sees them: no empty or inner "." parts.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::uint32_t class_mask(std::string_view lower) {
  std::uint32_t mask = 0;
  for (unsigned char c : lower) {
    if (c >= 'a' && c <= 'z') mask |= 1u << (c - 'a');
    else if (c >= '0' && c <= '9') mask |= 1u << 26;
    else mask |= 1u << 27;
  }
  return mask;
}

Entry make_entry(std::string_view rel_bytes, fs::path path) {
  Entry e;
  e.rel = util::utf8::valid(rel_bytes) ? std::string(rel_bytes) : util::utf8::lossy(rel_bytes);
  std::replace(e.rel.begin(), e.rel.end(), '\\', '/');
  e.path = std::move(path);
  e.lower = util::utf8::ascii_lower(e.rel);
  auto slash = e.lower.rfind('/');
  e.name_start = slash == std::string::npos ? 0 : slash + 1;
  e.mask = class_mask(e.lower);
  return e;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::vector<std::string> ignored_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < text.size() && names.size() < kMaxIgnoredNames) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::utf8::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    if (line.empty() || line.find_first_of("/*?[") != std::string_view::npos) continue;
    names.push_back(util::utf8::ascii_lower(line));
  }
  return names;
}

Walked walk(const fs::path& root) {
  Walked out;
  std::vector<std::string> extra;
  if (auto text = read_gitignore(root)) extra = ignored_names(*text);

  struct Folder {
    fs::path path;
    std::string rel;  // raw bytes, "" for the root, else ending in "/"
  };
  std::deque<Folder> queue;
  queue.push_back({root, ""});
  bool at_root = true;
  std::string lowered;
  while (!queue.empty()) {
    Folder folder = std::move(queue.front());
    queue.pop_front();
    // Sub-folders are opened without following a link put in their place.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at_root ? 0 : O_NOFOLLOW);
    int fd = ::open(folder.path.c_str(), flags);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      if (at_root) out.error = error_text(err);
      at_root = false;
      continue;
    }
    at_root = false;
    while (dirent* item = ::readdir(dir)) {
      std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      if (builtin_ignored(name)) continue;
      if (!extra.empty()) {
        lowered = util::utf8::ascii_lower(name);
        if (std::find(extra.begin(), extra.end(), lowered) != extra.end()) continue;
      }
      unsigned char type = item->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        queue.push_back({folder.path / name, folder.rel + std::string(name) + "/"});
        continue;
      }
      if (out.entries.size() >= kMaxEntries) {
        out.truncated = true;
        ::closedir(dir);
        return out;
      }
      out.entries.push_back(make_entry(folder.rel + std::string(name), folder.path / name));
    }
    ::closedir(dir);
  }
  return out;
}

std::string normalize_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size();) {
    const std::size_t at = i;
    char32_t c = util::utf8::next(query, i);
    if (util::utf8::is_space(c)) continue;
    out.append(query.substr(at, i - at));
  }
  return util::utf8::ascii_lower(out);
}

std::optional<std::int32_t> score_from(const Entry& entry, std::string_view query, std::size_t start) {
  const std::string& lower = entry.lower;
  std::int64_t score = 0;
  std::size_t pos = start, prev = 0, first = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    auto found = lower.find(query[i], pos);
    if (found == std::string::npos) return std::nullopt;
    if (found == 0 || lower[found - 1] == '/') score += 13;
    else if (boundary_byte(lower[found - 1])) score += 9;
    else score += 1;
    if (i == 0) {
      first = found;
    } else if (found == prev + 1) {
      score += 10;
    } else {
      score -= static_cast<std::int64_t>(std::min<std::size_t>(found - prev - 1, 8));
    }
    prev = found;
    pos = found + 1;
  }
  if (!query.empty() && first >= entry.name_start) score += 25;
  score = std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(score);
}

std::vector<Match> rank(const std::vector<Entry>& entries, std::string_view raw_query) {
  const std::string query = normalize_query(raw_query);
  const std::uint32_t qmask = class_mask(query);
  std::vector<Match> matches;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (query.empty()) {
      matches.push_back({i, 0});
      continue;
    }
    if ((qmask & ~e.mask) != 0) continue;
    auto best = score_from(e, query, 0);
    if (!best) continue;
    if (e.lower.size() >= 2) {
      std::size_t tried = 0;
      for (std::size_t p = 1; p < e.lower.size() && tried < kMaxAlternativeStarts; ++p) {
        if (e.lower[p] != query[0] || !boundary_byte(e.lower[p - 1])) continue;
        ++tried;
        if (auto s = score_from(e, query, p); s && *s > *best) best = s;
      }
    }
    matches.push_back({i, *best});
  }
  std::stable_sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::string& ra = entries[a.index].rel;
    const std::string& rb = entries[b.index].rel;
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    return ra < rb;
  });
  if (matches.size() > kMaxMatches) matches.resize(kMaxMatches);
  return matches;
}

tl::expected<void, std::string> start_detached(std::function<void()> job) {
  try {
    panic::guarded_thread("", std::move(job)).detach();
    return {};
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string("start folder walk: ") + e.code().message());
  }
}

void Index::set_root(std::optional<fs::path> folder) {
  if (!root && !folder) return;
  if (root && folder && same_path(*root, *folder)) return;
  root = std::move(folder);
  entries.clear();
  matches.clear();
  last_query.reset();
  error.reset();
  last_walk.reset();
  in_flight.reset();
  walk_started.reset();
  truncated = false;
  stale_tokens.clear();
  stall_count = 0;
  ++generation;
}

void Index::collect() {
  std::vector<Delivery> taken;
  {
    auto& all = deliveries();
    std::lock_guard lock(all.mu);
    taken.swap(all.queue);
  }
  for (auto& d : taken) {
    const bool wanted = (in_flight && *in_flight == d.token) ||
                        std::find(stale_tokens.begin(), stale_tokens.end(), d.token) != stale_tokens.end();
    if (!wanted || !root || !same_path(*root, d.root)) continue;
    entries = std::move(d.walked.entries);
    error = std::move(d.walked.error);
    truncated = d.walked.truncated;
    in_flight.reset();
    walk_started.reset();
    stale_tokens.clear();
    stall_count = 0;
    last_walk = now();
    ++generation;
  }
}

void Index::ensure_walk() {
  if (!root) return;
  const auto t = now();
  if (in_flight) {
    if (walk_started && t - *walk_started < kStallAfter) return;
    if (stale_tokens.size() >= kMaxStaleTokens) stale_tokens.erase(stale_tokens.begin());
    stale_tokens.push_back(*in_flight);
    in_flight.reset();
    walk_started.reset();
    if (stall_count < std::numeric_limits<std::uint32_t>::max()) ++stall_count;
    if (stall_count > 1) return;
  } else if (stall_count > 1) {
    return;
  }
  const auto limit = error ? kRewalkAfterError : kRewalkAfter;
  if (last_walk && t - *last_walk < limit) return;

  const std::uint64_t token = next_token().fetch_add(1);
  in_flight = token;
  walk_started = t;
  last_walk = t - kRewalkAfter;
  auto started = start_thread([folder = *root, token] {
    Walked w = walk(folder);
    deliver(Delivery{folder, std::move(w), token});
  });
  if (!started) {
    // No walk runs: say so now and try again after the error delay rather
    // than showing a walk in flight until the stall rule gives it up.
    in_flight.reset();
    walk_started.reset();
    error = started.error();
    last_walk = t;
  }
}

void Index::refresh(std::string_view query) {
  if (last_query && *last_query == query && ranked_generation == generation) return;
  matches = rank(entries, query);
  last_query = std::string(query);
  ranked_generation = generation;
}

void Index::preview_stalled() {
  in_flight.reset();
  walk_started.reset();
  stale_tokens.clear();
  entries.clear();
  matches.clear();
  last_query.reset();
  stall_count = 2;
}

void Index::retry() {
  stall_count = 0;
  last_walk.reset();
}

}  // namespace quick_open
