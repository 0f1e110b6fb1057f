// Safe extraction of downloaded archives and the audits of a finished tree.
// Every archive is hostile: names pass one set of rules, files are created
// new and never through a link, counts and declared sizes are capped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/engines/engine_install.hpp"
#include "util/utf8.hpp"

namespace core::engine_install {

namespace fs = std::filesystem;

namespace {

tl::unexpected<InstallError> unsafe(std::string message) {
  return tl::unexpected(InstallError{InstallErrorCode::UnsafeArchive, std::move(message)});
}

tl::unexpected<InstallError> io(int err) { return tl::unexpected(InstallError::from_errno(err)); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The output folder and the relative path of one entry inside it. Folders
// are walked from the root one component at a time, each opened without
// following a link, so an earlier entry's link can never carry a later
// entry outside the root.
class Target {
 public:
  Target(const fs::path& root, fs::path rel) : root_(root), rel_(std::move(rel)) {}
  fs::path full() const { return root_ / rel_; }

  // Opens (creating where missing) the folders of the first `count`
  // components of the relative path.
  tl::expected<Fd, InstallError> open_dirs(std::size_t count) const {
    Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return io(errno);
    std::size_t i = 0;
    for (const auto& part : rel_) {
      if (i++ == count) break;
      if (::mkdirat(dir.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return io(errno);
      Fd next(::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) return invalid(errno);
      dir = std::move(next);
    }
    return dir;
  }
  std::size_t components() const { return static_cast<std::size_t>(std::distance(rel_.begin(), rel_.end())); }
  std::string leaf() const { return rel_.filename().string(); }
  tl::unexpected<InstallError> invalid(int err) const {
    return unsafe(fmt::format("archive contains duplicate or invalid path {}: {}", full().string(),
                              std::error_code(err, std::generic_category()).message()));
  }

 private:
  fs::path root_, rel_;
};

tl::expected<void, InstallError> make_dir(const Target& t) {
  auto d = t.open_dirs(t.components());
  if (!d) return tl::unexpected(std::move(d.error()));
  return {};
}

std::uint32_t archive_mode_bits(bool has_mode, std::uint32_t mode) {
  return has_mode && (mode & 0111) != 0 ? 0755 : 0644;
}

// Creates the entry's file new, copies at most size + 1 bytes into it from
// read (a byte count, 0 at the end, negative with an error text on failure),
// flushes it and sets its permissions.
template <class Read>
tl::expected<void, InstallError> write_file(const Target& t, std::uint64_t size, bool has_mode, std::uint32_t mode,
                                            Read&& read) {
  if (t.components() == 0) return unsafe("archive output has no parent directory");
  auto parent = t.open_dirs(t.components() - 1);
  if (!parent) return tl::unexpected(std::move(parent.error()));
  Fd file(::openat(parent->fd, t.leaf().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return t.invalid(errno);
  std::vector<char> buf(65'536);
  std::uint64_t copied = 0;
  const std::uint64_t cap = size == std::numeric_limits<std::uint64_t>::max() ? size : size + 1;
  while (copied < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - copied));
    std::string error;
    const long long n = read(buf.data(), want, error);
    if (n < 0) return tl::unexpected(InstallError{InstallErrorCode::Io, error});
    if (n == 0) break;
    for (long long off = 0; off < n;) {
      const ssize_t w = ::write(file.fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return io(errno);
      }
      off += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied != size) return unsafe(fmt::format("archive entry size changed while extracting {}", t.full().string()));
  if (::fsync(file.fd) != 0) return io(errno);
  // Set on the open file, after the write: exact bits, no umask, never a
  // set-user-ID or sticky bit.
  if (::fchmod(file.fd, archive_mode_bits(has_mode, mode)) != 0) return io(errno);
  return {};
}

tl::expected<void, InstallError> add_size(std::uint64_t& total, std::uint64_t size, std::string_view overflow,
                                          std::string_view over_limit) {
  if (size > std::numeric_limits<std::uint64_t>::max() - total) return unsafe(std::string(overflow));
  total += size;
  if (total > kArchiveMaxBytes) return unsafe(std::string(over_limit));
  return {};
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The Unix mode a ZIP entry records, or none.
std::optional<std::uint32_t> zip_unix_mode(std::uint8_t opsys, std::uint32_t attr) {
  if (attr == 0) return std::nullopt;
  if ((attr >> 16) != 0) return attr >> 16;
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
    std::uint32_t mode = (attr & 0x10) != 0 ? 0040775 : 0100664;
    if ((attr & 0x01) != 0) mode &= 0140555;
    return mode;
  }
  if (opsys == ZIP_OPSYS_UNIX) return 0;
  return std::nullopt;
}

}  // namespace

tl::expected<void, InstallError> apply_archive_mode(const fs::path& file, bool has_mode, std::uint32_t mode) {
  if (::chmod(file.c_str(), archive_mode_bits(has_mode, mode)) != 0) return io(errno);
  return {};
}

tl::expected<void, InstallError> extract_zip_safely(const fs::path& archive, const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return tl::unexpected(InstallError::from_io(ec));
  int err = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(archive.c_str(), ZIP_RDONLY, &err), zip_discard);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return unsafe("invalid ZIP archive: " + text);
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return unsafe(std::string("invalid ZIP archive: ") + zip_strerror(za.get()));
  if (static_cast<std::uint64_t>(count) > kArchiveMaxEntries) return unsafe("ZIP archive contains too many entries");
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(za.get(), index, 0), zip_fclose);
    if (!entry) return unsafe(std::string("invalid ZIP entry: ") + zip_strerror(za.get()));
    zip_stat_t st;
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw_name || zip_stat_index(za.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      return unsafe(std::string("invalid ZIP entry: ") + zip_strerror(za.get()));
    const std::string name = raw_name;
    auto rel = safe_archive_relative(name);
    if (!rel) return tl::unexpected(std::move(rel.error()));
    const Target target(out, *rel);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    std::optional<std::uint32_t> mode;
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attr) == 0) mode = zip_unix_mode(opsys, attr);
    const std::uint32_t type = mode ? (*mode & 0170000) : 0;
    const bool dir = ends_with_separator(name) || type == 0040000;
    if (mode && type != 0 && type != 0100000 && type != 0040000)
      return unsafe("ZIP entry is a link or special file: " + name);
    if (dir) {
      if (auto r = make_dir(target); !r) return r;
      continue;
    }
    if (auto r = add_size(total, st.size, "ZIP extracted-size overflow", "ZIP expands beyond the 512 MiB extraction limit");
        !r)
      return r;
    auto r = write_file(target, st.size, mode.has_value(), mode.value_or(0),
                        [&](char* buf, std::size_t want, std::string& error) -> long long {
                          const zip_int64_t n = zip_fread(entry.get(), buf, want);
                          if (n < 0) error = zip_file_strerror(entry.get());
                          return n;
                        });
    if (!r) return r;
  }
  return {};
}

tl::expected<void, InstallError> extract_tar_gz_inner(const fs::path& archive, const fs::path& out,
                                                      bool allow_symlinks) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return tl::unexpected(InstallError::from_io(ec));
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return unsafe("invalid tar.gz: cannot start the reader");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 32'768) != ARCHIVE_OK)
    return unsafe(fmt::format("invalid tar.gz: {}", archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
  auto reader_text = [&] {
    const char* s = archive_error_string(a.get());
    return std::string(s ? s : "unknown reader error");
  };
  std::uint64_t count = 0, total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (++count > kArchiveMaxEntries) return unsafe("tar.gz contains too many entries");
    if (rc < ARCHIVE_WARN) return unsafe("invalid tar.gz entry: " + reader_text());
    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    if (!raw) return unsafe("invalid tar.gz entry: entry has no path");
    const std::string name = util::utf8::lossy(raw);
    auto rel = safe_archive_relative(name);
    if (!rel) return tl::unexpected(std::move(rel.error()));
    const Target target(out, *rel);
    const auto type = archive_entry_filetype(entry);
    const bool hardlink = archive_entry_hardlink(entry) != nullptr;
    if (type == AE_IFDIR && !hardlink) {
      if (auto r = make_dir(target); !r) return r;
      continue;
    }
    if (type == AE_IFLNK && !hardlink && allow_symlinks) {
      const char* link = archive_entry_symlink(entry);
      if (!link || !*link) return unsafe("tar.gz symlink has no target: " + name);
      const std::string link_target = link;
      if (!link_target_is_contained(out, target.full(), link_target))
        return unsafe(fmt::format("tar.gz symlink leaves the extraction root: {} -> {}", name, link_target));
      auto parent = target.open_dirs(target.components() - 1);
      if (!parent) return tl::unexpected(std::move(parent.error()));
      if (::symlinkat(link_target.c_str(), parent->fd, target.leaf().c_str()) != 0)
        return unsafe(fmt::format("cannot recreate archive symlink {}: {}", target.full().string(),
                                  std::error_code(errno, std::generic_category()).message()));
      continue;
    }
    if (type != AE_IFREG || hardlink || archive_entry_sparse_count(entry) > 0)
      return unsafe("tar.gz entry is a symlink, hardlink, or special file: " + name);
    const std::uint64_t size =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (auto r = add_size(total, size, "tar.gz extracted-size overflow",
                          "tar.gz expands beyond the 512 MiB extraction limit");
        !r)
      return r;
    auto r = write_file(target, size, true, static_cast<std::uint32_t>(archive_entry_perm(entry)),
                        [&](char* buf, std::size_t want, std::string& error) -> long long {
                          const la_ssize_t n = archive_read_data(a.get(), buf, want);
                          if (n < 0) error = reader_text();
                          return n;
                        });
    if (!r) return r;
  }
  return {};
}

bool link_target_is_contained(const fs::path& root, const fs::path& link, const fs::path& target) {
  if (target.is_absolute() || target.has_root_name() || target.has_root_directory()) return false;
  if (!link.has_parent_path()) return false;
  const fs::path parent = link.parent_path();
  // The root prefix ("/") never pops; only the names after it do.
  fs::path prefix = parent.root_path();
  std::vector<fs::path> names;
  for (const auto& part : parent.relative_path())
    if (!part.empty()) names.push_back(part);
  for (const auto& part : target) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (names.empty()) return false;
      names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  std::vector<fs::path> root_names;
  for (const auto& part : root.relative_path())
    if (!part.empty() && part != ".") root_names.push_back(part);
  if (root.root_path() != prefix || root_names.size() > names.size()) return false;
  for (std::size_t i = 0; i < root_names.size(); ++i)
    if (root_names[i] != names[i]) return false;
  return true;
}

tl::expected<void, InstallError> audit_no_links(const fs::path& root) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path p = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (ec) return tl::unexpected(InstallError::from_io(ec));
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(p, ec);
      if (ec || !link_target_is_contained(root, p, target))
        return tl::unexpected(
            InstallError{InstallErrorCode::ContainmentViolation,
                         fmt::format("managed tree contains a symbolic link or junction that leaves it: {}", p.string())});
      continue;
    }
    if (fs::is_directory(status)) {
      fs::directory_iterator it(p, ec), end;
      if (ec) return tl::unexpected(InstallError::from_io(ec));
      for (; it != end; it.increment(ec)) {
        if (ec) return tl::unexpected(InstallError::from_io(ec));
        stack.push_back(it->path());
      }
      if (ec) return tl::unexpected(InstallError::from_io(ec));
    }
  }
  return {};
}

tl::expected<void, InstallError> ensure_existing_path_contained(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return tl::unexpected(InstallError::from_io(ec));
  auto r = root.begin(), re = root.end();
  auto c = canonical.begin(), ce = canonical.end();
  // A trailing separator of the root adds an empty last component.
  while (r != re && c != ce && (r->empty() || *r == *c)) {
    if (r->empty()) break;
    ++r;
    ++c;
  }
  const bool root_done = r == re || (r->empty() && std::next(r) == re);
  if (!root_done || c == ce)
    return tl::unexpected(InstallError{InstallErrorCode::ContainmentViolation,
                                       fmt::format("managed path {} escapes root {}", canonical.string(), root.string())});
  return {};
}

}  // namespace core::engine_install
