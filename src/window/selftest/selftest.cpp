#include "selftest/selftest.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "frame/startup.hpp"

namespace selftest {
namespace {

// Placeholder for entries whose subsystem this build does not have yet.
int not_available(const std::vector<std::string>&) { return -1; }

// Window placement is a Windows-only measurement.
int browser_window_smoke(const std::vector<std::string>&) {
  std::puts("BROWSER WINDOW SMOKE SKIP: window placement is measured on Windows only");
  std::fflush(stdout);
  return 0;
}

int install_engine_smoke(const std::vector<std::string>& args) {
  std::string id = startup::arg_value(args, "--install-engine-smoke").value_or("");
  if (id.empty()) {
    std::puts("INSTALL ENGINE SMOKE FAIL: usage --install-engine-smoke <engine-id>");
    std::fflush(stdout);
    return 2;
  }
  return not_available(args);
}

struct Table {
  std::mutex mu;
  std::vector<Row> rows{
      {"--pty-host-smoke", "pty_host_smoke", not_available},
      {"--pty-host-client-smoke", "pty_host_client_smoke", not_available},
      {"--pty-host-survive-smoke", "pty_host_survive_smoke", not_available},
      {"--pty-host-adopt-smoke", "pty_host_adopt_smoke", not_available},
      {"--keys-smoke", "keys_smoke", not_available},
      {"--browser-window-smoke", "browser_window_smoke", browser_window_smoke},
      {"--browser-smoke", "browser_smoke", not_available},
      {"--core-boot-smoke", "core_boot_smoke", not_available},
      {"--mcp-handshake-smoke", "mcp_handshake_smoke", not_available},
      {"--mcp-tools-smoke", "mcp_tools_smoke", not_available},
      {"--wx-shim-smoke", "wx_shim_smoke", not_available},
      {"--conductor-rest-smoke", "conductor_rest_smoke", not_available},
      {"--plan-golden-smoke", "plan_golden_smoke", not_available},
      {"--conduct-golden-smoke", "conduct_golden_smoke", not_available},
      {"--orchestrate-golden-smoke", "orchestrate_golden_smoke", not_available},
      {"--state-load-smoke", "state_load_smoke", not_available},
      {"--writer-smoke", "writer_smoke", not_available},
      {"--team-engine-smoke", "team_engine_smoke", not_available},
      {"--local-input-smoke", "local_input_smoke", not_available},
      {"--wheel-probe-smoke", "wheel_probe_smoke", not_available},
      {"--click-cursor-probe", "click_cursor_probe", not_available},
      {"--mic-probe-smoke", "mic_probe_smoke", not_available},
      {"--stt-smoke", "stt_smoke", not_available},
      {"--inject-order-smoke", "inject_order_smoke", not_available},
      {"--login-spawn-smoke", "login_spawn_smoke", not_available},
      {"--install-runner-smoke", "install_runner_smoke", not_available},
      {"--install-engine-smoke", "install_engine_smoke", install_engine_smoke},
      {"--smoke-driver", "smoke::run_driver", not_available},
      {"--smoke", "smoke::run", not_available},
      {"--glyph-smoke", "glyph_renderer::smoke", not_available},
  };
};

Table& the_table() {
  static Table t;
  return t;
}

}  // namespace

const std::vector<Row>& table() { return the_table().rows; }

std::optional<Row> find(const std::vector<std::string>& args) {
  auto& t = the_table();
  std::lock_guard g(t.mu);
  for (const Row& row : t.rows) {
    if (std::find(args.begin(), args.end(), row.flag) != args.end()) return row;
  }
  return std::nullopt;
}

int run(const Row& row, const std::vector<std::string>& args) {
  int status = row.entry(args);
  if (status < 0) {
    std::fprintf(stderr, "wendrix: the self-test %.*s is not available in this build\n",
                 static_cast<int>(row.flag.size()), row.flag.data());
    return 1;
  }
  return status;
}

void set_entry(std::string_view flag, Entry entry) {
  auto& t = the_table();
  std::lock_guard g(t.mu);
  for (Row& row : t.rows) {
    if (row.flag == flag) row.entry = entry;
  }
}

}  // namespace selftest
