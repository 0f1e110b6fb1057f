#include "logging.hpp"

#include <gtest/gtest.h>

using logging::Level;

TEST(LogFilter, Directives) {
  auto f = logging::parse_filter("warn, core::store=debug ,core::store::writer=off,pty");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("wendrix"), Level::Warn);
  EXPECT_EQ(f->level_for("core::store"), Level::Debug);
  EXPECT_EQ(f->level_for("core::store::writer"), Level::Off);
  EXPECT_EQ(f->level_for("pty_host"), Level::Trace);
  auto only_target = logging::parse_filter("core=INFO");
  ASSERT_TRUE(only_target);
  EXPECT_EQ(only_target->level_for("core::x"), Level::Info);
  EXPECT_EQ(only_target->level_for("other"), Level::Error);
  for (const char* bad : {"", " , ", "[span]", "core=loud", "=info", "a b"}) {
    EXPECT_FALSE(logging::parse_filter(bad)) << bad;
  }
}

TEST(LogFilter, EnvironmentFallsBackToInfo) {
  ::setenv("WENDRIX_LOG", "nonsense=verbose", 1);
  EXPECT_EQ(logging::filter_from_env().level_for("wendrix"), Level::Info);
  ::setenv("WENDRIX_LOG", "", 1);
  EXPECT_EQ(logging::filter_from_env().level_for("wendrix"), Level::Info);
  ::setenv("WENDRIX_LOG", "debug", 1);
  EXPECT_EQ(logging::filter_from_env().level_for("wendrix"), Level::Debug);
}
