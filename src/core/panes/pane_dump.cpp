#include "panes/pane_dump.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/redact.hpp"
#include "sjson/error.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace pane_dump {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto SCAN_EVERY = 500ms;

struct Request {
  std::string agent_id;
  fs::path out_path;
};

struct Requests {
  std::mutex mu;
  std::vector<Request> items;
};

Requests& requests() {
  static auto* r = new Requests();
  return *r;
}

struct LastPoll {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> at;
};

LastPoll& last_poll() {
  static auto* l = new LastPoll();
  return *l;
}

std::string quoted(const fs::path& p) { return sjson::debug_quote(util::utf8::lossy(p.string())); }

// Warns once per folder that an inbox others could write into is not served.
void warn_unsafe_once(const fs::path& inbox, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> warned;
  std::lock_guard lock(mu);
  if (!warned.insert(inbox.string()).second) return;
  spdlog::warn("pane-dump inbox {} is not served: {}", quoted(inbox), why);
}

// The inbox must be a real folder of this user that nobody else can write
// into: a request makes this process write a file wherever it names.
bool inbox_is_private(const fs::path& inbox) {
  struct stat st {};
  if (::lstat(inbox.c_str(), &st) != 0) {
    warn_unsafe_once(inbox, util::fs::errno_text(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    warn_unsafe_once(inbox, "not a folder");
    return false;
  }
  if (st.st_uid != ::getuid()) {
    warn_unsafe_once(inbox, "owned by another user");
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    warn_unsafe_once(inbox, "group or others can write into it");
    return false;
  }
  return true;
}

// The request's bytes when it is a regular file of at most 64 KiB, checked
// without following a link both before and after a non-blocking open.
std::optional<std::string> read_request(const fs::path& file) {
  struct stat before {};
  if (::lstat(file.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
      static_cast<std::uintmax_t>(before.st_size) > MAX_REQUEST_BYTES) {
    return std::nullopt;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat after {};
  if (::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) && after.st_dev == before.st_dev &&
      after.st_ino == before.st_ino && static_cast<std::uintmax_t>(after.st_size) <= MAX_REQUEST_BYTES) {
    std::string data;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > MAX_REQUEST_BYTES) break;
    }
    if (data.size() <= MAX_REQUEST_BYTES) out = std::move(data);
  }
  ::close(fd);
  return out;
}

std::optional<Request> parse_request(const std::string& text) {
  if (!util::utf8::valid(text)) return std::nullopt;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto agent = j.find("agent_id");
  auto out = j.find("out_path");
  if (agent == j.end() || out == j.end() || !agent->is_string() || !out->is_string()) return std::nullopt;
  fs::path path(out->get<std::string>());
  if (!path.is_absolute()) return std::nullopt;
  return Request{agent->get<std::string>(), path};
}

void mark_bad(const fs::path& file) {
  spdlog::warn("pane-dump request {} is malformed; marking .bad", quoted(file));
  std::error_code ec;
  fs::rename(file, fs::path(file.string() + ".bad"), ec);
  if (ec) spdlog::warn("pane-dump request {} cannot be marked .bad: {}", quoted(file), ec.message());
}

tl::expected<void, std::string> write_whole(const fs::path& path, std::string_view data) {
  util::fs::WriteOptions opts;
  opts.mode = 0600;
  opts.sync = false;
  opts.unique_tmp = true;
  return util::fs::write_atomic(path, data, opts);
}

DumpOutcome answer(const Request& r, std::map<std::string, pane::AgentPane>& panes,
                   const std::set<std::string>& privacy) {
  if (privacy.count(r.agent_id)) return DumpOutcome{DumpOutcome::Kind::Blurred};
  auto it = panes.find(r.agent_id);
  if (it == panes.end()) return DumpOutcome{DumpOutcome::Kind::UnknownAgent};
  std::uint16_t cols = 100, rows = 30;
  if (auto* t = it->second.terminal()) {
    cols = t->cols();
    rows = t->rows();
  }
  const std::string text = core::redact::scrub(it->second.screen_text());
  if (auto wrote = write_whole(r.out_path, text); !wrote) {
    return DumpOutcome{DumpOutcome::Kind::WriteFailed, 0, 0, 0, wrote.error()};
  }
  return DumpOutcome{DumpOutcome::Kind::Written, text.size(), cols, rows, {}};
}

}  // namespace

std::string DumpOutcome::status(const std::string& agent_id) const {
  switch (kind) {
    case Kind::Written: return fmt::format("ok {} {}x{}", bytes, cols, rows);
    case Kind::UnknownAgent: return "error unknown-agent " + agent_id;
    case Kind::Blurred: return "error blurred " + agent_id;
    case Kind::WriteFailed: return "error write-failed " + message;
  }
  return {};
}

void poll_inbox(const fs::path& root) {
  const fs::path inbox = root / "pane_dump_inbox";
  std::error_code ec;
  if (!fs::exists(inbox, ec)) {
    if (auto made = util::fs::create_dirs(inbox, true); !made) {
      spdlog::warn("pane-dump inbox {} cannot be created: {}", quoted(inbox), made.error());
      return;
    }
  }
  if (!inbox_is_private(inbox)) return;
  fs::directory_iterator it(inbox, ec);
  if (ec) {
    spdlog::warn("pane-dump inbox {} cannot be read: {}", quoted(inbox), ec.message());
    return;
  }
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  for (const auto& file : files) {
    auto text = read_request(file);
    auto request = text ? parse_request(*text) : std::nullopt;
    if (!request) {
      mark_bad(file);
      continue;
    }
    {
      std::lock_guard lock(requests().mu);
      requests().items.push_back(*request);
    }
    fs::remove(file, ec);
    if (ec) spdlog::warn("pane-dump request {} enqueued but not removed: {}", quoted(file), ec.message());
  }
}

void service(std::map<std::string, pane::AgentPane>& panes, const std::set<std::string>& privacy,
             std::chrono::steady_clock::time_point now) {
  const char* root = std::getenv("WENDRIX_ROOT");
  if (!root || !*root || !util::utf8::valid(root)) {
    std::lock_guard lock(requests().mu);
    requests().items.clear();
    return;
  }
  bool scan = false;
  {
    std::lock_guard lock(last_poll().mu);
    if (!last_poll().at || now - *last_poll().at >= SCAN_EVERY) {
      last_poll().at = now;
      scan = true;
    }
  }
  if (scan) poll_inbox(fs::path(root));
  std::vector<Request> taken;
  {
    std::lock_guard lock(requests().mu);
    taken.swap(requests().items);
  }
  for (const auto& r : taken) {
    const DumpOutcome outcome = answer(r, panes, privacy);
    const fs::path status_path(r.out_path.string() + ".status");
    if (auto wrote = write_whole(status_path, outcome.status(r.agent_id)); !wrote) {
      spdlog::warn("pane-dump status for {} could not be written: {}", quoted(r.out_path), wrote.error());
    }
  }
}

}  // namespace pane_dump
