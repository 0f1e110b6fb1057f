#include "frame/startup.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "selftest/selftest.hpp"
#include "trace_log.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;  // exit status, or -signal
  std::string out, err;
};

// Runs the real executable with extra environment (an empty value unsets).
Result run_wendrix(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  std::string exe = test_support::wendrix_exe().string();
  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::chdir(test_support::sandbox().c_str());
    for (const auto& [k, v] : env) {
      if (v.empty() && k != "WENDRIX_LOG") {
        ::unsetenv(k.c_str());
      } else {
        ::setenv(k.c_str(), v.c_str(), 1);
      }
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Result r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(ArgValue, FirstOccurrenceOnly) {
  std::vector<std::string> a{"wendrix", "--pty-host", "/a", "--pty-host", "/b", "--x", "--pty-host-grace"};
  EXPECT_EQ(startup::arg_value(a, "--pty-host"), "/a");
  EXPECT_EQ(startup::arg_value(a, "--x"), "--pty-host-grace");
  EXPECT_FALSE(startup::arg_value(a, "--pty-host-grace"));
  EXPECT_FALSE(startup::arg_value(a, "--missing"));
}

TEST(GraceSeconds, Parsing) {
  struct {
    std::optional<std::string> in;
    std::uint64_t out;
  } cases[] = {{std::nullopt, 600}, {"0", 0},       {"+7", 7},   {"-1", 600},  {"1.5", 600},
               {"", 600},           {"+", 600},     {"12a", 600}, {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 600}};
  for (const auto& c : cases) EXPECT_EQ(startup::parse_grace_seconds(c.in), c.out) << c.in.value_or("<none>");
}

TEST(PtyHostSettings, TokenFromFlagOrEnvironment) {
  std::vector<std::string> plain{"wendrix", "--pty-host", "/s", "--pty-host-install", "inst-1"};
  auto none = startup::pty_host_settings(plain, "/s");
  EXPECT_EQ(none.config.endpoint, "/s");
  EXPECT_EQ(none.config.token, "");
  EXPECT_EQ(none.config.install_id, "inst-1");
  EXPECT_EQ(none.grace_seconds, 600u);

  ::setenv("WENDRIX_PTY_HOST_TOKEN", "env-token", 1);
  EXPECT_EQ(startup::pty_host_settings(plain, "/s").config.token, "env-token");
  EXPECT_EQ(std::getenv("WENDRIX_PTY_HOST_TOKEN"), nullptr);
  EXPECT_EQ(startup::pty_host_settings(plain, "/s").config.token, "");

  ::setenv("WENDRIX_PTY_HOST_TOKEN", "env-token", 1);
  std::vector<std::string> flagged{"wendrix", "--pty-host", "/s", "--pty-host-token", "flag-token"};
  EXPECT_EQ(startup::pty_host_settings(flagged, "/s").config.token, "flag-token");
  EXPECT_EQ(std::getenv("WENDRIX_PTY_HOST_TOKEN"), nullptr);
}

TEST(Render, CarriageReturnAndLossyUtf8) {
  EXPECT_EQ(startup::render("\r"), "\\r");
  EXPECT_EQ(startup::render("a\r\n"), "a\r\n");
  EXPECT_EQ(startup::render("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(SelfTestTable, OrderAndFlags) {
  const auto& t = selftest::table();
  ASSERT_EQ(t.size(), 30u);
  EXPECT_EQ(t.front().flag, "--pty-host-smoke");
  EXPECT_EQ(t[4].flag, "--keys-smoke");
  EXPECT_EQ(t[28].flag, "--smoke");
  EXPECT_EQ(t.back().flag, "--glyph-smoke");
  auto row = selftest::find({"wendrix", "--smoke", "--keys-smoke"});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->flag, "--keys-smoke");
  EXPECT_FALSE(selftest::find({"wendrix", "--SMOKE", "--smoke=1", "--foo-smoke"}));
}

TEST(Modes, ExitStatusesAndTexts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_has;
  } cases[] = {
      {{"--browser-window-smoke"}, 0, "BROWSER WINDOW SMOKE SKIP: window placement is measured on Windows only", ""},
      {{"--install-engine-smoke"}, 2, "INSTALL ENGINE SMOKE FAIL: usage --install-engine-smoke <engine-id>", ""},
      {{"--smoke", "--keys-smoke"}, 1, "", "the self-test --keys-smoke is not available in this build"},
      {{"--term", "--plan-golden-smoke"}, 1, "", "the self-test --plan-golden-smoke is not available"},
      // The hook helper comes first and stays silent (its own tests check the
      // empty streams).
      {{"--pty-host", "/tmp/x.sock", "--capture-kimi-session"}, 0, "", ""},
      {{"--publish-claude-prompt"}, 0, "", ""},
      {{"--pty-host", "/tmp/a.sock", "--pty-host", "/tmp/b.sock"}, 1, "",
       "pty host starting endpoint=/tmp/a.sock grace=600s"},
      {{"--pty-host", "/tmp/a.sock", "--pty-host-grace", "+0"}, 1, "", "grace=0s"},
      {{"--pty-host", "/tmp/a.sock", "--pty-host-grace", "-5"}, 1, "", "grace=600s"},
      {{"--pty-host", "/tmp/a.sock", "--pty-host-grace"}, 1, "", "grace=600s"},
      {{"--pty-host", "/tmp/a.sock"}, 1, "",
       "pty host stopped error=the endpoint /tmp/a.sock is not inside the private folder /tmp/wendrix-"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    Result r = run_wendrix(c.args);
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
    EXPECT_TRUE(contains(r.out, c.out_has)) << name << "\nstdout: " << r.out;
    EXPECT_TRUE(contains(r.err, c.err_has)) << name << "\nstderr: " << r.err;
  }
}

TEST(Modes, PtyHostAsTheLastArgumentLeavesTheSingleTerminalWindow) {
  // The grid dump lets the window close by itself.
  Result r = run_wendrix({"--term", "--pty-host"}, {{"WENDRIX_WINDUMP", "1"},
                                                    {"SHELL", "/bin/sh"},
                                                    {"TMPDIR", test_support::sandbox().string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "WINDUMP written to ")) << r.out;
  EXPECT_FALSE(contains(r.err, "pty host starting")) << r.err;
}

TEST(Modes, UnmatchedFlagsOpenTheMainWindow) {
  // Screenshot mode lets the window close by itself.
  for (const char* arg : {"--KEYS-SMOKE", "--keys-smoke=1", "--unknown-smoke"}) {
    Result r = run_wendrix({arg}, {{"WENDRIX_SHOTDUMP", "modes"}, {"TMPDIR", test_support::sandbox().string()}});
    EXPECT_EQ(r.status, 0) << arg << "\n" << r.err;
    EXPECT_TRUE(contains(r.out, "SHOTDUMP written to ")) << arg << "\nstdout: " << r.out;
  }
}

TEST(Modes, HookHelperRunsBeforeLogging) {
  Result r = run_wendrix({"--publish-cli-session"}, {{"WENDRIX_LOG", "info"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(test_support::app_data_dir() / "Wendrix" / "wendrix.log"));
}

TEST(Modes, SecretIsRedactedOnStderrAndInTraceFile) {
  std::string key = "sk-ant-" + std::string(44, 'Q');
  Result r = run_wendrix({"--pty-host", "/tmp/" + key + ".sock"}, {{"WENDRIX_LOG", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "[redacted:anthropic-key]")) << r.err;
  EXPECT_FALSE(contains(r.err, key));
  fs::path trace = test_support::app_data_dir() / "Wendrix" / "wendrix.log";
  std::string file = test_support::read_file(trace);
  EXPECT_TRUE(contains(file, "[redacted:anthropic-key]")) << file;
  EXPECT_FALSE(contains(file, key));
  EXPECT_TRUE(contains(file, " INFO wendrix: pty host starting"));
}

TEST(Modes, NoTraceFileWithoutWendrixLog) {
  Result r = run_wendrix({"--pty-host", "/tmp/a.sock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(test_support::app_data_dir() / "Wendrix" / "wendrix.log"));
}

TEST(TraceFile, RotatesAtFourMiB) {
  fs::path dir = test_support::app_data_dir() / "Wendrix";
  test_support::write_file(dir / "wendrix.log", std::string(4194304, 'x'));
  test_support::write_file(dir / "wendrix.log.1", "old");
  trace_log::append_trace_file("event\n");
  EXPECT_EQ(fs::file_size(dir / "wendrix.log.1"), 4194304u);
  EXPECT_EQ(test_support::read_file(dir / "wendrix.log"), "event\n");

  test_support::write_file(dir / "wendrix.log", std::string(4194303, 'x'));
  fs::remove(dir / "wendrix.log.1");
  trace_log::append_trace_file("event\n");
  EXPECT_FALSE(fs::exists(dir / "wendrix.log.1"));
  EXPECT_EQ(fs::file_size(dir / "wendrix.log"), 4194309u);
}

TEST(TraceFile, AppDataFolder) {
  EXPECT_EQ(trace_log::app_data_path("panic.log"), test_support::app_data_dir() / "Wendrix" / "panic.log");
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(trace_log::app_data_path("x"), fs::path(std::getenv("XDG_STATE_HOME")) / "Wendrix" / "x");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(trace_log::app_data_path("x"), test_support::home_dir() / ".local/state/Wendrix/x");
}

TEST(Modes, TraceFileRotatesInARealRun) {
  fs::path dir = test_support::app_data_dir() / "Wendrix";
  test_support::write_file(dir / "wendrix.log", std::string(4194304, 'x'));
  run_wendrix({"--pty-host", "/tmp/a.sock"}, {{"WENDRIX_LOG", "info"}});
  EXPECT_EQ(fs::file_size(dir / "wendrix.log.1"), 4194304u);
  EXPECT_LT(fs::file_size(dir / "wendrix.log"), 4096u);
}

TEST(Modes, BadFilterFallsBackToInfo) {
  Result bad = run_wendrix({"--pty-host", "/tmp/a.sock"}, {{"WENDRIX_LOG", "[bad"}});
  EXPECT_TRUE(contains(bad.err, "pty host starting"));
  Result quiet = run_wendrix({"--pty-host", "/tmp/a.sock"}, {{"WENDRIX_LOG", "error"}});
  EXPECT_FALSE(contains(quiet.err, "pty host starting"));
  EXPECT_TRUE(contains(quiet.err, "pty host stopped"));
}

TEST(Modes, RelaunchHandshakeLogsTheGonePreviousBuild) {
  // A child that has already been reaped names a process that is gone.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  Result r = run_wendrix({"--browser-window-smoke"}, {{"WENDRIX_AWAIT_PARENT_EXIT", std::to_string(pid)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, fmt::format("relaunch handshake: the previous build (pid {}) exited after", pid)))
      << r.err;
}
