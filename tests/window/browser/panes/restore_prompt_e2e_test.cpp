// The start-up questions as a user meets them: the real executable under
// the test X server on fresh roots, one workspace whose two agents were
// running when the app last closed, a fake `claude` first on PATH that
// leaves a marker whenever it runs as an agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "proc/backend/proc_util.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/transport.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "util/png.hpp"

// Last: Xlib defines short macros that clash with other headers.
#include <X11/Xlib.h>

#include "support/x_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kWidth = 1200, kHeight = 800;

class StartupPromptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    test_support::write_file(test_support::sandbox() / "claude-script.txt", "print ENGINE-RAN\nhang\n");
    fs::create_directories(test_support::sandbox() / "project");
    fs::create_directories(tmp());
    env = {"PATH=" + test_support::path_with_fake_claude(),
           "ENGINE_CLI_SCRIPT=" + (test_support::sandbox() / "claude-script.txt").string(),
           "ENGINE_CLI_VERSION=2.0.0", "ENGINE_CLI_STARTED=" + marker().string(), "TMPDIR=" + tmp().string()};
  }
  static fs::path marker() { return test_support::sandbox() / "engine-started"; }
  static fs::path tmp() { return test_support::sandbox() / "tmp"; }
  // One workspace, two agents with this status, written as the core left it.
  static void write_state(const std::string& status) {
    auto agent = [&](const char* id, const char* name) {
      return Json{{"id", id}, {"workspace_id", "w1"}, {"name", name}, {"engine", "claude-code"}, {"status", status}};
    };
    const Json state = {
        {"workspaces",
         {{"w1",
           {{"id", "w1"},
            {"name", "Demo"},
            {"path", (test_support::sandbox() / "project").string()},
            {"engine", "claude-code"}}}}},
        {"agents", {{"a1", agent("a1", "Ada")}, {"a2", agent("a2", "Grace")}}}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
  }
  // A screenshot run of the scene; the picture. The run's log is kept in `log`.
  util::png::Image shot(const std::string& scene) {
    auto e = env;
    e.push_back("WENDRIX_SHOTDUMP=" + scene);
    e.push_back("WENDRIX_SHOTDUMP_SIZE=" + std::to_string(kWidth) + "x" + std::to_string(kHeight));
    const auto r = test_support::run_program({test_support::wendrix_exe().string()}, e, {}, 60s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    log = r.err;
    const std::string written = "SHOTDUMP written to ";
    const auto at = r.out.find(written);
    if (at == std::string::npos) {
      ADD_FAILURE() << r.out << r.err;
      return {};
    }
    const fs::path png = r.out.substr(at + written.size(), r.out.find('\n', at) - at - written.size());
    const std::string bytes = test_support::read_file(png);
    auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!img) {
      ADD_FAILURE() << img.error();
      return {};
    }
    return *img;
  }
  std::vector<std::string> env;
  std::string log;
};

// The centred region a start-up prompt takes: min(max(width - 48, 360), 560)
// wide and `height` high.
struct Region {
  int x0, y0, w, h;
};
Region centred(int height) {
  const int w = std::min(std::max(kWidth - 48, 360), 560);
  return {(kWidth - w) / 2, (kHeight - height) / 2, w, height};
}

