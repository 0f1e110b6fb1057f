#include "storage.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace storage {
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

static std::atomic<PrefSavedHook>& pref_saved_hook() {
  static std::atomic<PrefSavedHook> h{nullptr};
  return h;
}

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
  bool temp_written = false;
  opts.before_rename = [&] {
    temp_written = true;
    return true;
  };
  (void)util::fs::write_atomic(path, text, opts);
  if (temp_written) {
    if (auto hook = pref_saved_hook().load(std::memory_order_acquire)) hook();
  }
}

void set_pref_saved_hook(PrefSavedHook hook) { pref_saved_hook().store(hook, std::memory_order_release); }

}  // namespace storage

namespace storage {
namespace {

constexpr const char* DATA_ROOT_KEY = "wendrix.data-root";
constexpr const char* SCRATCH_ROOT_KEY = "wendrix.cli-scratch-root";

// A variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !util::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = util::utf8::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

template <typename T>
struct Slot {
  explicit Slot(T v = T{}) : value(std::move(v)) {}
  std::mutex mu;
  T value;
  T get() {
    std::lock_guard g(mu);
    return value;
  }
  void set(T v) {
    std::lock_guard g(mu);
    value = std::move(v);
  }
};

Slot<std::optional<fs::path>>& pref_slot() {
  static Slot<std::optional<fs::path>> s;
  return s;
}
Slot<std::optional<Status>>& section_slot() {
  static Slot<std::optional<Status>> s;
  return s;
}
Slot<std::optional<Status>>& scratch_slot() {
  static Slot<std::optional<Status>> s;
  return s;
}
Slot<CopyFileFn>& copy_slot() {
  static Slot<CopyFileFn> s(os_copy_file);
  return s;
}
Slot<FreeSpaceFn>& free_slot() {
  static Slot<FreeSpaceFn> s(os_free_space_bytes);
  return s;
}

std::optional<std::string> read_string_pref(const char* key) {
  auto path = pref_path();
  if (!path) return std::nullopt;
  auto v = load_ui_pref(*path, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void save_path_pref(const char* key, const std::optional<fs::path>& value) {
  auto path = pref_path();
  if (!path) return;
  std::string text = value ? util::utf8::lossy(value->native()) : std::string();
  save_ui_pref(*path, key, nlohmann::ordered_json(text));
}

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  struct passwd pw;
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir) {
    return fs::path(out->pw_dir);
  }
  return std::nullopt;
}

// The path in quotes with backslashes and quotes escaped.
std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : util::utf8::lossy(p.native())) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// ---- data root ----------------------------------------------------------

fs::path resolve_data_root(const std::optional<std::string>& override_text, const std::optional<std::string>& pref) {
  if (auto o = trimmed_nonempty(override_text)) return fs::path(*o);
  if (auto p = trimmed_nonempty(pref)) return fs::path(*p);
  return default_data_root();
}

fs::path data_root() { return resolve_data_root(env_text("WENDRIX_DATA_DIR"), read_data_root_pref()); }

fs::path fixed_data_root() { return resolve_data_root(env_text("WENDRIX_DATA_DIR"), std::nullopt); }

fs::path default_data_root() {
  // XDG base folders count only when absolute.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x) / "Wendrix";
  if (auto home = home_dir()) return *home / ".local" / "share" / "Wendrix";
  // Without a home folder: a per-user place, never a shared temporary
  // folder that another user could prepare in advance.
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && r[0] == '/') return fs::path(r) / "Wendrix";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / fmt::format("Wendrix-{}", ::getuid());
}

std::optional<std::string> read_data_root_pref() { return read_string_pref(DATA_ROOT_KEY); }

void save_data_root_pref(const std::optional<fs::path>& path) { save_path_pref(DATA_ROOT_KEY, path); }

void set_pref_path(const std::optional<fs::path>& path) { pref_slot().set(path); }

std::optional<fs::path> pref_path() { return pref_slot().get(); }

fs::path sounds_root() { return data_root() / "sounds"; }

// ---- folder helpers -----------------------------------------------------

std::optional<std::string> writability_error(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fmt::format("Cannot create this folder: {}", ec.message());
  fs::path probe = dir / fmt::format(".wendrix-write-probe-{}", ::getpid());
  FILE* f = std::fopen(probe.c_str(), "wbe");
  if (!f) return fmt::format("Cannot write to this folder: {}", util::fs::errno_text(errno));
  bool ok = std::fwrite("wendrix", 1, 7, f) == 7;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(probe.c_str());
    return fmt::format("Cannot write to this folder: {}", util::fs::errno_text(err));
  }
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::optional<std::string> perforce_warning(const fs::path& path) {
  std::string lower = util::utf8::ascii_lower(util::utf8::lossy(path.native()));
  if (lower.size() >= 14 && lower.compare(0, 14, "z:\\i4dorivazev") == 0) {
    return std::string("Inside the Perforce workspace \xE2\x80\x94 generated files can pollute it");
  }
  return std::nullopt;
}

