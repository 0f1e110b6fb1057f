#include "panic.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "frame/gpu_health.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

// Runs 'body' in a forked child (so handlers and crashes stay there);
// returns the exit status, or minus the signal that ended it.
template <typename F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    body();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

fs::path panic_log() { return test_support::app_data_dir() / "Wendrix" / "panic.log"; }

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(Panic, ThrowingGuardedThreadLeavesARedactedReport) {
  std::string key = "sk-ant-" + std::string(41, 'k');
  int status = in_child([&] {
    panic::install_panic_file_hook();
    auto t = panic::guarded_thread("worker-x", [&] { throw std::runtime_error("boom with " + key); });
    t.join();
  });
  EXPECT_EQ(status, 0);  // the process goes on
  std::string log = test_support::read_file(panic_log());
  EXPECT_EQ(log.rfind("==== panic at epoch ", 0), 0u) << log;
  EXPECT_NE(log.find("(thread worker-x) ====\nWendrix v0.2.0 ("), std::string::npos) << log;
  EXPECT_NE(log.find(" | up 0h00m00s | linux x86_64 | vitrel patch L1\n"), std::string::npos) << log;
  std::string desc = "uncaught exception std::runtime_error: boom with [redacted:anthropic-key]\n";
  EXPECT_NE(log.find(desc), std::string::npos) << log;
  if (!gpu_health::summary()) {
    EXPECT_NE(log.find(desc + "backtrace:\n"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(fs::status(panic_log()).permissions() & fs::perms::group_read, fs::perms::none);
}

TEST(Panic, GpuReportsEndTheDescription) {
  in_child([] {
    gpu_health::install_report_hooks();
    panic::install_panic_file_hook();
    gpu_health::push("DEVICE LOST Unknown: gone");
    panic::guarded_thread("gpu-t", [] { throw 7; }).join();
  });
  std::string log = test_support::read_file(panic_log());
  EXPECT_NE(log.find("uncaught exception int\ngpu reports (newest last):\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nDEVICE LOST Unknown: gone\nbacktrace:\n"), std::string::npos) << log;
}

TEST(Panic, TerminateWritesOneReportThenAborts) {
  int status = in_child([] {
    panic::install_panic_file_hook();
    std::thread([] { throw std::logic_error("unguarded"); }).join();
  });
  EXPECT_EQ(status, -SIGABRT);
  std::string log = test_support::read_file(panic_log());
  EXPECT_EQ(count(log, "==== panic at epoch"), 1u) << log;
  EXPECT_NE(log.find("(thread <unnamed>)"), std::string::npos);
  EXPECT_NE(log.find("uncaught exception std::logic_error: unguarded"), std::string::npos) << log;
}

TEST(Panic, FatalSignalIsReportedThenReRaised) {
  int status = in_child([] {
    panic::install_panic_file_hook();
    ::raise(SIGSEGV);
  });
  EXPECT_EQ(status, -SIGSEGV);
  std::string log = test_support::read_file(panic_log());
  EXPECT_NE(log.find("(thread main) ====\nWendrix v0.2.0 ("), std::string::npos) << log;
  EXPECT_NE(log.find("fatal signal SIGSEGV (11)\nbacktrace:\n"), std::string::npos) << log;
}

TEST(Panic, AppendCreatesFolderAndRedacts) {
  fs::path p = test_support::sandbox() / "x" / "y" / "panic.log";
  panic::append_panic_report(p, "password: hunter2");
  panic::append_panic_report(p, "second");
  EXPECT_EQ(test_support::read_file(p), "password: [redacted:labeled-value]\nsecond\n");
  panic::append_panic_report("/proc/nope/panic.log", "silent");  // no throw
}

TEST(Panic, ThreadNames) {
  EXPECT_EQ(panic::current_thread_name(), "main");
  std::optional<std::string> seen, unnamed;
  panic::guarded_thread("a-very-long-thread-name", [&] { seen = panic::current_thread_name(); }).join();
  std::thread([&] { unnamed = panic::current_thread_name(); }).join();
  EXPECT_EQ(seen, "a-very-long-thr");
  EXPECT_FALSE(unnamed);
}
