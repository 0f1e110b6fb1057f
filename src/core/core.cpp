#include "core.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "backend.hpp"
#include "core/state/crash_marker.hpp"
#include "core/team/ask.hpp"
#include "core/http/blocking_pool.hpp"
#include "core/companion.hpp"
#include "core/companion/devices.hpp"
#include "core/companion/listener.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/http/http_server.hpp"
#include "core/schedule.hpp"
#include "core/server.hpp"
#include "core/unreal/lifecycle.hpp"
#include "core/unreal/proxy.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core {

namespace fs = std::filesystem;

void ShutdownSignal::notify() {
  {
    std::lock_guard lock(mu_);
    permit_ = true;
  }
  cv_.notify_all();
}

void ShutdownSignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return permit_; });
}

bool ShutdownSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return permit_; });
}

std::vector<std::string> process_args() {
  std::vector<std::string> out;
  auto raw = util::fs::read_file("/proc/self/cmdline");
  if (!raw) return out;
  std::string_view all = *raw;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = all.find('\0', i);
    if (j == std::string_view::npos) j = all.size();
    out.push_back(util::utf8::lossy(all.substr(i, j - i)));
    i = j + 1;
  }
  return out;
}

bool is_smoke_arg(const std::string& arg) {
  return arg.size() >= 7 && arg.compare(0, 2, "--") == 0 && arg.compare(arg.size() - 6, 6, "-smoke") == 0;
}

namespace {

std::string uuid_hex() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u;
}

// What the core thread reports back once: the bound port or an error.
struct StartReport {
  std::uint16_t port = 0;
  std::optional<store::Store> store;
  bool previous_unclean = false;
  std::string error;
};

bool shotdump_set() { return std::getenv("WENDRIX_SHOTDUMP") != nullptr; }

// The core main task: bind, start the workers, report, serve until told to
// stop, then stop the proxies and save.
void core_main(boost::asio::io_context& io, blocking_pool::BlockingPool& pool, store::Store store,
               const std::optional<fs::path>& temp_root, const ControlToken& token,
               ShutdownSignal& signal, bool previous_unclean,
               std::promise<StartReport>& report, bool& reported) {
  auto bound = http_server::Server::bind(io, 0);
  if (!bound) {
    StartReport r;
    r.error = bound.error();
    reported = true;
    report.set_value(std::move(r));
    return;
  }
  std::unique_ptr<http_server::Server> server = std::move(*bound);
  const std::uint16_t port = server->port();
  store.core_url = "http://127.0.0.1:" + std::to_string(port);
  store.port = port;

  const bool normal = !temp_root.has_value();
  std::vector<unreal::proxy::RunningWorkspaceProxy> proxies;
  if (normal && !shotdump_set()) proxies = unreal::proxy::start_workspace_proxies(store);

  ask::attach_store(store);
  if (std::uint64_t restored = ask::hydrate(store); restored > 0) {
    spdlog::info("core: restored {} pending user question(s)", restored);
  }
  schedule::attach_store(store);
  companion::attach_store(store);
  // The runner is stopped and joined before the last save below.
  std::atomic<bool> sched_stop{false};
  std::shared_ptr<schedule::RunnerClock> sched_clock = schedule::system_runner_clock();
  std::thread sched_thread;
  struct JoinRunner {
    std::atomic<bool>& stop;
    schedule::RunnerClock& clock;
    std::thread& thread;
    ~JoinRunner() { stop_and_join(); }
    void stop_and_join() {
      if (!thread.joinable()) return;
      stop.store(true);
      schedule::cancel_running_precheck();
      clock.interrupt();
      thread.join();
    }
  } join_runner{sched_stop, *sched_clock, sched_thread};
  // The conduct watchdog likewise ends before the last save.
  std::atomic<bool> watchdog_stop{false};
  std::shared_ptr<schedule::RunnerClock> watchdog_clock = schedule::system_runner_clock();
  std::thread watchdog_thread;
  struct JoinWatchdog {
    std::atomic<bool>& stop;
    schedule::RunnerClock& clock;
    std::thread& thread;
    ~JoinWatchdog() { stop_and_join(); }
    void stop_and_join() {
      if (!thread.joinable()) return;
      stop.store(true);
      clock.interrupt();
      thread.join();
    }
  } join_watchdog{watchdog_stop, *watchdog_clock, watchdog_thread};

  if (normal) {
    if (!shotdump_set()) unreal::lifecycle::write_unreal_link_files_at_app_start(store, port);
    conduct::orchestrate::recover_orchestration(store);
    try {
      watchdog_thread = std::thread([s = store, &watchdog_stop, clock = watchdog_clock] {
        pthread_setname_np(pthread_self(), "wendrix-conduct");
        try {
          conduct::orchestrate::run_watchdog(s, watchdog_stop, *clock);
        } catch (const std::exception& e) {
          spdlog::error("core: conduct watchdog failed: {}", e.what());
        } catch (...) {
          spdlog::error("core: conduct watchdog failed");
        }
      });
    } catch (const std::exception& e) {
      spdlog::warn("core: could not start the conduct watchdog: {}", e.what());
    }
    if (!shotdump_set()) {
      try {
        sched_thread = std::thread([s = store, &sched_stop, clock = sched_clock] {
          pthread_setname_np(pthread_self(), "wendrix-sched");
          try {
            schedule::run_forever(s, sched_stop, *clock);
          } catch (const std::exception& e) {
            spdlog::error("core: schedule runner failed: {}", e.what());
          } catch (...) {
            spdlog::error("core: schedule runner failed");
          }
        });
      } catch (const std::exception& e) {
        spdlog::warn("core: could not start the schedule runner: {}", e.what());
      }
    }
    auto settings = store.with_read([](const store::RawState& st) { return companion::settings_of(st); });
    companion::listener::publish({settings.port, settings.enabled});
    companion::listener::supervise(io, store, shotdump_set() ? "127.0.0.1" : "0.0.0.0");
  }

  {
    StartReport r;
    r.port = port;
    r.store = store;
    r.previous_unclean = previous_unclean;
    reported = true;
    report.set_value(std::move(r));
  }

  auto router = server::router(store, token, [port] { return port; });
  server->serve(std::move(router), &pool);

  signal.wait();
  // A parked question would keep its connection open past the graceful
  // stop; its call gets the released outcome instead.
  ask::release_all();
  server->shutdown_and_wait();

  for (auto& p : proxies) p.stop();
  join_runner.stop_and_join();
  join_watchdog.stop_and_join();
  store.flush();
}

