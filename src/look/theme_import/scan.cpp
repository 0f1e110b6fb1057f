#include "theme_import/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "panic.hpp"
#include "theme_import/parse.hpp"
#include "util/utf8.hpp"

namespace theme_import {

namespace {

namespace fs = std::filesystem;

constexpr auto kWalkBudget = std::chrono::seconds(5);
constexpr std::size_t kMaxFolders = 80;
constexpr std::size_t kMaxEntries = 500;
constexpr std::size_t kMaxDepth = 4;  // a folder at depth 3 is read, its subfolders are not
constexpr std::size_t kMaxCandidates = 200;
constexpr std::size_t kMaxHeld = 200;

constexpr std::string_view kBudgetReason = "Scan budget expired before this folder was read.";
constexpr std::string_view kNoFiles = "No Warp or Ghostty theme files found on this PC.";
constexpr std::string_view kGhosttyBundle = "com.mitchellh.ghostty";
constexpr std::string_view kWarpNames[] = {".warp",       ".warp-preview", ".warp-oss",
                                           ".warp-dev",   ".warp-local",   ".warp-integration"};

// Type of what the path names, symbolic links followed; 0 when unknown.
mode_t kind(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &out) == 0 && out != nullptr && out->pw_dir != nullptr &&
      *out->pw_dir != '\0') {
    return out->pw_dir;
  }
  return ".";
}

std::optional<fs::path> root_override() {
  const char* v = std::getenv("WENDRIX_THEME_IMPORT_ROOT");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// First occurrence of each canonical path wins and keeps its written form.
std::vector<fs::path> unique_paths(std::vector<fs::path> paths) {
  std::set<std::string> seen;
  std::vector<fs::path> out;
  for (auto& p : paths) {
    std::error_code ec;
    fs::path key = fs::canonical(p, ec);
    if (ec) key = p;
    if (seen.insert(key.native()).second) out.push_back(std::move(p));
  }
  return out;
}

// The entries of a folder, or nothing when it cannot be opened. Opened
// without following into a FIFO or device (O_DIRECTORY refuses them).
std::optional<std::vector<fs::path>> list_dir(const fs::path& dir, std::size_t limit) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (names.size() < limit) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;  // end, or an error that ends the listing
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(dir / n);
  return out;
}

bool is_yaml(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext.empty() || !util::utf8::valid(ext)) return false;
  const std::string_view e = std::string_view(ext).substr(1);
  return util::utf8::ascii_iequals(e, "yaml") || util::utf8::ascii_iequals(e, "yml");
}

struct Queued {
  fs::path folder;
  std::size_t depth;
  std::string prefix;
};

}  // namespace

ScanSender::~ScanSender() {
  if (ch_) ch_->close();
}

bool ScanSender::send(ScanEvent e) { return ch_ && ch_->send(std::move(e)); }

std::vector<fs::path> read_dir_sorted(const fs::path& dir, std::size_t limit) {
  return list_dir(dir, limit).value_or(std::vector<fs::path>{});
}

std::string display_label(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!name.empty() && util::utf8::valid(name)) return name;
  return util::utf8::lossy(path.string());
}

std::vector<fs::path> warp_theme_dirs() {
  std::vector<fs::path> dirs;
  if (auto root = root_override()) dirs.push_back(*root);
  const fs::path home = home_folder();
  for (std::string_view n : kWarpNames) dirs.push_back(home / n / "themes");
  for (const auto& entry : read_dir_sorted(home, kMaxEntries)) {
    const std::string name = entry.filename().string();
    if (!util::utf8::valid(name) || !name.starts_with(".warp")) continue;
    if (kind(entry) == S_IFDIR) dirs.push_back(entry / "themes");
  }
  return unique_paths(std::move(dirs));
}

std::vector<fs::path> ghostty_config_paths() {
  std::vector<fs::path> folders;
  if (auto root = root_override()) folders.push_back(*root);
  const fs::path home = home_folder();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = (xdg != nullptr && fs::path(xdg).is_absolute()) ? fs::path(xdg) : home / ".config";
  folders.push_back(base / "ghostty");
  folders.push_back(home / "Library" / "Application Support" / kGhosttyBundle);
  std::vector<fs::path> files;
  for (const auto& f : folders) {
    files.push_back(f / "config.ghostty");
    files.push_back(f / "config");
  }
  return unique_paths(std::move(files));
}

