// The pane driver (build/fakes/pty_app) runs one whole agent pane from
// outside, in-process or in a PTY host, as the window's pane builder does.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "proc/backend/proc_util.hpp"
#include "core/panes/pane_helpers.hpp"
#include "model/launch_spec.hpp"
#include "sjson/codec.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pane_helpers::sh_spec;

namespace {

std::string app() { return test_support::fake_exe("pty_app").string(); }
std::string wendrix() { return test_support::wendrix_exe().string(); }

fs::path write_spec(const std::string& name, const model::LaunchSpec& spec) {
  fs::path p = test_support::sandbox() / (name + ".json");
  test_support::write_file(p, sjson::to_text(spec));
  return p;
}

// The text between the screen markers, empty without them.
std::string screen_of(const std::string& out) {
  auto a = out.find("--- screen ---\n");
  auto b = out.rfind("\n--- end ---");
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  a += 15;
  return out.substr(a, b - a);
}

test_support::RunResult drive(const fs::path& spec, const std::string& agent, const std::string& policy,
                             const std::string& input = {}, const std::string& ms = "15000") {
  return test_support::run_program({app(), "pane", wendrix(), spec.string(), agent, policy, ms}, {}, input);
}

// A driver left running in the background, its output in a file.
struct Background {
  pid_t pid = -1;
  fs::path out;
  std::string text() const {
    std::error_code ec;
    return fs::exists(out, ec) ? test_support::read_file(out) : std::string();
  }
};

Background launch(const std::vector<std::string>& args, const std::string& name) {
  Background b;
  b.out = test_support::sandbox() / (name + ".out");
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = ::posix_spawn(&b.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  return b;
}

}  // namespace

TEST(PaneDriver, EmptyArgvFailsWithoutCreatingTheFolder) {
  model::LaunchSpec spec = sh_spec("true");
  spec.argv.clear();
  auto r = drive(write_spec("empty", spec), "a1", "off");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("error connect_local: launch spec has empty argv"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(spec.cwd));
}

TEST(PaneDriver, ScreenShowsTheProgramsOutputAndStandardInputReachesIt) {
  auto r = drive(write_spec("io", sh_spec("echo \"T=$TERM\"; read line; echo \"got:$line\"")), "a1", "off", "typed\r");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("pane a1 local"), std::string::npos) << r.out;
  std::string screen = screen_of(r.out);
  EXPECT_NE(screen.find("T=xterm-256color"), std::string::npos) << r.out;
  EXPECT_NE(screen.find("got:typed"), std::string::npos) << r.out;
}

TEST(PaneDriver, EightMegabytesAtOnceEndWithTheLastLine) {
  auto r = drive(write_spec("bulk", sh_spec("head -c 8388608 /dev/zero | tr '\\0' y; echo; echo DONE")), "a1", "off",
                {}, "30000");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string screen = screen_of(r.out);
  auto last = screen.find_last_not_of(" \n");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_EQ(screen.substr(last - 3, 4), "DONE") << screen;
}

TEST(PaneDriver, AHostedPaneOutlivesAKilledDriverAndIsAdopted) {
  model::LaunchSpec spec = sh_spec("echo first-run-says-hi; exec sleep 60");
  const fs::path cfg = spec.cwd + "/.cfg/x.json";
  spec.files[cfg.string()] = "{\"t\":1}";
  const fs::path spec_file = write_spec("online", spec);
  Background first = launch({app(), "pane", wendrix(), spec_file.string(), "agent-o", "online", "60000"}, "first");
  ASSERT_TRUE(proc_util::eventually([&] { return first.text().find("pane agent-o hosted") != std::string::npos; }, 20s))
      << first.text();
  ::kill(first.pid, SIGKILL);
  int status = 0;
  ::waitpid(first.pid, &status, 0);
  // Rejoining writes no generated file again.
  test_support::write_file(cfg, "changed");
  auto second = drive(spec_file, "agent-o", "adopt", {}, "1500");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(screen_of(second.out).find("first-run-says-hi"), std::string::npos) << second.out;
  EXPECT_EQ(test_support::read_file(cfg), "changed");
}

