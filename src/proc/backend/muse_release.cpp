#include "backend/muse_release.hpp"

#include "backend/engine_driver.hpp"
#include "util/fs.hpp"
#include "util/guarded.hpp"
#include "util/utf8.hpp"

namespace backend::muse_release {

namespace {

// Pieces of ASCII digits separated by '.', between min and max of them.
bool dotted_numbers(std::string_view s, int min, int max) {
  int pieces = 0;
  while (true) {
    auto dot = s.find('.');
    auto piece = s.substr(0, dot);
    if (piece.empty()) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return pieces >= min && pieces <= max;
}

}  // namespace

bool is_release_version(std::string_view text) {
  auto at = text.find("-R");
  if (at == std::string_view::npos) return false;
  return dotted_numbers(text.substr(0, at), 3, 3) && dotted_numbers(text.substr(at + 2), 1, 2);
}

std::filesystem::path muse_dir() { return engine_driver::cli_install_prefix() / "muse"; }

std::optional<std::string> installed_version_in(const std::filesystem::path& folder) {
  auto text = util::fs::read_file(folder / ".muse-version");
  if (!text || !util::utf8::valid(*text)) return std::nullopt;
  std::string v(util::utf8::trim(*text));
  if (!is_release_version(v)) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> active_binary() {
  const auto dir = muse_dir();
  auto version = installed_version_in(dir);
  if (!version) return std::nullopt;
  auto bin = dir / ("muse-bin-" + *version);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(bin, ec)) return std::nullopt;
  return bin;
}

std::optional<std::string> installed_version() { return installed_version_in(muse_dir()); }

namespace {

util::Guarded<std::optional<std::string>>& latest_cache() {
  static util::Guarded<std::optional<std::string>> cache;
  return cache;
}

}  // namespace

std::optional<std::string> latest_version_cached() { return latest_cache().get(); }

void store_latest_version(std::optional<std::string> version) { latest_cache().set(std::move(version)); }

}  // namespace backend::muse_release
