#include "backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;

TEST(ProgramRoot, OverrideIsTakenUnchanged) {
  EXPECT_EQ(backend::repo_root(), test_support::program_root());
  ::setenv("WENDRIX_ROOT", " ", 1);
  EXPECT_EQ(backend::repo_root(), fs::path(" "));
}

// The walk starts at the executable: a test program built inside the
// checkout finds the checkout from wherever it runs; one built in a folder
// elsewhere finds it only from a working folder inside it, and otherwise
// falls back to the data root.
TEST(ProgramRoot, DevelopmentCheckoutFromTheExecutableOrTheWorkingFolder) {
  ::unsetenv("WENDRIX_ROOT");
  const fs::path checkout = fs::canonical(test_support::source_dir());
  const fs::path from_exe = fs::canonical("/proc/self/exe").lexically_relative(checkout);
  const bool built_inside = !from_exe.empty() && *from_exe.begin() != "..";
  const fs::path cwd = fs::current_path();

  fs::current_path(test_support::sandbox());
  if (built_inside) {
    EXPECT_EQ(fs::canonical(backend::repo_root()), checkout);
  } else {
    EXPECT_EQ(backend::repo_root(), storage::fixed_data_root());
  }
  fs::current_path(checkout / "tests");
  EXPECT_EQ(fs::canonical(backend::repo_root()), checkout);
  fs::current_path(cwd);

  EXPECT_TRUE(backend::is_checkout_root(checkout));
  EXPECT_FALSE(backend::is_checkout_root(checkout / "tests"));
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
