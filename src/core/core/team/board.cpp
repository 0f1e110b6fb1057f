#include "core/team/board.hpp"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/redact.hpp"
#include "util/fs.hpp"

namespace core::board {

namespace {

std::mutex& board_mutex() {
  static std::mutex mu;
  return mu;
}

std::string local_hhmm() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

}  // namespace

std::string read_board(const std::filesystem::path& workspace_folder) {
  auto text = util::fs::read_file(workspace_folder / BOARD_FILE);
  return text ? *text : std::string();
}

void board_append(const std::filesystem::path& workspace_folder, const std::string& workspace_name,
                  const std::string& author, const std::string& text) {
  const auto file = workspace_folder / BOARD_FILE;
  // Scrub before taking the lock: redaction is the slow part.
  const std::string line = fmt::format("- [{} @ {}] {}\n", author, local_hhmm(), core::redact::scrub(text));

  std::lock_guard lock(board_mutex());
  std::string content;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    content = "# Team board — " + workspace_name + "\n\n";
  } else {
    auto current = util::fs::read_file(file);
    if (!current) {
      spdlog::warn("board: cannot read {}; note not added: {}", file.string(), current.error());
      return;
    }
    content = std::move(*current);
  }
  content += line;
  util::fs::WriteOptions opts;
  opts.sync = false;
  if (auto r = util::fs::write_atomic(file, content, opts); !r)
    spdlog::debug("board: cannot write {}: {}", file.string(), r.error());
}

}  // namespace core::board
