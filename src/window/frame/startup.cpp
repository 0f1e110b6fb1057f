#include "frame/startup.hpp"

#include <memory>

#include "core.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "frame/app.hpp"
#include "backend/job.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/server.hpp"
#include "backend/session.hpp"
#include "frame/gpu_health.hpp"
#include "termview/glyph_renderer.hpp"
#include "selftest/inject_order_smoke.hpp"
#include "selftest/local_input_smoke.hpp"
#include "logging.hpp"
#include "panic.hpp"
#include "selftest/selftest.hpp"
#include "util/http.hpp"
#include "util/utf8.hpp"
#include "frame/window_startup.hpp"

namespace startup {

namespace {

constexpr std::uint64_t DEFAULT_GRACE_SECONDS = 600;

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// A short duration with its unit ("1.502s", "12.5ms", "800µs", "40ns").
std::string short_duration(std::chrono::nanoseconds d) {
  auto ns = d.count();
  auto trimmed = [](double v, const char* unit) {
    std::string s = fmt::format("{:.3f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + unit;
  };
  if (ns >= 1000000000) return trimmed(static_cast<double>(ns) / 1e9, "s");
  if (ns >= 1000000) return trimmed(static_cast<double>(ns) / 1e6, "ms");
  if (ns >= 1000) return trimmed(static_cast<double>(ns) / 1e3, "\xC2\xB5s");
  return fmt::format("{}ns", ns);
}

// Steps shared by every mode but the hook helper. Returns whether the
// relaunch handshake found a previous process.
bool common_start_up() {
  gpu_health::install_report_hooks();
  logging::init();
  mark_process_start();
  panic::install_panic_file_hook();
  // A closed pipe must come back as an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (auto r = backend::job::install_kill_on_close_job(); !r) {
    spdlog::warn("kill-on-close job object setup failed (children may orphan): {}", r.error());
  }
  auto wait = backend::job::await_parent_exit_if_relaunched();
  if (!wait) return false;
  if (wait->exited) {
    spdlog::info("relaunch handshake: the previous build (pid {}) exited after {}", wait->pid,
                 short_duration(wait->waited));
  } else {
    spdlog::warn("relaunch handshake: the previous build (pid {}) is still running after {}; continuing without it",
                 wait->pid, short_duration(wait->waited));
  }
  return true;
}

// The host's token travels in the environment (read once, then removed so
// that children never inherit it); a command-line token still wins.
std::string pty_host_token(const std::vector<std::string>& args) {
  std::optional<std::string> env;
  if (const char* t = std::getenv("WENDRIX_PTY_HOST_TOKEN")) {
    env = t;
    ::unsetenv("WENDRIX_PTY_HOST_TOKEN");
  }
  if (auto flag = arg_value(args, "--pty-host-token")) return *flag;
  return env.value_or("");
}

}  // namespace

std::optional<std::string> arg_value(const std::vector<std::string>& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

std::string render(std::string_view chunk) {
  if (chunk == "\r") return "\\r";
  return util::utf8::lossy(chunk);
}

std::uint64_t parse_grace_seconds(const std::optional<std::string>& value) {
  if (!value) return DEFAULT_GRACE_SECONDS;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return DEFAULT_GRACE_SECONDS;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return DEFAULT_GRACE_SECONDS;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return DEFAULT_GRACE_SECONDS;
    n = n * 10 + digit;
  }
  return n;
}

PtyHostSettings pty_host_settings(const std::vector<std::string>& args, const std::string& endpoint) {
  PtyHostSettings s;
  s.config.endpoint = endpoint;
  s.config.token = pty_host_token(args);
  s.config.install_id = arg_value(args, "--pty-host-install").value_or("");
  s.grace_seconds = parse_grace_seconds(arg_value(args, "--pty-host-grace"));
  return s;
}

int run_pty_host(const std::vector<std::string>& args, const std::string& endpoint) {
  PtyHostSettings settings = pty_host_settings(args, endpoint);
  const auto& config = settings.config;
  std::uint64_t grace = settings.grace_seconds;
  spdlog::info("pty host starting endpoint={} grace={}s", endpoint, grace);
  // Durations hold signed seconds; a larger grace is as good as forever.
  auto secs = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(grace, INT64_MAX / 1000000000)));
  auto served = backend::pty_host::server::serve(config, secs);
  if (served) return 0;
  spdlog::error("pty host stopped error={}", served.error());
  return 1;
}

namespace {

// The window starts the core before it opens and runs its ordered shutdown
// after it closes; the handle itself is released last.
tl::expected<window_startup::CoreLink, std::string> start_core() {
  auto started = core::spawn_core_full();
  if (!started) return tl::unexpected(started.error());
  auto handle = std::make_shared<core::CoreHandle>(std::move(*started));
  window_startup::CoreLink link;
  link.port = handle->port();
  link.control_token = handle->control_token();
  link.previous_run_unclean = handle->previous_run_unclean();
  link.shutdown_steps = handle->shutdown_steps();
  link.release = [handle]() mutable { handle.reset(); };
  return link;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // Hook posts: connect within 500 ms, then 2 s for the head and 2 s for the
  // body of the answer.
  backend::session::set_hook_poster([](const std::string& url, const std::string& token,
                                       const std::string& body) -> tl::expected<void, std::string> {
    util::http::Call call;
    call.method = "POST";
    call.url = url;
    call.headers.push_back("Authorization: Bearer " + token);
    call.body = body;
    call.content_type = "application/json";
    call.timeout = std::chrono::milliseconds(4000);
    call.connect_timeout = std::chrono::milliseconds(500);
    auto r = util::http::perform(call);
    if (!r) return tl::unexpected(r.error());
    return {};
  });
  if (auto status = backend::session::run_kimi_hook_helper_from_args(args)) return *status;

  bool relaunched = common_start_up();

  if (auto endpoint = arg_value(args, "--pty-host")) return run_pty_host(args, *endpoint);

  selftest::set_entry("--inject-order-smoke", inject_order_smoke::run);
  selftest::set_entry("--local-input-smoke", local_input_smoke::run);
  selftest::set_entry("--glyph-smoke", glyph_renderer::smoke_entry);
  if (auto row = selftest::find(args)) return selftest::run(*row, args);

  window_startup::set_core_starter(start_core);
  // Kill and Detach frames queued as the window's panes go must reach the host.
  window_startup::set_pty_host_flush(backend::pty_host::client::finish_writes_on_exit);
  window_startup::set_single_terminal_builder(app::build_single_terminal);
  window_startup::StartArgs start;
  start.args = args;
  start.single_terminal = has_arg(args, "--term");
  start.relaunched = relaunched;
  return window_startup::run(start);
}

}  // namespace startup