TEST(PaneDriver, SimulatedPaneOnlyForScreenshots) {
  const fs::path text = test_support::sandbox() / "fixture.txt";
  test_support::write_file(text, "a\nb");
  {
    test_support::ScopedEnv off("WENDRIX_SHOTDUMP", std::nullopt);
    auto r = test_support::run_program({app(), "sim", text.string(), "0"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("error no simulated pane"), std::string::npos) << r.out;
  }
  auto r = test_support::run_program({app(), "sim", text.string(), "0"}, {"WENDRIX_SHOTDUMP="});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(screen_of(r.out).substr(0, 4), "a\nb\n") << r.out;
}

TEST(LocalInputSmoke, PassesInProcessAndInAPtyHost) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"WENDRIX_PTY_SURVIVE=1"}}) {
    auto r = test_support::run_program({wendrix(), "--local-input-smoke"}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LOCAL INPUT SMOKE OK: keyboard input round-tripped through local PTY (grid rendered "
                         "'WX_INPUT_9c1f') + resize ok"),
              std::string::npos)
        << r.out << r.err;
  }
}

TEST(PaneDriver, AnAdoptedPaneReplaysWithoutAnsweringAndNudgesTheSize) {
  model::LaunchSpec spec;
  spec.argv = {test_support::fake_exe("term_query").string(), "watch"};
  spec.cwd = test_support::sandbox().string();
  spec.engine = "claude-code";
  const fs::path spec_file = write_spec("query", spec);
  Background first = launch({app(), "pane", wendrix(), spec_file.string(), "agent-q", "online", "60000"}, "first");
  ASSERT_TRUE(proc_util::eventually([&] { return first.text().find("pane agent-q hosted") != std::string::npos; }, 20s))
      << first.text();
  // Let the first driver answer the query live.
  std::this_thread::sleep_for(1500ms);
  ::kill(first.pid, SIGKILL);
  int status = 0;
  ::waitpid(first.pid, &status, 0);
  auto second = drive(spec_file, "agent-q", "adopt", {}, "2500");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  std::string screen = screen_of(second.out);
  // The replayed query shows, its answer from the first run too...
  EXPECT_NE(screen.find("reply:ESC[1;6R"), std::string::npos) << second.out;
  // ...but the grid's answer to the replayed query never reached the program.
  EXPECT_EQ(screen.find("input:"), std::string::npos) << second.out;
  // The program was told its size again once the replay was in.
  EXPECT_NE(screen.find("winch 24 80"), std::string::npos) << second.out;
}

