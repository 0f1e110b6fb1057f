#include "media_tracker.hpp"

#include <array>
#include <map>
#include <mutex>
#include <system_error>

#include "util/utf8.hpp"

namespace media_tracker {

namespace {

struct State {
  std::mutex mu;
  std::map<std::string, std::vector<DeclaredFile>> declared;
};

State& state() {
  static State s;
  return s;
}

constexpr std::array<std::string_view, 22> kImage = {"png", "jpg", "jpeg", "jpe", "jfif", "gif", "bmp", "tif",
                                                     "tiff", "tga", "exr", "hdr", "svg", "psd", "dds", "ico",
                                                     "ppm", "pgm", "webp", "avif", "heic", "heif"};
constexpr std::array<std::string_view, 17> kVideo = {"mp4", "mov", "mkv", "avi", "m4v", "wmv", "mpg", "mpeg", "mts",
                                                     "m2ts", "mxf", "ogv", "flv", "3gp", "webm", "gifv", "prores"};

std::optional<DeclaredFile::Facts> examine(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  if (ec) return std::nullopt;
  DeclaredFile::Facts f;
  if (std::filesystem::is_regular_file(st)) {
    const auto size = std::filesystem::file_size(p, ec);
    if (!ec) f.size = size;
  }
  const auto when = std::filesystem::last_write_time(p, ec);
  if (!ec) f.modified = when;
  return f;
}

}  // namespace

bool is_working_status(std::string_view status) {
  const std::string w = util::utf8::ascii_lower(util::utf8::trim(status));
  return w == "working" || w == "running" || w == "planning" || w == "dispatched" || w == "supervising";
}

bool is_producing(std::string_view status, bool live) { return live && is_working_status(status); }

void set_enabled(bool on) { ENABLED.store(on, std::memory_order_release); }

void set_declared_enabled(bool on) {
  DECLARED_ROUTE.store(on, std::memory_order_release);
  if (on) return;
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.declared.clear();
}

MediaKind kind_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !util::utf8::valid(ext)) return MediaKind::Other;
  const std::string e = util::utf8::ascii_lower(std::string_view(ext).substr(1));
  for (auto k : kImage)
    if (e == k) return MediaKind::Image;
  for (auto k : kVideo)
    if (e == k) return MediaKind::Video;
  return MediaKind::Other;
}

std::size_t replace_declared(const std::string& agent_id, const std::vector<std::filesystem::path>& paths) {
  std::vector<DeclaredFile> kept;
  for (const auto& p : paths) {
    if (kept.size() == MAX_DECLARED) break;
    if (kind_of(p) == MediaKind::Other) continue;
    kept.push_back(DeclaredFile{p, examine(p)});
  }
  const std::size_t n = kept.size();
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (kept.empty())
    s.declared.erase(agent_id);
  else
    s.declared[agent_id] = std::move(kept);
  return n;
}

std::vector<DeclaredFile> declared_of(const std::string& agent_id) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.declared.find(agent_id);
  return it == s.declared.end() ? std::vector<DeclaredFile>{} : it->second;
}

}  // namespace media_tracker
