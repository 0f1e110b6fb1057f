#include "backend/node_runtime.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace backend::node_runtime {

namespace fs = std::filesystem;

namespace {

bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

template <typename F>
void for_each_path_entry(F&& f) {
  const char* path = std::getenv("PATH");
  if (!path) return;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && f(fs::path(entry))) return;
    if (colon == std::string_view::npos) return;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<fs::path> system_node() {
  std::optional<fs::path> found;
  for_each_path_entry([&](const fs::path& dir) {
    if (executable_file(dir / "node")) found = dir / "node";
    return found.has_value();
  });
  if (found) return found;
  for (const char* p : {"/usr/local/bin/node", "/usr/bin/node"}) {
    if (executable_file(p)) return fs::path(p);
  }
  return std::nullopt;
}

std::optional<fs::path> managed_npm_program() {
  // The program-managed Node.js is not installed by this build.
  return std::nullopt;
}

std::optional<fs::path> managed_node() {
  // The program-managed Node.js is not installed by this build.
  return std::nullopt;
}

std::optional<fs::path> npm_cli_js_beside(const fs::path& node) {
  const fs::path dir = node.parent_path();
  for (const fs::path& p : {dir / "node_modules" / "npm" / "bin" / "npm-cli.js",
                            dir.parent_path() / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> npm_launcher_beside(const fs::path& node) {
  fs::path npm = node.parent_path() / "npm";
  if (executable_file(npm)) return npm;
  return std::nullopt;
}

std::optional<fs::path> bin_dir_for_children() {
  auto node = system_node();
  if (!node) return std::nullopt;
  fs::path dir = node->parent_path();
  bool listed = false;
  for_each_path_entry([&](const fs::path& entry) {
    listed = entry == dir;
    return listed;
  });
  if (listed) return std::nullopt;
  return dir;
}

}  // namespace backend::node_runtime
