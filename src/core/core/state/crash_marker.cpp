#include "core/state/crash_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/job.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::crash_marker {
namespace fs = std::filesystem;

namespace {

// Same rule as the store's sibling paths: the suffix joins the file name.
fs::path sibling_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

bool previous_run_unclean(const fs::path& marker) {
  auto text = util::fs::read_file(marker);
  if (!text || !util::utf8::valid(*text)) return false;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find("pid");
  if (it == doc.end() || !it->is_number_integer()) return false;
  std::uint64_t pid = 0;
  if (it->is_number_unsigned()) {
    pid = it->get<std::uint64_t>();
  } else {
    std::int64_t v = it->get<std::int64_t>();
    if (v < 0) return false;
    pid = static_cast<std::uint64_t>(v);
  }
  if (pid == 0 || pid >= (1ull << 32)) return false;
  if (pid == static_cast<std::uint64_t>(::getpid())) return false;
  // An id beyond the signed range cannot name a live process.
  if (pid > 0x7FFFFFFFull) return true;
  return backend::job::await_process_exit(static_cast<pid_t>(pid), std::chrono::milliseconds(0));
}

}  // namespace

fs::path marker_path(const fs::path& state_file) { return sibling_with_suffix(state_file, ".running"); }

bool read_and_claim(const fs::path& state_file) {
  fs::path marker = marker_path(state_file);
  bool unclean = previous_run_unclean(marker);
  std::time_t now = std::time(nullptr);
  std::string content = fmt::format(R"({{"pid":{},"started_unix":{}}})", ::getpid(), now > 0 ? now : 0);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    ::fchmod(fd, 0600);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  if (err != 0) {
    spdlog::warn("could not claim the run marker {}: {}; a crash will be reported as a clean exit", marker.string(),
                 util::fs::errno_text(err));
  }
  return unclean;
}

void clear(const fs::path& state_file) {
  fs::path marker = marker_path(state_file);
  if (::unlink(marker.c_str()) == 0) return;
  int err = errno;
  if (err == ENOENT) return;
  spdlog::warn("could not remove the run marker {}: {}; the next launch will treat this clean exit as a crash",
               marker.string(), util::fs::errno_text(err));
}

}  // namespace core::crash_marker
