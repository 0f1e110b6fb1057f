#include "frame/window_startup.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "frame/app.hpp"
#include "backend.hpp"
#include "backend/job.hpp"
#include "desktop/branding.hpp"
#include "browser/browser.hpp"
#include "termview/glyph_renderer.hpp"
#include "frame/gpu_backend.hpp"
#include "frame/gpu_health.hpp"
#include "panic.hpp"
#include "frame/startup.hpp"
#include "storage.hpp"
#include "trace_log.hpp"
#include "util/utf8.hpp"
#include "vitrel/renderer.hpp"
#include "frame/window_frame.hpp"
#include "frame/window_memory.hpp"
#include "frame/windump.hpp"

namespace window_startup {

namespace fs = std::filesystem;

namespace {

struct Slots {
  std::mutex mu;
  CoreStarter core_starter;
  SingleTerminalBuilder single_terminal;
  std::function<void()> pty_host_flush;
};
Slots& slots() {
  static Slots s;
  return s;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (util::utf8::lossy(s) != s) return std::nullopt;  // not valid text counts as unset
  return s;
}

// The main window as the frame's application object.
class MainWindowApp : public window_frame::App {
 public:
  explicit MainWindowApp(std::unique_ptr<browser::Browser> b) : browser_(std::move(b)) {}
  void logic(window_frame::Frame& frame) override { browser_->logic(frame); }
  // The tray's messages are read on this thread: a few times a second
  // while the window is idle.
  std::optional<std::chrono::milliseconds> logic_interval() const override {
    if (!browser_->tray) return std::nullopt;
    return std::chrono::milliseconds(250);
  }
  void update(window_frame::Frame& frame) override { browser_->ui(frame); }
  void save() override { browser_->save(); }
  std::array<float, 4> clear_color() const override { return browser_->clear_color(); }

