#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "util/random.hpp"

namespace util::fs {

std::string errno_text(int err) { return std::strerror(err); }

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return tl::unexpected(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void sync_parent(const std::filesystem::path& path) {
  auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

tl::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view data,
                                             const WriteOptions& opts) {
  std::filesystem::path tmp = path;
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  if (opts.unique_tmp) {
    std::string uuid = util::random::uuid_v4();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    tmp = path.parent_path() / ("." + path.filename().string() + "." + opts.unique_tag + uuid + ".tmp");
    flags |= O_EXCL;
  } else {
    tmp += opts.tmp_suffix;
  }
  int fd = ::open(tmp.c_str(), flags, opts.mode);
  if (fd < 0) return tl::unexpected(fmt::format("create {}: {}", tmp.string(), errno_text(errno)));
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("{} {}: {}", what, tmp.string(), errno_text(err)));
  };
  if (opts.exact_mode && ::fchmod(fd, opts.mode) != 0) return fail("chmod");
  if (!write_all(fd, data)) return fail("write");
  if (opts.sync && ::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("close {}: {}", tmp.string(), errno_text(err)));
  }
  if (opts.before_rename && !opts.before_rename()) {
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("{} changed meanwhile", path.string()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("rename {}: {}", path.string(), errno_text(err)));
  }
  if (opts.sync) sync_parent(path);
  return {};
}

tl::expected<void, std::string> create_dirs(const std::filesystem::path& dir, bool owner_only) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tl::unexpected(fmt::format("create {}: {}", dir.string(), ec.message()));
  if (owner_only && ::chmod(dir.c_str(), 0700) != 0)
    return tl::unexpected(fmt::format("chmod {}: {}", dir.string(), errno_text(errno)));
  return {};
}

tl::expected<std::filesystem::path, std::string> write_private_dump(const std::filesystem::path& tmp_dir,
                                                                    std::string_view folder_prefix,
                                                                    std::string_view file_name,
                                                                    std::string_view data) {
  namespace stdfs = std::filesystem;
  std::string folder = (tmp_dir / (std::string(folder_prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data()))
    return tl::unexpected(fmt::format("create a private folder in {}: {}", tmp_dir.string(),
                                      errno_text(errno)));
  const stdfs::path file = stdfs::path(folder) / stdfs::path(std::string(file_name));
  auto fail = [&](const char* what, int err) -> tl::unexpected<std::string> {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    return tl::unexpected(fmt::format("{} {}: {}", what, file.string(), errno_text(err)));
  };
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create", errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail("write", err);
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return fail("close", errno);
  return file;
}

}  // namespace util::fs
