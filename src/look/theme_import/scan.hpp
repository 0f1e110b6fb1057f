#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "theme_import/types.hpp"
#include "util/channel.hpp"

// Finds other terminals' theme files (Warp's YAML themes, Ghostty's
// configuration) on a background thread and turns them into candidates.
namespace theme_import {

struct Finished {
  std::uint64_t themes = 0;  // Theme events sent
  std::uint64_t files = 0;   // candidate files found by the walk
};

// Theme (one heap object), Skipped or Finished, in sending order.
using ScanEvent = std::variant<std::unique_ptr<ImportedTheme>, Skipped, Finished>;
using ScanChannel = util::channel::Channel<ScanEvent>;

// The sending end: closes the channel when dropped, so the receiver sees
// the end of a scan however its thread ended.
class ScanSender {
 public:
  explicit ScanSender(std::shared_ptr<ScanChannel> ch) : ch_(std::move(ch)) {}
  ScanSender(ScanSender&&) = default;
  ScanSender& operator=(ScanSender&&) = default;
  ~ScanSender();
  // False once the receiving end is gone.
  bool send(ScanEvent e);

 private:
  std::shared_ptr<ScanChannel> ch_;
};

// The scan state the theme studio holds and polls every frame.
class ImportState {
 public:
  ImportState() = default;
  ~ImportState();
  ImportState(const ImportState&) = delete;
  ImportState& operator=(const ImportState&) = delete;

  // Discards earlier results and starts a new scan thread; a scan still
  // running loses its receiver and stops at its next send.
  void start();

  // Takes the events already waiting without blocking; true when anything
  // arrived or the scan ended in this call.
  bool poll();

  bool scanning() const { return scan_ != nullptr; }
  const std::vector<ImportedTheme>& candidates() const { return candidates_; }
  const std::vector<Skipped>& skipped() const { return skipped_; }
  const std::optional<std::string>& summary() const { return summary_; }

  // Test hook: start() runs this body on the scan thread instead of
  // spawn_scan.
  void set_scan_body(std::function<void(ScanSender)> body) { body_ = std::move(body); }

 private:
  void drop_scan();

  std::shared_ptr<ScanChannel> scan_;
  std::vector<ImportedTheme> candidates_;
  std::vector<Skipped> skipped_;
  std::optional<std::string> summary_;
  std::function<void(ScanSender)> body_;
};

// The thread's body: the default places, the walk and the events.
void spawn_scan(ScanSender tx);

std::vector<std::filesystem::path> warp_theme_dirs();
std::vector<std::filesystem::path> ghostty_config_paths();

// Up to `limit` readable entries in listing order, then sorted by path;
// empty when the folder cannot be opened.
std::vector<std::filesystem::path> read_dir_sorted(const std::filesystem::path& dir, std::size_t limit);

struct Collected {
  std::vector<Candidate> candidates;
  std::vector<Skipped> skipped;
};

// The bounded walk: Ghostty files first, then Warp files breadth first.
Collected collect_candidates(const std::vector<std::filesystem::path>& warp_dirs,
                             const std::vector<std::filesystem::path>& ghostty_files,
                             const Clock& now = system_clock());

// The walk, then one event per walk note and per candidate, then Finished.
void scan_into(const std::vector<std::filesystem::path>& warp_dirs,
               const std::vector<std::filesystem::path>& ghostty_files, ScanSender& tx,
               const Clock& now = system_clock());

std::string scan_summary(std::uint64_t themes, std::uint64_t files, std::uint64_t skipped);

std::string display_label(const std::filesystem::path& path);

}  // namespace theme_import
