#include "window_startup.hpp"

#include <cstdio>

namespace window_startup {

int run(const StartArgs&) {
  std::fputs("wendrix: the window is not available in this build\n", stderr);
  return 1;
}

}  // namespace window_startup
