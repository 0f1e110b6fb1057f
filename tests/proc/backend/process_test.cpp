#include "backend/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "backend/job.hpp"
#include "proc/backend/proc_util.hpp"
#include "support/env.hpp"

using namespace std::chrono_literals;
using backend::process::LocalPty;
using backend::process::PtySpawn;
using proc_util::ended;
using proc_util::eventually;
using proc_util::read_until;

namespace {

std::string probe() { return test_support::fake_exe("child_probe").string(); }

PtySpawn request(std::vector<std::string> args) {
  PtySpawn req;
  req.argv = {probe()};
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  req.cwd = test_support::sandbox().string();
  return req;
}

LocalPty start(const PtySpawn& req, std::function<void()> cb = [] {}) {
  auto pty = backend::process::spawn(req, std::move(cb));
  if (!pty) throw std::runtime_error(pty.error());
  return std::move(*pty);
}

std::string env_of(const PtySpawn& req) {
  auto pty = start(req);
  return read_until(pty.output(), "end\r\n");
}

bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\r\n") != std::string::npos || text.rfind(line + "\r\n", 0) == 0;
}

}  // namespace

TEST(Spawn, EmptyArgvFailsAtOnce) {
  auto pty = backend::process::spawn(PtySpawn{}, [] {});
  ASSERT_FALSE(pty);
  EXPECT_EQ(pty.error(), "spawn: argv is empty");
}

TEST(Spawn, MissingProgramFails) {
  PtySpawn req;
  req.argv = {"wendrix-no-such-program-here"};
  auto pty = backend::process::spawn(req, [] {});
  ASSERT_FALSE(pty);
  EXPECT_NE(pty.error().find("No such file"), std::string::npos) << pty.error();

  req.argv = {probe(), "env"};
  req.cwd = (test_support::sandbox() / "missing").string();
  pty = backend::process::spawn(req, [] {});
  ASSERT_FALSE(pty);
  EXPECT_NE(pty.error().find("working folder"), std::string::npos) << pty.error();
}

TEST(Spawn, EnvironmentRules) {
  ::setenv("WENDRIX_PARENT_ONLY", "from-parent", 1);
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool inherit;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {{}, false, {"TERM=xterm-256color"}, {"WENDRIX_PARENT_ONLY=from-parent", "HOME="}},
      {{{"TERM", "dumb"}}, false, {"TERM=dumb"}, {"TERM=xterm-256color"}},
      {{{"A", "1"}, {"A", "2"}}, false, {"A=2"}, {"A=1"}},
      {{{"B", "x"}}, true, {"WENDRIX_PARENT_ONLY=from-parent", "TERM=xterm-256color", "B=x"}, {}},
  };
  for (const auto& c : cases) {
    auto req = request({"env"});
    req.env = c.env;
    req.inherit_parent_env = c.inherit;
    std::string seen = env_of(req);
    for (const auto& p : c.present) EXPECT_TRUE(has_line(seen, p)) << p << " in\n" << seen;
    for (const auto& a : c.absent) {
      EXPECT_EQ(seen.find(a), std::string::npos) << a << " in\n" << seen;
    }
    if (!c.inherit) {
      // Only TERM and the request's own names.
      std::size_t lines = 0;
      for (char ch : seen) lines += ch == '\n';
      std::set<std::string> names{"TERM"};
      for (const auto& [k, v] : c.env) names.insert(k);
      EXPECT_EQ(lines, names.size() + 1) << seen;
    }
  }
  ::unsetenv("WENDRIX_PARENT_ONLY");
}

TEST(Spawn, ScratchFolderReachesTheChild) {
  auto scratch = test_support::sandbox() / "scratch" / "cli";
  ::setenv("WENDRIX_CLI_SCRATCH_DIR", scratch.c_str(), 1);
  auto req = request({"env"});
  req.env = {{"tmpdir", "/elsewhere"}, {"TEMP", "/elsewhere"}};
  std::string seen = env_of(req);
  ::unsetenv("WENDRIX_CLI_SCRATCH_DIR");
  for (const char* name : {"TEMP", "TMP", "TMPDIR", "CLAUDE_CODE_TMPDIR"}) {
    EXPECT_TRUE(has_line(seen, std::string(name) + "=" + scratch.string())) << name << " in\n" << seen;
  }
  EXPECT_EQ(seen.find("/elsewhere"), std::string::npos) << seen;
  EXPECT_TRUE(std::filesystem::is_directory(scratch));
}