Collected collect_candidates(const std::vector<fs::path>& warp_dirs, const std::vector<fs::path>& ghostty_files,
                             const Clock& now) {
  Collected out;
  const auto deadline = now() + kWalkBudget;
  bool file_limit = false;
  bool folder_limit = false;
  auto budget_note = [&](const fs::path& folder) {
    out.skipped.push_back(Skipped{display_label(folder), std::string(kBudgetReason)});
  };

  for (const auto& p : ghostty_files) {
    if (out.candidates.size() >= kMaxCandidates) {
      file_limit = true;
      break;
    }
    if (kind(p) == S_IFREG) out.candidates.push_back(Candidate{p, display_label(p), ImportSource::Ghostty});
  }

  std::deque<Queued> queue;
  for (const auto& d : warp_dirs) queue.push_back(Queued{d, 0, {}});
  std::size_t folders_read = 0;
  while (!queue.empty()) {
    Queued q = std::move(queue.front());
    queue.pop_front();
    if (now() >= deadline) {
      budget_note(q.folder);
      break;
    }
    if (out.candidates.size() >= kMaxCandidates) {
      file_limit = true;
      break;
    }
    auto entries = list_dir(q.folder, kMaxEntries);
    if (!entries) continue;
    for (const auto& path : *entries) {
      const std::string name = path.filename().string();
      if (!util::utf8::valid(name)) continue;
      std::string label = q.prefix.empty() ? name : fmt::format("{}/{}", q.prefix, name);
      const mode_t k = kind(path);
      if (k == S_IFDIR) {
        if (q.depth + 1 < kMaxDepth) queue.push_back(Queued{path, q.depth + 1, std::move(label)});
        continue;
      }
      // Only regular files are candidates: a FIFO, a device or a broken
      // link named like a theme is passed over rather than opened.
      if (!is_yaml(path) || k != S_IFREG) continue;
      if (out.candidates.size() >= kMaxCandidates) {
        file_limit = true;
        break;
      }
      out.candidates.push_back(Candidate{path, std::move(label), ImportSource::Warp});
    }
    if (++folders_read < kMaxFolders) continue;
    if (!queue.empty()) {
      if (now() >= deadline) {
        budget_note(queue.front().folder);
      } else if (out.candidates.size() < kMaxCandidates) {
        folder_limit = true;
      } else {
        file_limit = true;
      }
    }
    break;
  }
  if (file_limit) {
    out.skipped.push_back(
        Skipped{"Theme files", fmt::format("Only the first {} theme files were scanned.", kMaxCandidates)});
  }
  if (folder_limit) {
    out.skipped.push_back(Skipped{"Folders", fmt::format("Only the first {} folders were scanned.", kMaxFolders)});
  }
  return out;
}

void scan_into(const std::vector<fs::path>& warp_dirs, const std::vector<fs::path>& ghostty_files,
               ScanSender& tx, const Clock& now) {
  Collected walk = collect_candidates(warp_dirs, ghostty_files, now);
  for (auto& s : walk.skipped) {
    if (!tx.send(std::move(s))) return;
  }
  std::uint64_t themes = 0;
  for (const auto& c : walk.candidates) {
    auto parsed = parse_candidate(c, now);
    if (parsed) {
      if (!tx.send(std::make_unique<ImportedTheme>(std::move(*parsed)))) return;
      ++themes;
    } else if (!tx.send(Skipped{c.label, std::string(message(parsed.error()))})) {
      return;
    }
  }
  tx.send(Finished{themes, walk.candidates.size()});
}

void spawn_scan(ScanSender tx) {
  const auto warp = warp_theme_dirs();
  const auto ghostty = ghostty_config_paths();
  scan_into(warp, ghostty, tx);
}

std::string scan_summary(std::uint64_t themes, std::uint64_t files, std::uint64_t skipped) {
  if (files == 0) return std::string(kNoFiles);
  const std::string_view word = themes == 1 ? "theme" : "themes";
  if (skipped > 0) return fmt::format("{} {} from {} files \u00b7 {} skipped.", themes, word, files, skipped);
  return fmt::format("{} {} from {} files.", themes, word, files);
}

ImportState::~ImportState() { drop_scan(); }

void ImportState::drop_scan() {
  if (scan_) scan_->close();
  scan_.reset();
}

void ImportState::start() {
  candidates_.clear();
  skipped_.clear();
  summary_.reset();
  drop_scan();
  auto ch = std::make_shared<ScanChannel>();
  scan_ = ch;
  std::function<void(ScanSender)> body = body_ ? body_ : spawn_scan;
  try {
    panic::guarded_thread("theme-import", [ch, body = std::move(body)]() mutable {
      body(ScanSender(std::move(ch)));
    }).detach();
  } catch (const std::system_error&) {
    ch->close();  // the next poll finds the channel closed
  }
}

bool ImportState::poll() {
  if (!scan_) return false;
  bool took = false;
  for (;;) {
    const bool closed = scan_->closed();
    auto e = scan_->try_recv();
    if (!e) {
      if (!closed) return took;
      // Ended without Finished: summarise what arrived.
      if (!summary_) summary_ = scan_summary(candidates_.size(), candidates_.size(), skipped_.size());
      drop_scan();
      return true;
    }
    took = true;
    if (auto* t = std::get_if<std::unique_ptr<ImportedTheme>>(&*e)) {
      if (candidates_.size() < kMaxHeld && *t) candidates_.push_back(std::move(**t));
    } else if (auto* s = std::get_if<Skipped>(&*e)) {
      if (skipped_.size() < kMaxHeld) skipped_.push_back(std::move(*s));
    } else if (auto* f = std::get_if<Finished>(&*e)) {
      summary_ = scan_summary(f->themes, f->files, skipped_.size());
      drop_scan();
      return true;
    }
  }
}

}  // namespace theme_import