bool same_pixel(const util::png::Image& a, const util::png::Image& b, int x, int y) {
  const auto* p = a.rgba.data() + (std::size_t(y) * a.width + x) * 4;
  const auto* q = b.rgba.data() + (std::size_t(y) * b.width + x) * 4;
  for (int i = 0; i < 3; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// The share of the region's pixels that differ between the pictures.
double changed(const util::png::Image& a, const util::png::Image& b, Region r) {
  if (a.width != b.width || a.height != b.height || a.width < unsigned(r.x0 + r.w)) return 0;
  std::size_t n = 0;
  for (int y = r.y0; y < r.y0 + r.h; ++y)
    for (int x = r.x0; x < r.x0 + r.w; ++x) n += !same_pixel(a, b, x, y);
  return double(n) / double(r.w * r.h);
}

// The height of the tallest run of rows, across the prompt's width, in which
// most pixels differ between the pictures: the dialog covering the window.
int covered_height(const util::png::Image& a, const util::png::Image& b) {
  if (a.width != b.width || a.height != b.height || a.width != unsigned(kWidth)) return 0;
  const Region r = centred(kHeight);
  int best = 0, run = 0;
  for (int y = 0; y < kHeight; ++y) {
    int n = 0;
    for (int x = r.x0; x < r.x0 + r.w; ++x) n += !same_pixel(a, b, x, y);
    run = n * 2 > r.w ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0 && !proc_util::ended(pid); }

}  // namespace

TEST_F(StartupPromptRun, TheRestorePromptIsPhotographedAndAnOlderHostOnlyGetsTheSkewPrompt) {
  // The same data with the agents stopped: no question.
  write_state("idle");
  const auto stopped = shot("restore-prompt");
  // Running when the app last closed: "Restore agent history?".
  write_state("running");
  const auto restore = shot("restore-prompt");
  EXPECT_GT(changed(stopped, restore, centred(470)), 0.3);
  // The dialog and its soft shadow: 470 points and a little more.
  const int restore_height = covered_height(stopped, restore);
  EXPECT_GE(restore_height, 470);
  EXPECT_LE(restore_height, 470 + 40);
  EXPECT_NE(log.find("asking whether to restore the agents that were running workspace=w1 agents=2 live=0"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(marker()));

  // A host of a newer protocol recorded in the data root: only the skew prompt.
  const auto sock = backend::pty_host::transport::Endpoint::for_host("skewed-" + std::to_string(::getpid())).path;
  const fs::path heard = test_support::sandbox() / "host-heard.txt";
  const fs::path host_out = test_support::sandbox() / "host-out.txt";
  const pid_t host = test_support::spawn_logged(
      {test_support::fake_exe("skewed_host").string(), sock, "2", heard.string(), backend::pty_host::client::install_id()},
      host_out, host_out);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(proc_util::eventually([&] { return test_support::read_file(host_out).find("listening") != std::string::npos; },
                                    10000ms));
  const fs::path descriptor = backend::pty_host::descriptor::descriptor_path();
  ASSERT_TRUE(backend::pty_host::descriptor::write(
      descriptor, {sock, "tok", backend::pty_host::client::install_id(), static_cast<std::uint32_t>(host),
                   test_support::fake_exe("skewed_host").string()}));
  const auto skew = shot("skew-prompt");
  // A 300-point dialog, 170 points shorter than the restore prompt.
  EXPECT_NEAR(restore_height - covered_height(stopped, skew), 470 - 300, 4);
  EXPECT_NE(log.find("failure=it speaks protocol 2 and this build speaks 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("asking whether to restore"), std::string::npos) << log;
  // Nothing was stopped without "Stop it".
  EXPECT_EQ(test_support::read_file(heard), "Hello\n");
  EXPECT_TRUE(running(host));
  EXPECT_TRUE(fs::exists(descriptor));
  EXPECT_FALSE(fs::exists(marker()));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
}

TEST_F(StartupPromptRun, ANormalRunStartsNoAgentBeforeTheUserAnswers) {
  // The marker works: the fake leaves it when run as an agent.
  {
    test_support::ScopedEnv started("ENGINE_CLI_STARTED", (test_support::sandbox() / "probe-marker").string());
    test_support::ScopedEnv script("ENGINE_CLI_SCRIPT", std::nullopt);
    const auto r = test_support::run_program({(test_support::sandbox() / "bin" / "claude").string(), "-p", "hi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(test_support::sandbox() / "probe-marker"));
  }
  write_state("running");
  XSetErrorHandler(test_support::ignore_x_errors);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const fs::path out = test_support::sandbox() / "wendrix-out.txt";
  const pid_t pid = test_support::spawn_logged({test_support::wendrix_exe().string()}, out, out, env);
  ASSERT_GT(pid, 0);
  const Window w = test_support::wait_for_window_of(d, pid);
  ASSERT_NE(w, 0u) << test_support::read_file(out);
  std::this_thread::sleep_for(10s);
  test_support::close_window_and_display(d, w);
  EXPECT_EQ(test_support::wait_exit(pid, 30s), 0) << test_support::read_file(out);
  const std::string log = test_support::read_file(out);
  EXPECT_NE(log.find("asking whether to restore the agents that were running workspace=w1 agents=2"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("starting agent pane"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(marker()));
}

namespace {

// Waits until the file holds the text; false after the limit.
bool log_shows(const fs::path& file, const std::string& text, std::chrono::milliseconds limit) {
  return proc_util::eventually([&] { return test_support::read_file(file).find(text) != std::string::npos; }, limit);
}

}  // namespace

// After a crash nothing is asked: every agent that was running starts again
// at once, whatever its engine. Three agents (claude-code, codex, opencode:
// the fake engine under each name), three runs of the real window, each
// ended with SIGKILL: the first as the restore prompt shows (a clean start),
// the second and third after a crash.
TEST_F(StartupPromptRun, AfterACrashEveryRunningAgentStartsWithoutThePrompt) {
  const fs::path bin = test_support::sandbox() / "bin";
  test_support::install_fake_as("engine_cli", bin, "codex");
  test_support::install_fake_as("engine_cli", bin, "opencode");
  {
    auto agent = [](const char* id, const char* name, const char* engine) {
      return Json{{"id", id}, {"workspace_id", "w1"}, {"name", name}, {"engine", engine}, {"status", "running"}};
    };
    const Json state = {
        {"workspaces",
         {{"w1",
           {{"id", "w1"},
            {"name", "Demo"},
            {"path", (test_support::sandbox() / "project").string()},
            {"engine", "claude-code"}}}}},
        {"agents",
         {{"a1", agent("a1", "Ada", "claude-code")},
          {"a2", agent("a2", "Grace", "codex")},
          {"a3", agent("a3", "Linus", "opencode")}}}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
  }
  XSetErrorHandler(test_support::ignore_x_errors);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  auto run = [&](const std::string& name) {
    const fs::path out = test_support::sandbox() / (name + ".txt");
    const pid_t pid = test_support::spawn_logged({test_support::wendrix_exe().string()}, out, out, env);
    EXPECT_GT(pid, 0);
    EXPECT_NE(test_support::wait_for_window_of(d, pid), 0u) << test_support::read_file(out);
    return std::make_pair(pid, out);
  };
  auto kill_hard = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  };

  // A clean start: the question, and no agent before the answer.
  auto [first, first_log] = run("first");
  EXPECT_TRUE(log_shows(first_log, "asking whether to restore the agents that were running workspace=w1 agents=3", 30s))
      << test_support::read_file(first_log);
  std::this_thread::sleep_for(2s);
  kill_hard(first);
  EXPECT_EQ(test_support::read_file(first_log).find("starting agent pane"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker()));

  // After each crash: no question, all three start.
  for (const std::string name : {"second", "third"}) {
    auto [pid, log_file] = run(name);
    for (const char* id : {"a1", "a2", "a3"}) {
      EXPECT_TRUE(log_shows(log_file, std::string("starting agent pane agent_id=") + id, 30s))
          << name << " " << id << "\n" << test_support::read_file(log_file);
    }
    std::this_thread::sleep_for(2s);
    const std::string text = test_support::read_file(log_file);
    EXPECT_EQ(text.find("asking whether to restore"), std::string::npos) << name << "\n" << text;
    kill_hard(pid);
  }
  // The fake engine ran as an agent.
  EXPECT_TRUE(fs::exists(marker()));

  // The PTY host the runs left behind ends with its panes.
  if (auto desc = backend::pty_host::descriptor::read(backend::pty_host::descriptor::descriptor_path()))
    if (desc->host_pid > 1 && desc->host_exe == test_support::wendrix_exe().string())
      ::kill(pid_t(desc->host_pid), SIGTERM);
  XCloseDisplay(d);
}
