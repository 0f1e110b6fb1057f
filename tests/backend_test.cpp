#include "backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/env.hpp"

namespace fs = std::filesystem;

TEST(ProgramRoot, OverrideIsTakenUnchanged) {
  EXPECT_EQ(backend::repo_root(), test_support::program_root());
  ::setenv("WENDRIX_ROOT", " ", 1);
  EXPECT_EQ(backend::repo_root(), fs::path(" "));
}

TEST(ProgramRoot, DevelopmentCheckoutFromTheExecutable) {
  ::unsetenv("WENDRIX_ROOT");
  // The test program lives inside the build folder of this checkout.
  EXPECT_EQ(fs::canonical(backend::repo_root()), fs::canonical(test_support::source_dir()));
  EXPECT_TRUE(backend::is_checkout_root(test_support::source_dir()));
  EXPECT_FALSE(backend::is_checkout_root(test_support::source_dir() / "tests"));
}

TEST(ProgramRoot, NoBundleNothingCarried) {
  EXPECT_TRUE(backend::migrate_bundle_state().empty());
  ::unsetenv("WENDRIX_ROOT");
  EXPECT_TRUE(backend::migrate_bundle_state().empty());
}

TEST(ProgramRoot, LegacyPaneLogsRemovedFromBothRoots) {
  test_support::write_file(test_support::program_root() / "pane-logs" / "a.log", "x");
  test_support::write_file(test_support::data_root() / "pane-logs" / "b" / "c.log", "y");
  test_support::write_file(test_support::sandbox() / "elsewhere" / "keep", "z");
  backend::remove_legacy_pane_logs();
  EXPECT_FALSE(fs::exists(test_support::program_root() / "pane-logs"));
  EXPECT_FALSE(fs::exists(test_support::data_root() / "pane-logs"));
  EXPECT_TRUE(fs::exists(test_support::program_root()));
}
