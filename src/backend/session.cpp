#include "backend/session.hpp"

#include <cstdio>

namespace backend::session {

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

}  // namespace backend::session
