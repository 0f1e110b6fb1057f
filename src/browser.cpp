#include "browser.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"

namespace browser {
namespace {

using ordered_json = nlohmann::ordered_json;

std::optional<ordered_json> read_object(const std::filesystem::path& path) {
  auto text = util::fs::read_file(path);
  if (!text) return std::nullopt;
  ordered_json doc = ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// Serialises read-modify-write cycles: a mutex inside the process and an
// advisory lock on a sibling file across processes.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    std::filesystem::path lock = path;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<ordered_json> load_ui_pref(const std::filesystem::path& path, std::string_view key) {
  auto doc = read_object(path);
  if (!doc) return std::nullopt;
  auto it = doc->find(key);
  if (it == doc->end()) return std::nullopt;
  return *it;
}

void save_ui_pref(const std::filesystem::path& path, std::string_view key, const ordered_json& value) {
  std::lock_guard guard(save_mutex());
  FileLock lock(path);
  ordered_json doc = read_object(path).value_or(ordered_json::object());
  doc[std::string(key)] = value;
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const nlohmann::json::exception&) {
    return;  // a value holding invalid UTF-8 cannot be written
  }
  text.push_back('\n');
  util::fs::WriteOptions opts;
  opts.mode = 0644;
  (void)util::fs::write_atomic(path, text, opts);
}

}  // namespace browser