// The asynchronous runtime of the core: I/O workers (one per processor
// core) and the pool for blocking work. Stopping lets running route bodies
// finish first.
struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;
  blocking_pool::BlockingPool pool;

  explicit Runtime(unsigned cores) : pool(std::max<std::size_t>(4, 2 * cores), "wendrix-blockng") {
    for (unsigned i = 0; i < cores; ++i) {
      workers.emplace_back([this] {
        pthread_setname_np(pthread_self(), "wendrix-core-io");
        while (true) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            spdlog::error("core: runtime worker failed: {}", e.what());
          } catch (...) {
            spdlog::error("core: runtime worker failed");
          }
        }
      });
    }
  }
  ~Runtime() {
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
    pool.join();
  }
};

// The body of the "wendrix-core" thread.
void core_thread(std::promise<StartReport> report, std::optional<fs::path> temp_root, ControlToken token,
                 std::shared_ptr<ShutdownSignal> signal, StartHook hook) {
  bool reported = false;
  auto fail = [&](std::string error) {
    if (reported) return;
    reported = true;
    StartReport r;
    r.error = std::move(error);
    try {
      report.set_value(std::move(r));
    } catch (...) {
    }
  };
  try {
    std::optional<Runtime> rt;
    try {
      rt.emplace(std::max(1u, std::thread::hardware_concurrency()));
    } catch (const std::exception& e) {
      return fail(std::string("build core runtime: ") + e.what());
    }

    store::Store store = store::Store::load_from(backend::repo_root() / "state.json");
    bool previous_unclean = false;
    if (hook) {
      hook(store);
    } else if (temp_root) {
      fs::path cache = *temp_root / ".mcp_cache";
      std::error_code ec;
      fs::create_directories(cache, ec);
      if (ec) return fail("create " + cache.string() + ": " + ec.message());
      store.write_path = *temp_root / "state.json";
      store.keys_path = *temp_root / ".keys.json";
      store.mcp_cache_path = cache;
    } else {
      store.write_path = store.state_path;
      store.refresh_backup();
      previous_unclean = crash_marker::read_and_claim(store.state_path);
      backend::remove_legacy_pane_logs();
    }

    auto writer = store.start_writer();
    try {
      core_main(rt->io, rt->pool, store, temp_root, token, *signal, previous_unclean, report, reported);
    } catch (const std::exception& e) {
      spdlog::error("core: server error: {}", e.what());
      fail(e.what());
    }
    writer->stop();
    rt.reset();
  } catch (const std::exception& e) {
    spdlog::error("core: core thread failed: {}", e.what());
    fail(e.what());
  } catch (...) {
    spdlog::error("core: core thread failed");
    fail("core thread failed");
  }
}

}  // namespace