 private:
  std::unique_ptr<browser::Browser> browser_;
};

}  // namespace

void set_core_starter(CoreStarter starter) {
  std::lock_guard lock(slots().mu);
  slots().core_starter = std::move(starter);
}

void set_single_terminal_builder(SingleTerminalBuilder builder) {
  std::lock_guard lock(slots().mu);
  slots().single_terminal = std::move(builder);
}

void set_pty_host_flush(std::function<void()> flush) {
  std::lock_guard lock(slots().mu);
  slots().pty_host_flush = std::move(flush);
}

bool should_relaunch(bool renderer_panic, const std::optional<std::string>& crash_relaunch,
                     std::optional<std::chrono::nanoseconds> uptime) {
  if (!renderer_panic) return false;
  if (!crash_relaunch || *crash_relaunch != "1") return false;
  if (!uptime) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(*uptime).count() > 59;
}

std::optional<ReopenReason> reopen_reason(bool relaunched, bool core_started, bool previous_run_unclean) {
  if (relaunched) return ReopenReason::Relaunched;
  if (core_started && previous_run_unclean) return ReopenReason::Crashed;
  return std::nullopt;
}

WindowPlan plan_window(bool single_terminal, bool shotdump_present, bool memory_file_exists,
                       std::optional<std::array<float, 2>> shotdump_size) {
  WindowPlan plan;
  plan.screenshot_mode = shotdump_present;
  const bool ordinary = !single_terminal && !shotdump_present;
  plan.remember = ordinary;
  plan.raise_first_launch_fit = ordinary && !memory_file_exists;
  if (shotdump_size) plan.inner_size = *shotdump_size;
  return plan;
}

void shut_down(const std::function<void()>& flush_pty_host, std::optional<CoreLink>& core, bool release) {
  if (flush_pty_host) flush_pty_host();
  if (core) {
    for (const auto& step : core->shutdown_steps) {
      if (step) step();
    }
    if (release) {
      if (core->release) core->release();
      core.reset();
    }
  }
}

int run(const StartArgs& start) {
  Slots snapshot;
  {
    std::lock_guard lock(slots().mu);
    snapshot.core_starter = slots().core_starter;
    snapshot.single_terminal = slots().single_terminal;
    snapshot.pty_host_flush = slots().pty_host_flush;
  }

  const std::string working_folder = env_text("WENDRIX_CWD").value_or(".");
  const std::string program_root = util::utf8::lossy(backend::repo_root().string());
  for (const auto& carried : backend::migrate_bundle_state()) {
    spdlog::info("carried {} out of the app bundle", carried.string());
  }

  // The core; without it the window still opens and says it has no back end.
  std::optional<CoreLink> core;
  std::optional<std::string> base_url, control_token;
  auto started = snapshot.core_starter ? snapshot.core_starter()
                                       : tl::expected<CoreLink, std::string>(
                                             tl::unexpect, std::string("the core is not part of this build"));
  if (started) {
    const std::string addr = "127.0.0.1:" + std::to_string(started->port);
    spdlog::info("core: native server listening on {}", addr);
    base_url = "http://" + addr;
    control_token = started->control_token;
    core = std::move(*started);
  } else {
    spdlog::error("core: failed to start native server: {}", started.error());
  }
  const auto reopen = reopen_reason(start.relaunched, core.has_value(), core && core->previous_run_unclean);

  const fs::path memory_path = storage::data_root() / "window.ron";
  const bool shotdump = std::getenv("WENDRIX_SHOTDUMP") != nullptr;
  std::error_code ec;
  const bool memory_exists = fs::exists(fs::status(memory_path, ec));
  const auto plan = plan_window(start.single_terminal, shotdump, memory_exists,
                                shotdump ? browser::shotdump_window_size() : std::nullopt);
  if (plan.raise_first_launch_fit) window_memory::FIRST_LAUNCH_FIT.store(true, std::memory_order_release);

  const auto pref = browser::load_ui_pref(fs::path(program_root) / ".wendrix_ui.json", "wendrix.graphics-backend");
  gpu_backend::resolve_at_startup(pref, trace_log::app_data_path("gpu-backend.attempt"));

  window_frame::NativeOptions options;
  options.title = "Wendrix";
  options.inner_size = {plan.inner_size[0], plan.inner_size[1]};
  options.min_inner_size = {1000, 680};
  options.icon = branding::icon_data();
  options.persistence_path = memory_path;
  options.persist_window = plan.remember;

  tl::expected<void, std::string> result;
  std::exception_ptr panicked;
  if (start.single_terminal && !snapshot.single_terminal) {
    result = tl::unexpected(std::string("the single-terminal window is not part of this build"));
  } else {
    auto creator = [&](window_frame::CreationContext& cc) -> std::unique_ptr<window_frame::App> {
      if (cc.render_state) {
        glyph_renderer::TARGET_FORMAT.set(cc.render_state->target_format);
        gpu_backend::note_active_adapter(cc.render_state->adapter);
        gpu_health::install(*cc.render_state);
      }
      if (start.single_terminal) return snapshot.single_terminal(cc, working_folder);
      return std::make_unique<MainWindowApp>(
          browser::Browser::create(cc, program_root, base_url, control_token, reopen));
    };
    try {
      result = window_frame::run_native("Wendrix", options, creator);
    } catch (...) {
      panicked = std::current_exception();
      panic::PanicInfo info;
      info.description = panic::describe_current_exception();
      try {
        std::rethrow_exception(panicked);
      } catch (const vitrel::renderer::Fatal& fatal) {
        info.file = fatal.file();
      } catch (...) {
      }
      panic::run_hook(info);
    }
  }

  shut_down(snapshot.pty_host_flush, core, /*release=*/!panicked);

  if (!panicked) {
    if (!result) {
      spdlog::error("window: {}", result.error());
      std::fprintf(stderr, "Error: %s\n", result.error().c_str());
      return 1;
    }
    // A screenshot or grid dump that could not be written fails the run.
    return browser::shotdump_failed() || windump::failed() ? 1 : 0;
  }

  if (should_relaunch(gpu_health::RENDERER_PANIC.load(), env_text("WENDRIX_CRASH_RELAUNCH"), startup::uptime())) {
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    bool relaunched = false;
    if (!ec) relaunched = backend::job::relaunch_surviving_exit(exe).has_value();
    if (auto log = trace_log::app_data_path("panic.log")) {
      trace_log::ensure_app_data_parent(*log);
      panic::append_panic_report(*log, relaunched ? "==== renderer panic: relaunched this build ===="
                                                  : "==== renderer panic: relaunch FAILED, exiting ====");
    }
    if (relaunched) {
      shut_down({}, core, /*release=*/true);
      return 0;
    }
  }
  // The panic goes on: the report was written when it was caught.
  std::_Exit(101);
}

}  // namespace window_startup
