#include "backend/session.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace backend::session {

namespace {

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::optional<int> run_kimi_hook_helper_from_args(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    for (const char* flag : HOOK_FLAGS) {
      if (arg == flag) {
        std::fprintf(stderr, "wendrix: hook event %s not handled: hook handling is not available in this build\n",
                     flag);
        return 0;
      }
    }
  }
  return std::nullopt;
}

std::filesystem::path claude_projects_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir) / "projects";
  auto home = home_dir();
  if (home.empty()) return "projects";
  return home / ".claude" / "projects";
}

}  // namespace backend::session
