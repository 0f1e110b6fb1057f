// How long an agent takes from the start request to its first output line:
// the window's way (launch spec from a real core, off-thread build, the
// frame polling start_agent_pane) against the same program started straight
// in a PTY of the PTY host through pty-host-probe.
//
//   pane-start-bench [--runs N] [--smoke]
//
// Runs in a fresh temporary folder (program root, data root, home) with the
// fake engine program as `claude` first on PATH; prints milliseconds per run
// and the median of each way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/panes/pane_start.hpp"
#include "client/launch.hpp"
#include "backend/pty_host/transport.hpp"
#include "core.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMarker = "BENCH-FIRST-LINE";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& in, const fs::path& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The window's way: one frame every millisecond calls start_agent_pane and
// pumps the pane, until the pane shows the marker.
std::optional<double> window_start(const core::CoreHandle& core, const model::Agent& agent,
                                   const model::Workspace& ws) {
  std::map<std::string, pane::AgentPane> panes;
  std::map<std::string, std::string> notices;
  std::set<std::string> started;
  const std::optional<std::string> base = core.base_url(), token = core.control_token();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < 20s) {
    auto error = browser::start_agent_pane(agent, ws, {panes, notices, started, base, token, {}}, std::nullopt);
    if (error) {
      std::fprintf(stderr, "start failed: %s\n", error->c_str());
      return std::nullopt;
    }
    if (auto it = panes.find(agent.id); it != panes.end()) {
      auto* view = it->second.terminal();
      view->pump();
      if (view->screen_text().find(kMarker) != std::string::npos) return ms_since(t0);
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// The direct way: a fresh probe says hello, spawns the program in the host
// and waits for the marker; timed from the probe's start until the marker
// reaches its output. The probe pauses 150 ms after each command, so its
// hello pause is part of this time.
std::optional<double> probe_start(const fs::path& root, const fs::path& probe, const fs::path& sock,
                                  const fs::path& program, int n) {
  const std::string pane = "bench" + std::to_string(n);
  const fs::path script = root / ("probe-" + std::to_string(n) + ".txt");
  const fs::path out = root / ("probe-" + std::to_string(n) + ".out");
  write(script, "hello\nspawn " + pane + " bench-agent" + std::to_string(n) + " " + program.string() + "\nexpect " +
                    kMarker + "\nkill " + pane + "\n");
  const auto t0 = Clock::now();
  const pid_t pid = spawn({probe.string(), sock.string()}, script, out);
  std::optional<double> seen;
  while (pid > 0 && !seen && Clock::now() - t0 < 20s) {
    std::ifstream f(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (text.find(std::string("Data ") + pane + " " + kMarker) != std::string::npos) seen = ms_since(t0);
    else std::this_thread::sleep_for(1ms);
  }
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !seen) {
    std::fprintf(stderr, "probe run failed; see %s\n", out.c_str());
    return std::nullopt;
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") runs = 1;
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build = self.parent_path().parent_path();  // build/bench/.. = build
  const fs::path wendrix = build / "wendrix", probe = build / "pty-host-probe", fake = build / "fakes" / "engine_cli";
  for (const auto& p : {wendrix, probe, fake}) {
    if (!fs::exists(p)) {
      std::fprintf(stderr, "missing %s: build the project first\n", p.c_str());
      return 1;
    }
  }

  char tmpl[] = "/tmp/pane-start-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
           {"HOME", "home"}, {"WENDRIX_ROOT", "program"}, {"WENDRIX_DATA_DIR", "data"}, {"XDG_CONFIG_HOME", "config"},
           {"XDG_DATA_HOME", "xdg-data"}, {"XDG_STATE_HOME", "state"}, {"LOCALAPPDATA", "appdata"}}) {
    fs::create_directories(root / sub);
    ::setenv(name, (root / sub).c_str(), 1);
  }
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::copy_file(fake, bin / "claude");
  write(root / "script.txt", std::string("print ") + kMarker + "\nhang\n");
  ::setenv("ENGINE_CLI_SCRIPT", (root / "script.txt").c_str(), 1);
  ::setenv("ENGINE_CLI_VERSION", "2.0.0", 1);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  nlohmann::ordered_json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Bench"}, {"path", (root / "project").string()}}}}},
                                  {"agents", nlohmann::ordered_json::object()}};
  fs::create_directories(root / "project");
  for (int i = 0; i < runs; ++i) {
    const std::string id = "bench-" + std::to_string(i);
    state["agents"][id] = {{"id", id}, {"workspace_id", "w1"}, {"name", id}, {"engine", "claude-code"}, {"status", "idle"}};
  }
  write(root / "program" / "state.json", state.dump());
  auto core = core::spawn_core_full();
  if (!core) {
    std::fprintf(stderr, "core: %s\n", core.error().c_str());
    return 1;
  }

  // A host for each direct run (a host ends once its client leaves with no
  // pane armed), its token in the environment; started before the clock.
  ::setenv("WENDRIX_PTY_HOST_TOKEN", "bench-token", 1);
  auto start_host = [&](int n) {
    const fs::path sock =
        backend::pty_host::transport::Endpoint::for_host("bench-" + std::to_string(::getpid()) + "-" + std::to_string(n)).path;
    const pid_t host = spawn({wendrix.string(), "--pty-host", sock.string(), "--pty-host-install", "bench",
                              "--pty-host-grace", "60"},
                             {}, root / ("host-" + std::to_string(n) + ".log"));
    for (int i = 0; i < 500 && !fs::exists(sock); ++i) std::this_thread::sleep_for(10ms);
    return std::pair(host, sock);
  };

  std::vector<double> window, direct;
  model::Workspace ws;
  ws.id = "w1";
  for (int i = 0; i < runs; ++i) {
    model::Agent agent;
    agent.id = "bench-" + std::to_string(i);
    agent.name = agent.id;
    agent.workspace_id = "w1";
    agent.engine = "claude-code";
    if (auto t = window_start(*core, agent, ws)) window.push_back(*t);
    const auto [host, sock] = start_host(i);
    if (auto t = probe_start(root, probe, sock, bin / "claude", i)) direct.push_back(*t);
    if (host > 0) {
      ::kill(host, SIGTERM);
      ::waitpid(host, nullptr, 0);
    }
    std::printf("run %d: window %.1f ms, pty-host-probe %.1f ms\n", i + 1, window.empty() ? 0.0 : window.back(),
                direct.empty() ? 0.0 : direct.back());
  }
  // The core's first launch spec does one-time engine work: report it
  // apart when there are later runs.
  if (runs > 1 && window.size() > 1) {
    std::printf("first window start %.1f ms; median of the other %zu: window %.1f ms; median of %zu: pty-host-probe %.1f ms\n",
                window.front(), window.size() - 1, median({window.begin() + 1, window.end()}), direct.size(),
                median(direct));
  } else {
    std::printf("median of %d: window %.1f ms, pty-host-probe %.1f ms\n", runs, median(window), median(direct));
  }

  core->shutdown();
  core->join();
  const bool complete = window.size() == std::size_t(runs) && direct.size() == std::size_t(runs);
  std::error_code ec;
  if (complete) fs::remove_all(root, ec);  // kept for a look when a run failed
  return complete ? 0 : 1;
}
