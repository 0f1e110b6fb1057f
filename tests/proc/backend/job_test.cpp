#include "backend/job.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "proc/backend/proc_util.hpp"
#include "support/env.hpp"

using namespace std::chrono_literals;
using backend::job::GroupHandle;
using backend::job::GroupRecord;
using proc_util::ended;
using proc_util::eventually;
namespace posix = backend::job::posix;

namespace {

struct ChildOptions {
  bool own_group = true;
  bool ignore_term = false;
  int helpers = 0;           // children of the child, in its group
  bool exit_after_helpers = false;
  int exit_after_ms = -1;    // -1: wait for a signal
};

// Forks a child that only makes async-signal-safe calls. Returns its pid;
// helper pids come back through a pipe.
pid_t fork_child(const ChildOptions& o, std::vector<pid_t>* helpers = nullptr) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (o.own_group) ::setpgid(0, 0);
    if (o.ignore_term) ::signal(SIGTERM, SIG_IGN);
    for (int i = 0; i < o.helpers; ++i) {
      pid_t h = ::fork();
      if (h == 0) {
        ::close(p[1]);  // the parent reads until every writer is gone
        for (;;) ::pause();
      }
      (void)!::write(p[1], &h, sizeof h);
    }
    ::close(p[1]);
    if (o.exit_after_helpers) ::_exit(0);
    if (o.exit_after_ms >= 0) {
      ::usleep(static_cast<useconds_t>(o.exit_after_ms) * 1000);
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  if (o.own_group) ::setpgid(pid, pid);  // no race with the child's own call
  ::close(p[1]);
  pid_t h;
  while (::read(p[0], &h, sizeof h) == static_cast<ssize_t>(sizeof h)) {
    if (helpers) helpers->push_back(h);
  }
  ::close(p[0]);
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void end_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

class Job : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(backend::job::install_kill_on_close_job()); }
};

}  // namespace

TEST_F(Job, AttachingAGoneProcessGivesAnInertHandle) {
  pid_t pid = fork_child({.exit_after_ms = 0});
  reap(pid);
  GroupHandle h = posix::attach_pid(pid);
  EXPECT_FALSE(h.tracked);
  posix::drop_tree(h);
  EXPECT_TRUE(posix::recorded().empty());
  EXPECT_FALSE(posix::attach_pid(0).tracked);
  EXPECT_FALSE(posix::attach_pid(-1).tracked);
}

TEST_F(Job, ChildInOurOwnGroupIsNotTracked) {
  pid_t pid = fork_child({.own_group = false});
  EXPECT_FALSE(posix::attach_pid(pid).tracked);
  EXPECT_TRUE(posix::recorded().empty());
  end_and_reap(pid);
}

TEST_F(Job, AttachingTwiceKeepsOneRecordWithTheLaterGroup) {
  pid_t leader = fork_child({});
  pid_t pid = fork_child({});
  ASSERT_TRUE(posix::attach_pid(pid).tracked);
  ASSERT_EQ(::setpgid(pid, leader), 0);
  GroupHandle h = posix::attach_pid(pid);
  ASSERT_TRUE(h.tracked);
  auto records = posix::recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, pid);
  EXPECT_EQ(records[0].pgid, leader);
  posix::drop_tree(h);  // ends the whole group, the leader too
  EXPECT_TRUE(posix::recorded().empty());
  EXPECT_TRUE(eventually([&] { return ended(pid) && ended(leader); }));
  reap(pid);
  reap(leader);
}

TEST_F(Job, TreeDropKillsAStubbornGroupAfterTheGrace) {
  std::vector<pid_t> helpers;
  pid_t pid = fork_child({.ignore_term = true, .helpers = 2}, &helpers);
  ASSERT_EQ(helpers.size(), 2u);
  GroupHandle h = posix::attach_pid(pid);
  ASSERT_TRUE(h.tracked);
  EXPECT_EQ(h.pgid, pid);
  auto t0 = std::chrono::steady_clock::now();
  posix::drop_tree(h);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 1000ms);
  EXPECT_TRUE(eventually([&] { return ended(pid) && ended(helpers[0]) && ended(helpers[1]); }, 1s));
  EXPECT_TRUE(WIFSIGNALED(reap(pid)));
}

TEST_F(Job, TreeDropOfAGroupThatEndsAtOnceReturnsAfterOneProbe) {
  pid_t pid = fork_child({});
  GroupHandle h = posix::attach_pid(pid);
  auto t0 = std::chrono::steady_clock::now();
  posix::drop_tree(h);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms);
  int status = reap(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(Job, TreeDropReachesHelpersThatOutliveTheChild) {
  std::vector<pid_t> helpers;
  pid_t pid = fork_child({.ignore_term = true, .helpers = 1, .exit_after_helpers = true}, &helpers);
  ASSERT_EQ(helpers.size(), 1u);
  GroupHandle h = posix::attach_pid(pid);
  ASSERT_TRUE(h.tracked);
  reap(pid);  // the child itself is gone for good
  EXPECT_FALSE(ended(helpers[0]));
  auto t0 = std::chrono::steady_clock::now();
  posix::drop_tree(h);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 280ms);  // it ignores SIGTERM
  EXPECT_TRUE(eventually([&] { return ended(helpers[0]); }, 1s));
}

TEST_F(Job, AReusedPidInAnotherGroupIsNeverSignalled) {
  pid_t leader = fork_child({});
  pid_t pid = fork_child({});
  ASSERT_EQ(::setpgid(pid, leader), 0);
  GroupHandle h = posix::attach_pid(pid);
  ASSERT_TRUE(h.tracked);
  ASSERT_EQ(h.pgid, leader);
  // The recorded pid now stands for a process of another group.
  ASSERT_EQ(::setpgid(pid, pid), 0);
  posix::sweep();
  EXPECT_TRUE(posix::recorded().empty());
  posix::drop_tree(h);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended(pid));
  EXPECT_FALSE(ended(leader));
  end_and_reap(pid);
  end_and_reap(leader);
}

