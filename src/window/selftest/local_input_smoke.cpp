#include "selftest/local_input_smoke.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "panes/agent_pty_term.hpp"
#include "backend/pty_host/client.hpp"
#include "util/utf8.hpp"

namespace local_input_smoke {

using namespace std::chrono_literals;

namespace {

constexpr const char* SENTINEL = "WX_INPUT_9c1f";

int check(agent_pty::LocalAgentTerm& pane) {
  auto until = [](std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; };
  for (auto end = until(600ms); std::chrono::steady_clock::now() < end;) {
    pane.pump();
    std::this_thread::sleep_for(30ms);
  }
  // The sentinel is whole only in what the shell prints, never in the echo.
  pane.send_user("printf '%s%s\\n' WX_INPUT_ 9c1f\r");
  bool seen = false;
  for (auto end = until(8000ms); std::chrono::steady_clock::now() < end;) {
    pane.pump();
    if (pane.screen_text().find(SENTINEL) != std::string::npos) {
      seen = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!seen) {
    std::fprintf(stderr, "LOCAL INPUT SMOKE FAIL: sentinel '%s' never rendered after send_user\n", SENTINEL);
    return 1;
  }
  for (auto end = until(2000ms); std::chrono::steady_clock::now() < end;) {
    pane.pump();
    if (!pane.resize(100, 30)) break;
    std::this_thread::sleep_for(10ms);
  }
  if (auto fault = pane.write_fault()) {
    std::fprintf(stderr, "LOCAL INPUT SMOKE FAIL: %s\n", fault->c_str());
    return 1;
  }
  const auto cols = pane.term().columns();
  const auto rows = pane.term().screen_lines();
  if (cols == 100 && rows == 30) {
    std::printf(
        "LOCAL INPUT SMOKE OK: keyboard input round-tripped through local PTY (grid rendered '%s') + resize ok\n",
        SENTINEL);
    return 0;
  }
  std::fprintf(stderr, "LOCAL INPUT SMOKE FAIL: resize did not take (cols=%zu, rows=%zu)\n", cols, rows);
  return 1;
}

}  // namespace

int run(const std::vector<std::string>&) {
  model::LaunchSpec spec;
  spec.argv = {"/bin/sh"};
  spec.cwd = util::utf8::lossy(std::filesystem::temp_directory_path().string());
  auto pane = agent_pty::LocalAgentTerm::connect_with("local-input-smoke", std::move(spec), 80, 24, [] {},
                                                      agent_pty::PaneOrigin::fresh({}));
  if (!pane) {
    std::fprintf(stderr, "LOCAL INPUT SMOKE FAIL: spawn: %s\n", pane.error().c_str());
    return 1;
  }
  int status = check(**pane);
  std::fflush(stdout);
  pane->reset();
  // The hosted pane's Kill must reach the host before the process ends.
  backend::pty_host::client::finish_writes_on_exit();
  return status;
}

}  // namespace local_input_smoke
