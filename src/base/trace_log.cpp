#include "trace_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/redact.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trace_log {
namespace fs = std::filesystem;

namespace {

void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct ObserverSlot {
  std::mutex mu;
  std::function<void(std::string_view)> fn;
};
// Never destroyed: a thread may write a line while the process exits.
ObserverSlot& observer_slot() {
  static ObserverSlot* s = new ObserverSlot;
  return *s;
}
std::function<void(std::string_view)> chunk_observer() {
  auto& s = observer_slot();
  std::lock_guard lock(s.mu);
  return s.fn;
}

}  // namespace

std::optional<fs::path> app_data_dir() {
  if (const char* l = std::getenv("LOCALAPPDATA"); l && *l) return fs::path(l) / "Wendrix";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') return fs::path(x) / "Wendrix";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "state" / "Wendrix";
  return std::nullopt;
}

std::optional<fs::path> app_data_path(std::string_view file_name) {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / fs::path(file_name);
}

void ensure_app_data_parent(const fs::path& file) {
  if (!file.has_parent_path()) return;
  fs::path dir = file.parent_path();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir.parent_path(), ec);
  // The folder holds logs and crash reports: owner-only.
  ::mkdir(dir.c_str(), 0700);
}

bool file_trace_on() {
  static const bool on = std::getenv("WENDRIX_LOG") != nullptr;
  return on;
}

void set_chunk_observer(std::function<void(std::string_view)> observer) {
  auto& s = observer_slot();
  std::lock_guard lock(s.mu);
  s.fn = std::move(observer);
}

TraceLogWriter trace_writer() { return TraceLogWriter(); }

void append_trace_file(std::string_view chunk) {
  auto path = app_data_path("wendrix.log");
  if (!path) return;
  ensure_app_data_parent(*path);
  struct stat st;
  if (::stat(path->c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= ROTATE_AT_BYTES) {
    fs::path rotated = *path;
    rotated.replace_extension("log.1");
    ::rename(path->c_str(), rotated.c_str());
  }
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write call per chunk keeps concurrent appends whole.
  (void)!::write(fd, chunk.data(), chunk.size());
  ::close(fd);
}

void TraceLogWriter::flush() noexcept {
  if (buf_.empty()) return;
  try {
    std::string chunk = util::utf8::lossy(buf_);
    buf_.clear();
    if (auto observer = chunk_observer()) observer(chunk);
    std::string redacted = core::redact::scrub(chunk);
    write_fd(STDERR_FILENO, redacted);
    if (!file_trace_on()) return;
    append_trace_file(redacted);
  } catch (...) {
    // Diagnostics must never disturb the program.
  }
}

}  // namespace trace_log
