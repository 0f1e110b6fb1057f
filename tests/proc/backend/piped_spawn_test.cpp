// The piped child: its environment is exactly the request's, it holds only
// the three standard descriptors, runs in a group of its own, and ending it
// ends the group.
#include "backend/process.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "backend/job.hpp"
#include "proc/backend/proc_util.hpp"
#include "support/env.hpp"

using namespace std::chrono_literals;
using backend::process::PipedSpawn;
using proc_util::ended;
using proc_util::eventually;

namespace {

std::string probe() { return test_support::fake_exe("child_probe").string(); }

// Reads the descriptor until `marker` has been seen or the time is up.
std::string read_until_marker(int fd, const std::string& marker, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

TEST(PipedSpawn, EnvironmentIsExactlyTheRequests) {
  ::setenv("WENDRIX_PARENT_ONLY", "from-parent", 1);
  PipedSpawn req{{probe(), "env"}, "", {{"A", "1"}, {"PATH", "/usr/bin:/bin"}}};
  auto child = backend::process::spawn_piped(req);
  ::unsetenv("WENDRIX_PARENT_ONLY");
  ASSERT_TRUE(child) << child.error();
  const int out = child->take_stdout();
  std::string seen = read_until_marker(out, "end\n");
  ::close(out);
  EXPECT_EQ(seen, "A=1\nPATH=/usr/bin:/bin\nend\n");
}

TEST(PipedSpawn, OnlyStandardDescriptorsAndOwnGroup) {
  auto child = backend::process::spawn_piped(PipedSpawn{{probe(), "report"}, "", {}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_TRUE(child->group().tracked);
  const int out = child->take_stdout();
  std::string seen = read_until_marker(out, "end\n");
  ::close(out);
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "fds 0 1 2") << seen;
  EXPECT_NE(seen.find("SigBlk:\t0000000000000000"), std::string::npos) << seen;
}

TEST(PipedSpawn, StandardStreamsArePipesBothWays) {
  auto child = backend::process::spawn_piped(PipedSpawn{{"/bin/sh", "-c", "read l; echo \"got $l\"; echo oops >&2"}, "", {}});
  ASSERT_TRUE(child) << child.error();
  const int in = child->take_stdin(), out = child->take_stdout(), err = child->take_stderr();
  ASSERT_EQ(::write(in, "hi\n", 3), 3);
  ::close(in);
  EXPECT_EQ(read_until_marker(out, "\n"), "got hi\n");
  EXPECT_EQ(read_until_marker(err, "\n"), "oops\n");
  ::close(out);
  ::close(err);
}

TEST(PipedSpawn, TerminateEndsTheWholeGroup) {
  auto child = backend::process::spawn_piped(PipedSpawn{{probe(), "stubborn", "2"}, "", {}});
  ASSERT_TRUE(child) << child.error();
  const int out = child->take_stdout();
  std::string line = read_until_marker(out, "\n");
  ::close(out);
  ASSERT_EQ(line.rfind("pids ", 0), 0u) << line;
  std::vector<pid_t> pids;
  std::istringstream words(line.substr(5));
  for (pid_t p; words >> p;) pids.push_back(p);
  ASSERT_EQ(pids.size(), 3u);
  const pid_t pid = child->pid();
  child->terminate();
  for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return ended(p); })) << p;
  EXPECT_NE(::kill(pid, 0), 0);  // reaped
  for (const auto& g : backend::job::posix::recorded()) EXPECT_NE(g.pid, pid);
}

TEST(PipedSpawn, RefusalsComeBeforeAnyChild) {
  EXPECT_EQ(backend::process::spawn_piped(PipedSpawn{}).error(), "spawn: argv is empty");
  auto missing = backend::process::spawn_piped(PipedSpawn{{"no-such-program-here"}, "", {{"PATH", "/nonexistent"}}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  auto bad_env = backend::process::spawn_piped(PipedSpawn{{"/bin/true"}, "", {{"A=B", "1"}}});
  ASSERT_FALSE(bad_env);
  EXPECT_NE(bad_env.error().find("invalid environment variable name"), std::string::npos);
}
