#include "backend.hpp"

#include <unistd.h>

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "storage.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

bool has_regular_file(const fs::path& dir, const char* name) {
  std::error_code ec;
  return fs::is_regular_file(dir / name, ec);
}

}  // namespace

bool is_checkout_root(const fs::path& dir) {
  if (!has_regular_file(dir, "CMakeLists.txt")) return false;
  auto text = util::fs::read_file(dir / "CMakeLists.txt");
  return text && text->find("project(wendrix ") != std::string::npos;
}

fs::path repo_root() {
  if (const char* r = std::getenv("WENDRIX_ROOT"); r && *r && util::utf8::valid(r)) return fs::path(r);
  auto exe = current_exe();
  if (exe && exe->has_parent_path()) {
    for (fs::path dir = exe->parent_path();; dir = dir.parent_path()) {
      if (has_regular_file(dir, "state.json") || is_checkout_root(dir)) return dir;
      if (!dir.has_relative_path()) break;
    }
  }
  // A state.json above the working folder may belong to anything; only
  // the checkout itself is recognised there.
  if (auto cwd = current_dir()) {
    for (fs::path dir = *cwd;; dir = dir.parent_path()) {
      if (is_checkout_root(dir)) return dir;
      if (!dir.has_relative_path()) break;
    }
  }
  return storage::fixed_data_root();
}

std::vector<fs::path> migrate_bundle_state() { return {}; }

void remove_legacy_pane_logs() {
  std::vector<fs::path> roots{repo_root()};
  fs::path data = storage::data_root();
  if (data != roots.front()) roots.push_back(data);
  for (const auto& root : roots) {
    fs::path dir = root / "pane-logs";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
    fs::remove_all(dir, ec);
    if (ec) {
      spdlog::warn("could not remove legacy pane-log directory {}: {}", dir.string(), ec.message());
    } else {
      spdlog::info("removed legacy pane-log directory {}", dir.string());
    }
  }
}

}  // namespace backend