CoreHandle::CoreHandle(store::Store store, std::optional<fs::path> temp_root, std::shared_ptr<ShutdownSignal> signal,
                       ControlToken token, std::thread thread, std::uint16_t port, bool previous_run_unclean)
    : store_(std::move(store)),
      temp_root_(std::move(temp_root)),
      signal_(std::move(signal)),
      token_(std::move(token)),
      thread_(std::move(thread)),
      port_(port),
      previous_unclean_(previous_run_unclean) {}

CoreHandle::CoreHandle(CoreHandle&& o) noexcept
    : store_(o.store_),
      temp_root_(std::move(o.temp_root_)),
      signal_(std::move(o.signal_)),
      token_(std::move(o.token_)),
      thread_(std::move(o.thread_)),
      port_(o.port_),
      previous_unclean_(o.previous_unclean_) {
  o.temp_root_.reset();
  o.thread_.reset();
  o.moved_from_ = true;
}

std::string CoreHandle::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::function<void()>> CoreHandle::shutdown_steps() const {
  store::Store st = store_;
  auto signal = signal_;
  return {
      [] { ask::release_all(); },
      [] { companion::devices::clear_pairing_code(); },
      [st] { unreal::lifecycle::delete_unreal_link_files_on_clean_shutdown(st); },
      [st] { crash_marker::clear(st.state_path); },
      [signal] { signal->notify(); },
      [st] { st.flush(); },
  };
}

void CoreHandle::shutdown() const {
  for (const auto& step : shutdown_steps()) step();
}

void CoreHandle::join() {
  if (thread_ && thread_->joinable() && thread_->get_id() != std::this_thread::get_id()) thread_->join();
}

CoreHandle::~CoreHandle() {
  if (moved_from_) return;
  signal_->notify();
  store_.flush();
  if (!temp_root_) {
    if (thread_ && thread_->joinable()) thread_->detach();
    return;
  }
  if (thread_ && thread_->joinable()) thread_->join();
  std::error_code ec;
  fs::remove_all(*temp_root_, ec);
}

tl::expected<CoreHandle, std::string> spawn_core_full(StartHook hook) {
  std::promise<StartReport> promise;
  std::future<StartReport> future = promise.get_future();
  auto signal = std::make_shared<ShutdownSignal>();
  ControlToken token{std::make_shared<const std::string>(uuid_hex() + uuid_hex())};

  std::optional<fs::path> temp_root;
  if (!hook) {
    for (const auto& a : process_args()) {
      if (is_smoke_arg(a)) {
        temp_root = fs::temp_directory_path() /
                    ("wendrix-native-smoke-" + std::to_string(::getpid()) + "-" + uuid_hex());
        break;
      }
    }
  }

  std::thread thread;
  try {
    thread = std::thread([p = std::move(promise), temp_root, token, signal, hook = std::move(hook)]() mutable {
      pthread_setname_np(pthread_self(), "wendrix-core");
      core_thread(std::move(p), temp_root, token, signal, std::move(hook));
    });
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("start core thread: ") + e.what());
  }

  auto cleanup_failed = [&] {
    if (thread.joinable()) thread.join();
    if (temp_root) {
      std::error_code ec;
      fs::remove_all(*temp_root, ec);
    }
  };

  StartReport report;
  try {
    report = future.get();
  } catch (const std::future_error&) {
    cleanup_failed();
    return tl::unexpected(std::string("core thread exited before reporting a bound port"));
  }
  if (!report.error.empty() || !report.store) {
    cleanup_failed();
    if (report.error.empty()) return tl::unexpected(std::string("core thread exited before reporting a bound port"));
    return tl::unexpected(report.error);
  }
  return CoreHandle(std::move(*report.store), temp_root, signal, token, std::move(thread), report.port,
                    report.previous_unclean);
}

}  // namespace core