TEST(Spawn, RelativeScratchFolderFailsBeforeAnyChildRuns) {
  ::setenv("WENDRIX_CLI_SCRATCH_DIR", "relative/scratch", 1);
  auto marker = test_support::sandbox() / "ran";
  PtySpawn req;
  req.argv = {"/bin/sh", "-c", "touch " + marker.string()};
  auto pty = backend::process::spawn(req, [] {});
  ::unsetenv("WENDRIX_CLI_SCRATCH_DIR");
  ASSERT_FALSE(pty);
  EXPECT_EQ(pty.error(), "configure CLI scratch location: CLI scratch location must be an absolute path: relative/scratch");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Spawn, BurstArrivesInBoundedChunksEachFollowedByOneCallback) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto pty = start(request({"burst", "20000"}), [calls] { ++*calls; });
  std::size_t total = 0;
  int chunks = 0;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (total < 20000 && std::chrono::steady_clock::now() < deadline) {
    if (auto piece = pty.output().recv_for(50ms)) {
      EXPECT_LE(piece->size(), 8192u);
      EXPECT_GT(piece->size(), 0u);
      total += piece->size();
      ++chunks;
    }
  }
  EXPECT_EQ(total, 20000u);
  EXPECT_GE(chunks, 3);
  EXPECT_TRUE(eventually([&] { return *calls >= chunks; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(*calls, chunks);
  EXPECT_TRUE(pty.alive());
}

TEST(Spawn, ChildSeesOnlyStandardDescriptorsAndNoSignalMask) {
  // Things a careless spawn would leak: an inheritable descriptor, a
  // blocked signal and an ignored one.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto old_usr2 = ::signal(SIGUSR2, SIG_IGN);

  auto pty = start(request({"report"}));
  std::string seen = read_until(pty.output(), "end\r\n");

  ::signal(SIGUSR2, old_usr2);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaky);

  EXPECT_NE(seen.find("fds 0 1 2\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigBlk:\t0000000000000000"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigIgn:\t0000000000000000"), std::string::npos) << seen;
}

TEST(Spawn, TypedInputReachesTheChild) {
  PtySpawn req;
  req.argv = {"cat"};
  req.inherit_parent_env = true;
  auto pty = start(req);
  auto receipt = pty.writer().submit("hello wendrix\n");
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_TRUE(receipt->wait_for(2s));
  std::string seen = read_until(pty.output(), "hello wendrix\r\nhello wendrix\r\n");
  EXPECT_NE(seen.find("hello wendrix\r\nhello wendrix\r\n"), std::string::npos) << seen;
}

TEST(Spawn, ResizeReachesTheChildAndStopsAfterKill) {
  auto req = request({"winsize"});
  req.cols = 90;
  req.rows = 20;
  auto pty = start(req);
  EXPECT_NE(read_until(pty.output(), "size 20 90").find("size 20 90"), std::string::npos);
  backend::process::PtyProc proc(std::move(pty));
  proc.resize(100, 30);
  auto* local = proc.local();
  EXPECT_NE(read_until(local->output(), "size 30 100").find("size 30 100"), std::string::npos);
  EXPECT_EQ(local->cols(), 90);
  proc.request_arm(true);  // nothing to arm locally
  local->kill();
  EXPECT_TRUE(local->closed());
  proc.resize(50, 10);  // no terminal any more: nothing happens
  EXPECT_TRUE(proc.has_exited());
}

TEST(Spawn, ChildExitingOnItsOwnEndsItsLeftoverGroup) {
  auto note = test_support::sandbox() / "term-note";
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto pty = start(request({"orphan", note.string()}), [calls] { ++*calls; });
  std::string seen = read_until(pty.output(), "\r\n");
  auto helper = proc_util::numbers_after(seen, "helper");
  ASSERT_EQ(helper.size(), 1u) << seen;
  auto pid = static_cast<pid_t>(helper[0]);
  ASSERT_TRUE(eventually([&] { return !pty.alive(); }, 2s));
  // The helper ignores SIGTERM in effect (it only notes it), so it goes down
  // by SIGKILL after the grace period.
  EXPECT_TRUE(eventually([&] { return ended(pid); }, 3s));
  EXPECT_EQ(test_support::read_file(note), "term\n");
  EXPECT_TRUE(eventually([&] { return pty.closed(); }));
  EXPECT_TRUE(pty.has_exited());
  auto late = pty.writer().submit("too late\n");
  EXPECT_FALSE(late);
  EXPECT_GT(*calls, 0);
}

TEST(Spawn, KillEndsAStubbornChildAndItsHelpersWithinTheGrace) {
  auto pty = start(request({"stubborn", "2"}));
  auto pids = proc_util::numbers_after(read_until(pty.output(), "\r\n"), "pids");
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(pty.child_pid(), static_cast<std::uint32_t>(pids[0]));
  auto t0 = std::chrono::steady_clock::now();
  pty.kill();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(pty.alive());
  EXPECT_TRUE(pty.has_exited());
  for (long p : pids) EXPECT_TRUE(eventually([&] { return ended(static_cast<pid_t>(p)); }, 1s)) << p;
  auto typed = pty.writer().submit("x");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message, "terminal input writer closed");
  EXPECT_TRUE(backend::job::posix::recorded().empty());
}

TEST(Spawn, KillOfAnExitedChildDoesNotWait) {
  PtySpawn req;
  req.argv = {"/bin/sh", "-c", "exit 0"};
  auto pty = start(req);
  ASSERT_TRUE(eventually([&] { return pty.has_exited(); }));
  auto t0 = std::chrono::steady_clock::now();
  pty.kill();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  pty.kill();  // a second kill is harmless
}

TEST(Spawn, DroppingTheConsumerStopsTheReader) {
  auto pty = start(request({"flood"}));
  ASSERT_TRUE(pty.output().recv_for(2s).has_value());
  pty.output().release_producer();
  EXPECT_TRUE(eventually([&] { return !pty.alive(); }, 2s));
  EXPECT_FALSE(pty.has_exited());
}

TEST(Spawn, ProcessThatReturnsFromMainLeavesNothingBehind) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(test_support::fake_exe("sweep_on_exit").c_str(), "sweep_on_exit", probe().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto pids = proc_util::numbers_after(text, "pids");
  ASSERT_EQ(pids.size(), 3u) << text;
  for (long p : pids) EXPECT_TRUE(eventually([&] { return ended(static_cast<pid_t>(p)); }, 2s)) << p;
}
