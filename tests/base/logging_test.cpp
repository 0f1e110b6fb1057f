#include "logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

namespace {

// Threads that keep logging, through the default logger and a target's,
// while the process exits under them; the exit code is the verdict.
[[noreturn]] void exit_while_threads_log() {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
  logging::init();
  std::atomic<int> running{0};
  for (int t = 0; t < 8; ++t) {
    std::thread([&running, t] {
      running.fetch_add(1);
      for (long i = 0;; ++i) {
        if (t % 2 == 0) {
          spdlog::info("detached thread {} line {}", t, i);
        } else {
          logging::logger("links")->warn("detached thread {} line {}", t, i);
        }
      }
    }).detach();
  }
  while (running.load() < 8) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::exit(0);
}

}  // namespace

TEST(LogExit, ThreadsStillLoggingWhenTheProcessExitsDoNotCrashIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(exit_while_threads_log(), ::testing::ExitedWithCode(0), "") << "round " << round;
  }
}

// Outside text quoted in a log line is cut to the bound on a character
// boundary, with its full length noted; short text stays as it is.
TEST(LogQuote, CutsLongTextAndNotesItsLength) {
  EXPECT_EQ(logging::quote("short"), "short");
  const std::string digits(100000, '9');
  const std::string cut = logging::quote(digits);
  EXPECT_EQ(cut, std::string(logging::kQuoteLimit, '9') + "... (100000 bytes)");
  // "é" is two bytes: a cut inside it backs off to the character before.
  const std::string accents = std::string(511, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(logging::quote(accents), std::string(511, 'a') + "... (517 bytes)");
}
