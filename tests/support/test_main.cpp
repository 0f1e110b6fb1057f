#include <gtest/gtest.h>

#include <csignal>

namespace test_support {
void install_sandbox_listener();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  test_support::install_sandbox_listener();
  return RUN_ALL_TESTS();
}
