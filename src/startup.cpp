#include "startup.hpp"

#include <cstdio>

namespace startup {

int run(int argc, char** argv) {
  std::fputs("wendrix: the window is not available in this build\n", stderr);
  return 1;
}

}  // namespace startup