namespace {

// The value of a "<key>: " line of the driver's report.
std::string report(const std::string& out, const std::string& key) {
  auto at = out.find("\n" + key + ": ");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 3;
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace

TEST(PaneDriver, ReportsTitleFolderAndActivity) {
  const std::string long_title(200, 't');
  struct Case {
    std::string script;
    std::string engine;
    std::string key;
    std::string want;
  } cases[] = {
      {"printf '\\033]2;  two   words  \\007'; sleep 1", "claude-code", "title", "two words"},
      {"printf '\\033]2;" + long_title + "\\007'; sleep 1", "claude-code", "title", std::string(120, 't')},
      {"printf '\\033]2;x\\007'; sleep 0.3; printf '\\033]2;   \\007'; sleep 1", "claude-code", "title", ""},
      {"printf '\\033]7;file://localhost/tmp/a%%20b\\007'; sleep 1", "claude-code", "cwd", "/tmp/a b"},
      {"printf '\\033]7;file://elsewhere.example/tmp/x\\007'; sleep 1", "claude-code", "cwd",
       (test_support::sandbox() / "work").string()},
      {"printf '\\033]9;4;3\\007'; echo busy; sleep 3", "kimi-code", "activity", "working"},
      {"echo done", "claude-code", "activity", "offline"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto r = drive(write_spec("report" + std::to_string(i++), sh_spec(c.script, c.engine)), "a1", "off", {}, "1500");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(report(r.out, c.key), c.want) << c.script << "\n" << r.out;
  }
}

TEST(PaneDriver, CodexFolderTrustIsAnsweredOnceAndOnlyBeforeTheFirstTurn) {
  const std::string ask =
      "printf 'Do you \\033[1mtrust'; sleep 0.3; printf ' the con\\r\\ntents of this '; sleep 0.3; "
      "printf 'directory?\\033[0m\\r\\n'";
  const std::string listen = "; printf 'IN:'; timeout --foreground 2 cat | od -An -tu1; printf 'END\\r\\n'";
  struct Case {
    std::string engine;
    std::string script;
    std::string input;
    std::string want;
  } cases[] = {
      {"codex", "stty raw -echo; " + ask + listen, "", "IN:  13"},
      {"claude-code", "stty raw -echo; " + ask + listen, "", "IN:END"},
      {"codex", "stty -echo; read x; stty raw; " + ask + listen, "go on\r", "IN:END"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto r = drive(write_spec("trust" + std::to_string(i++), sh_spec(c.script, c.engine)), "a1", "off", c.input, "8000");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string screen = screen_of(r.out);
    auto at = screen.find("IN:");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string got = screen.substr(at, screen.find_first_of("\n", at) - at);
    while (!got.empty() && got.back() == ' ') got.pop_back();
    EXPECT_EQ(got, c.want) << c.engine << "\n" << r.out;
  }
}

TEST(PaneDriver, ServesThePaneDumpInbox) {
  const fs::path inbox = test_support::program_root() / "pane_dump_inbox";
  fs::create_directories(inbox);
  ::chmod(inbox.c_str(), 0700);
  const fs::path out = test_support::sandbox() / "dumps";
  fs::create_directories(out);
  auto request = [&](const std::string& name, const std::string& agent, const std::string& path) {
    test_support::write_file(inbox / name, "{\"agent_id\":\"" + agent + "\",\"out_path\":\"" + path + "\"}");
  };
  const std::string token = "ghp_" + std::string("abcdefghij0123456789ABCDEFGHIJ012345");
  const fs::path spec = write_spec("dump", sh_spec("echo 'key " + token + "'; sleep 30"));
  Background driver = launch({app(), "pane", wendrix(), spec.string(), "dumped", "off", "30000"}, "dump");
  ASSERT_TRUE(proc_util::eventually([&] { return driver.text().find("pane dumped") != std::string::npos; }, 20s));
  // The requests come once the program's line is on the screen.
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(::mkfifo((inbox / "f.json").c_str(), 0600), 0);
  request("r1.json", "dumped", (out / "a.txt").string());
  request("r2.json", "dumped", "relative.txt");
  request("r3.JSON", "dumped", (out / "never.txt").string());
  request("r4.json", "nobody", (out / "nobody.txt").string());
  EXPECT_TRUE(proc_util::eventually([&] { return fs::exists(out / "nobody.txt.status"); }, 20s));
  EXPECT_TRUE(proc_util::eventually([&] { return fs::exists(out / "a.txt.status"); }, 20s));
  ::kill(driver.pid, SIGKILL);
  int status = 0;
  ::waitpid(driver.pid, &status, 0);
  const std::string text = test_support::read_file(out / "a.txt");
  EXPECT_NE(text.find("key "), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(test_support::read_file(out / "a.txt.status"), "ok " + std::to_string(text.size()) + " 80x24");
  EXPECT_FALSE(fs::exists(inbox / "r1.json"));
  EXPECT_TRUE(fs::exists(inbox / "r2.json.bad"));
  EXPECT_TRUE(fs::exists(inbox / "f.json.bad"));
  EXPECT_TRUE(fs::exists(inbox / "r3.JSON"));
  EXPECT_EQ(test_support::read_file(out / "nobody.txt.status"), "error unknown-agent nobody");

  request("r5.json", "dumped", (out / "private.txt").string());
  auto r = test_support::run_program({app(), "pane", wendrix(), spec.string(), "dumped", "off", "1500", "--private"});
  EXPECT_EQ(test_support::read_file(out / "private.txt.status"), "error blurred dumped");
  EXPECT_FALSE(fs::exists(out / "private.txt"));

  // An inbox that others can write into is not served.
  ::chmod(inbox.c_str(), 0733);
  request("r6.json", "dumped", (out / "open.txt").string());
  r = drive(spec, "dumped", "off", {}, "1500");
  EXPECT_TRUE(fs::exists(inbox / "r6.json"));
  EXPECT_FALSE(fs::exists(out / "open.txt.status"));
}