std::optional<std::uint64_t> os_free_space_bytes(const fs::path& path) {
  fs::path p = path;
  struct stat st;
  while (::stat(p.c_str(), &st) != 0) {
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs vfs;
  if (::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
  std::uint64_t avail = vfs.f_bavail;
  std::uint64_t frsize = vfs.f_frsize;
  if (frsize != 0 && avail > UINT64_MAX / frsize) return std::nullopt;
  return avail * frsize;
}

std::string free_space_label(const fs::path& path) {
  FreeSpaceFn fn = free_space_fn();
  auto bytes = fn ? fn(path) : std::nullopt;
  if (!bytes) return "Free space unavailable";
  return fmt::format("{:.1f} GB free", static_cast<double>(*bytes) / 1073741824.0);
}

std::uint64_t dir_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    bool is_dir = fs::is_directory(it->symlink_status(tec));
    if (is_dir) {
      total += dir_size(it->path());
    } else {
      struct stat st;
      if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

tl::expected<std::uint64_t, std::error_code> os_copy_file(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
  if (ec) return tl::unexpected(ec);
  auto size = fs::file_size(dst, ec);
  if (ec) return tl::unexpected(ec);
  return static_cast<std::uint64_t>(size);
}

tl::expected<void, std::string> copy_dir_into(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return tl::unexpected(fmt::format("cannot create {}: {}", quoted(dst), ec.message()));
  fs::directory_iterator it(src, ec);
  if (ec) return tl::unexpected(fmt::format("cannot read {}: {}", quoted(src), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return tl::unexpected(fmt::format("cannot read {}: {}", quoted(src), ec.message()));
    const fs::path from = it->path();
    const fs::path to = dst / from.filename();
    std::error_code tec;
    fs::file_status st = it->symlink_status(tec);
    if (tec) return tl::unexpected(fmt::format("cannot inspect {}: {}", quoted(from), tec.message()));
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_into(from, to); !r) return r;
    } else {
      CopyFileFn fn = copy_file_fn();
      auto r = fn ? fn(from, to) : tl::unexpected(std::make_error_code(std::errc::function_not_supported));
      if (!r) return tl::unexpected(fmt::format("cannot copy {}: {}", quoted(from), r.error().message()));
    }
  }
  if (ec) return tl::unexpected(fmt::format("cannot read {}: {}", quoted(src), ec.message()));
  return {};
}

void set_copy_file_fn(CopyFileFn fn) { copy_slot().set(fn); }
CopyFileFn copy_file_fn() { return copy_slot().get(); }
void set_free_space_fn(FreeSpaceFn fn) { free_slot().set(fn); }
FreeSpaceFn free_space_fn() { return free_slot().get(); }

// ---- status slots ---------------------------------------------------------

void set_status(bool is_error, std::string text) { section_slot().set(Status{is_error, std::move(text)}); }
void set_status(std::string text) { set_status(true, std::move(text)); }
std::optional<Status> section_status() { return section_slot().get(); }
void clear_section_status() { section_slot().set(std::nullopt); }
void set_scratch_status(bool is_error, std::string text) { scratch_slot().set(Status{is_error, std::move(text)}); }
void set_scratch_status(std::string text) { set_scratch_status(true, std::move(text)); }
std::optional<Status> scratch_section_status() { return scratch_slot().get(); }
void clear_scratch_section_status() { scratch_slot().set(std::nullopt); }

// ---- CLI scratch folder ---------------------------------------------------

std::optional<fs::path> cli_scratch_root() {
  if (auto o = trimmed_nonempty(env_text("WENDRIX_CLI_SCRATCH_DIR"))) return fs::path(*o);
  if (auto p = trimmed_nonempty(read_string_pref(SCRATCH_ROOT_KEY))) return fs::path(*p);
  return std::nullopt;
}

void save_cli_scratch_root_pref(const std::optional<fs::path>& path) { save_path_pref(SCRATCH_ROOT_KEY, path); }

tl::expected<void, IoError> apply_cli_scratch_root_to_environment(EnvMap& env, const fs::path& dir) {
  if (!dir.is_absolute()) {
    return tl::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                  fmt::format("CLI scratch location must be an absolute path: {}", dir.string())});
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return tl::unexpected(
        IoError{ec, fmt::format("cannot create CLI scratch location {}: {}", dir.string(), ec.message())});
  }
  const std::string text = util::utf8::lossy(dir.native());
  for (std::string_view name : {"TEMP", "TMP", "TMPDIR", "CLAUDE_CODE_TMPDIR"}) {
    std::erase_if(env, [&](const auto& kv) { return util::utf8::ascii_iequals(kv.first, name); });
    env[std::string(name)] = text;
  }
  return {};
}

tl::expected<std::optional<fs::path>, IoError> configure_cli_scratch_command(EnvMap& command_env) {
  auto dir = cli_scratch_root();
  if (!dir) return std::optional<fs::path>();
  EnvMap add;
  if (auto r = apply_cli_scratch_root_to_environment(add, *dir); !r) return tl::unexpected(r.error());
  for (auto& [k, v] : add) command_env[k] = v;
  return dir;
}

}  // namespace storage