TEST_F(Job, SweepKillsEveryRecordedGroupWithoutWaiting) {
  std::vector<pid_t> helpers;
  pid_t a = fork_child({.ignore_term = true, .helpers = 1}, &helpers);
  pid_t b = fork_child({.ignore_term = true});
  ASSERT_TRUE(posix::attach_pid(a).tracked);
  ASSERT_TRUE(posix::attach_pid(b).tracked);
  auto t0 = std::chrono::steady_clock::now();
  posix::sweep();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_TRUE(posix::recorded().empty());
  EXPECT_EQ(WTERMSIG(reap(a)), SIGKILL);
  EXPECT_EQ(WTERMSIG(reap(b)), SIGKILL);
  EXPECT_TRUE(eventually([&] { return ended(helpers[0]); }, 1s));
}

TEST_F(Job, SweepInAForkedCopyLeavesTheParentsChildrenAlone) {
  pid_t pid = fork_child({.ignore_term = true});
  ASSERT_TRUE(posix::attach_pid(pid).tracked);
  pid_t copy = ::fork();
  if (copy == 0) {
    posix::sweep();
    ::_exit(0);
  }
  reap(copy);
  EXPECT_FALSE(ended(pid));
  EXPECT_EQ(posix::recorded().size(), 1u);
  posix::sweep();
  EXPECT_EQ(WTERMSIG(reap(pid)), SIGKILL);
}

TEST_F(Job, TerminateGroupOf) {
  // Our own group: only the process goes, by SIGKILL.
  pid_t same = fork_child({.own_group = false});
  posix::terminate_group_of(same);
  EXPECT_EQ(WTERMSIG(reap(same)), SIGKILL);
  // Its own group: SIGTERM first.
  std::vector<pid_t> helpers;
  pid_t own = fork_child({.helpers = 1}, &helpers);
  auto t0 = std::chrono::steady_clock::now();
  posix::terminate_group_of(own);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(WTERMSIG(reap(own)), SIGTERM);
  EXPECT_TRUE(eventually([&] { return ended(helpers[0]); }, 1s));
  // Pids that are not ours to signal.
  posix::terminate_group_of(0);
  posix::terminate_group_of(1);
  posix::terminate_group_of(-1);
  posix::terminate_group_of(::getpid());
}

TEST_F(Job, AwaitProcessExit) {
  pid_t live = fork_child({});
  EXPECT_FALSE(backend::job::await_process_exit(live, 0ms));
  end_and_reap(live);
  EXPECT_TRUE(backend::job::await_process_exit(live, 0ms));
  EXPECT_TRUE(backend::job::await_process_exit(-5, 0ms));

  pid_t soon = fork_child({.exit_after_ms = 100});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(backend::job::await_process_exit(soon, 3s));  // an unreaped exit counts
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
  reap(soon);

  pid_t stays = fork_child({});
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(backend::job::await_process_exit(stays, 120ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 120ms);
  end_and_reap(stays);
}

TEST_F(Job, RelaunchWaitReadsAndRemovesTheVariable) {
  pid_t soon = fork_child({.exit_after_ms = 150});
  for (const std::string& text : {" " + std::to_string(soon) + "\t", "+" + std::to_string(soon)}) {
    ::setenv("WENDRIX_AWAIT_PARENT_EXIT", text.c_str(), 1);
    auto wait = backend::job::await_parent_exit_if_relaunched();
    EXPECT_EQ(std::getenv("WENDRIX_AWAIT_PARENT_EXIT"), nullptr);
    ASSERT_TRUE(wait) << text;
    EXPECT_EQ(wait->pid, static_cast<std::uint32_t>(soon));
    EXPECT_TRUE(wait->exited);
  }
  reap(soon);

  for (const char* text : {"0", "-5", "abc", "", " ", "12x", "++3", "4294967296"}) {
    ::setenv("WENDRIX_AWAIT_PARENT_EXIT", text, 1);
    EXPECT_FALSE(backend::job::await_parent_exit_if_relaunched()) << text;
    EXPECT_EQ(std::getenv("WENDRIX_AWAIT_PARENT_EXIT"), nullptr);
  }

  ::setenv("WENDRIX_AWAIT_PARENT_EXIT", "4294967295", 1);
  auto huge = backend::job::await_parent_exit_if_relaunched();
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->exited);
  EXPECT_LT(huge->waited, 10ms);

  EXPECT_FALSE(backend::job::await_parent_exit_if_relaunched());
}

TEST_F(Job, RelaunchStartsTheProgramWithOurPidAndCleanDescriptors) {
  auto report = test_support::sandbox() / "relaunch-report";
  ::setenv("PROBE_REPORT", report.c_str(), 1);
  int leaky = ::open("/dev/null", O_RDONLY);
  auto started = backend::job::relaunch_surviving_exit(test_support::fake_exe("child_probe"));
  ::close(leaky);
  ::unsetenv("PROBE_REPORT");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
  std::string text = test_support::read_file(report);
  EXPECT_NE(text.find("\nWENDRIX_AWAIT_PARENT_EXIT=" + std::to_string(::getpid()) + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("fds 0 1 2\n", 0), 0u) << text;
  EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;

  auto missing = backend::job::relaunch_surviving_exit(test_support::sandbox() / "no-such-program");
  EXPECT_FALSE(missing);
}
