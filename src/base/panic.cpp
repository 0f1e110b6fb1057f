#include "panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <sstream>
#include <typeinfo>

#include <backward.hpp>
#include <fmt/format.h>

#include "build_info.hpp"
#include "core/redact.hpp"
#include "process_clock.hpp"
#include "trace_log.hpp"

namespace panic {
namespace fs = std::filesystem;

namespace {

constexpr const char* GPU_LAYER_LABEL = "vitrel";
constexpr int PATCH_LEVEL = 1;

#if defined(__x86_64__)
constexpr const char* ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCH = "aarch64";
#else
constexpr const char* ARCH = "unknown";
#endif

thread_local char t_name[16] = {0};
thread_local bool t_named = false;

bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

struct HookState {
  std::mutex mu;
  Hook hook;
};
HookState& hook_state() {
  static HookState s;
  return s;
}

struct ReportHookState {
  std::mutex mu;
  ReportHooks hooks;
};
ReportHookState& report_hook_state() {
  static ReportHookState s;
  return s;
}
ReportHooks report_hooks() {
  auto& st = report_hook_state();
  std::lock_guard lock(st.mu);
  return st.hooks;
}

// What the process prints for a panic when nothing else is installed.
void default_hook(const PanicInfo& info) {
  std::string name = current_thread_name().value_or("<unnamed>");
  std::string line = core::redact::scrub(fmt::format("thread '{}' panicked: {}\n", name, info.description));
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string uptime_text(long long ns) {
  long long secs = ns > 0 ? ns / 1000000000LL : 0;
  return fmt::format("{}h{:02}m{:02}s", secs / 3600, (secs / 60) % 60, secs % 60);
}

std::string capture_backtrace() {
  try {
    backward::StackTrace st;
    st.load_here(64);
    st.skip_n_firsts(2);
    backward::Printer printer;
    printer.snippet = false;
    printer.color_mode = backward::ColorMode::never;
    printer.address = true;
    printer.object = false;
    std::ostringstream out;
    printer.print(st, out);
    return out.str();
  } catch (...) {
    return "<backtrace unavailable>\n";
  }
}

void report_to_file(const PanicInfo& info) {
  auto thread = current_thread_name();
  const auto hooks = report_hooks();
  if (hooks.note) hooks.note(info.file, thread);
  auto path = trace_log::app_data_path("panic.log");
  if (!path) return;
  std::time_t now = std::time(nullptr);
  long long epoch = now > 0 ? static_cast<long long>(now) : 0;
  std::string gpu;
  if (hooks.section) {
    if (auto s = hooks.section()) gpu = *s + "\n";
  }
  std::string report = fmt::format("==== panic at epoch {} (thread {}) ====\n{}\n{}\n{}backtrace:\n{}", epoch,
                                   thread.value_or("<unnamed>"), build_line(), info.description, gpu,
                                   capture_backtrace());
  append_panic_report(*path, report);
}

// ---- fatal signals (async-signal-safe only) ------------------------------

char g_panic_path[4096] = {0};
char g_panic_dir[4096] = {0};
char g_build_head[512] = {0};  // build line up to " | up "
char g_build_tail[256] = {0};  // build line after the uptime
std::atomic<bool> g_terminating{false};
std::atomic<bool> g_signal_reporting{false};

struct SigBuf {
  char data[2048];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void add_num(unsigned long long v, int min_digits = 1) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n < min_digits) tmp[n++] = '0';
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

void write_all_fd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  int saved_errno = errno;
  // A terminate that already wrote its report ends with abort(); and only
  // one thread writes a signal report.
  if (!g_terminating.load() && !g_signal_reporting.exchange(true)) {
    SigBuf b;
    b.add("==== panic at epoch ");
    std::time_t now = std::time(nullptr);
    b.add_num(now > 0 ? static_cast<unsigned long long>(now) : 0);
    b.add(" (thread ");
    if (t_named) {
      b.add(t_name);
    } else if (on_main_thread()) {
      b.add("main");
    } else {
      b.add("<unnamed>");
    }
    b.add(") ====\n");
    b.add(g_build_head);
    long long start = process_clock::PROCESS_START.load();
    unsigned long long secs = 0;
    if (start != 0) {
      struct timespec ts;
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      long long now_ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
      if (now_ns > start) secs = static_cast<unsigned long long>((now_ns - start) / 1000000000LL);
    }
    b.add_num(secs / 3600);
    b.add("h");
    b.add_num((secs / 60) % 60, 2);
    b.add("m");
    b.add_num(secs % 60, 2);
    b.add("s");
    b.add(g_build_tail);
    b.add("\nfatal signal ");
    b.add(signal_name(sig));
    b.add(" (");
    b.add_num(static_cast<unsigned long long>(sig));
    b.add(")\nbacktrace:\n");
    void* frames[64];
    int n = ::backtrace(frames, 64);
    if (g_panic_path[0]) {
      ::mkdir(g_panic_dir, 0700);
      int fd = ::open(g_panic_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        write_all_fd(fd, b.data, b.len);
        ::backtrace_symbols_fd(frames, n, fd);
        write_all_fd(fd, "\n", 1);
        ::close(fd);
      }
    }
    write_all_fd(STDERR_FILENO, b.data, b.len);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  }
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  ::raise(sig);
}

void copy_cstr(char* dst, std::size_t cap, const std::string& s) {
  std::size_t n = std::min(cap - 1, s.size());
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// A signal stack, so a stack overflow can still be reported. Installed only
// where the thread has none yet, and taken down before it is freed.
class AltStack {
 public:
  AltStack() {
    stack_t old;
    if (::sigaltstack(nullptr, &old) != 0 || !(old.ss_flags & SS_DISABLE)) return;
    memory_.reset(new char[SIZE]);
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = memory_.get();
    ss.ss_size = SIZE;
    if (::sigaltstack(&ss, nullptr) != 0) memory_.reset();
  }
  ~AltStack() {
    if (!memory_) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  static constexpr std::size_t SIZE = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

[[noreturn]] void on_terminate() {
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    PanicInfo info{describe_current_exception(), ""};
    run_hook(info);
  }
  g_terminating.store(true);
  std::abort();
}

}  // namespace

std::string describe_current_exception() {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "terminate called without an active exception";
  std::string type = "unknown";
  if (const std::type_info* ti = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* dem = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &status);
    type = (status == 0 && dem) ? dem : ti->name();
    std::free(dem);
  }
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return fmt::format("uncaught exception {}: {}", type, e.what());
  } catch (...) {
    return fmt::format("uncaught exception {}", type);
  }
}

std::string build_line() {
  auto up = process_clock::uptime();
  long long ns = up ? static_cast<long long>(up->count()) : 0;
  return fmt::format("Wendrix v{} ({}) build-epoch {} git {} | up {} | linux {} | {} patch L{}", build_info::VERSION,
                     build_info::PROFILE, build_info::BUILD_EPOCH, build_info::GIT_REV, uptime_text(ns), ARCH,
                     GPU_LAYER_LABEL, PATCH_LEVEL);
}

void append_panic_report(const fs::path& path, std::string_view text) {
  try {
    trace_log::ensure_app_data_parent(path);
    std::string redacted = core::redact::scrub(text);
    redacted.push_back('\n');
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    write_all_fd(fd, redacted.data(), redacted.size());
    ::close(fd);
  } catch (...) {
  }
}

Hook take_hook() {
  auto& s = hook_state();
  std::lock_guard g(s.mu);
  Hook h = std::move(s.hook);
  s.hook = nullptr;
  return h ? h : Hook(default_hook);
}

void set_report_hooks(ReportHooks hooks) {
  auto& st = report_hook_state();
  std::lock_guard lock(st.mu);
  st.hooks = std::move(hooks);
}

void set_hook(Hook hook) {
  auto& s = hook_state();
  std::lock_guard g(s.mu);
  s.hook = std::move(hook);
}

void run_hook(const PanicInfo& info) {
  Hook h;
  {
    auto& s = hook_state();
    std::lock_guard g(s.mu);
    h = s.hook;
  }
  try {
    if (h) {
      h(info);
    } else {
      default_hook(info);
    }
  } catch (...) {
  }
}

void install_panic_file_hook() {
  Hook prev = take_hook();
  set_hook([prev = std::move(prev)](const PanicInfo& info) {
    try {
      report_to_file(info);
    } catch (...) {
    }
    prev(info);
  });
  std::set_terminate(on_terminate);

  // Everything the signal handler needs is prepared here.
  if (auto path = trace_log::app_data_path("panic.log")) {
    copy_cstr(g_panic_path, sizeof g_panic_path, path->string());
    copy_cstr(g_panic_dir, sizeof g_panic_dir, path->parent_path().string());
  }
  std::string line = build_line();
  std::size_t up = line.find(" | up ");
  std::size_t tail = line.find(" | ", up + 6);
  copy_cstr(g_build_head, sizeof g_build_head, line.substr(0, up + 6));
  copy_cstr(g_build_tail, sizeof g_build_tail, line.substr(tail));
  void* warm[2];
  ::backtrace(warm, 2);  // loads the unwinder now, not inside a handler
  static AltStack main_stack;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

void set_current_thread_name(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = 0;
  t_named = true;
  // The main thread's system name is the process name; leave it alone.
  if (!on_main_thread()) ::pthread_setname_np(::pthread_self(), t_name);
}

std::optional<std::string> current_thread_name() {
  if (t_named) return std::string(t_name);
  if (on_main_thread()) return std::string("main");
  return std::nullopt;
}

std::thread guarded_thread(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)]() noexcept {
    set_current_thread_name(name);
    AltStack alt;
    try {
      fn();
    } catch (...) {
      run_hook(PanicInfo{describe_current_exception(), ""});
    }
  });
}

}  // namespace panic
