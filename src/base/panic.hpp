#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// Panic reports. A panic is an exception that escapes a thread entry, a call
// of std::terminate, or a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT). Each is reported to "panic.log" in the application-data folder
// (redacted, with build line, thread name, backtrace and GPU reports) and on
// standard error.
namespace panic {

struct PanicInfo {
  std::string description;  // what happened (exception type and message)
  std::string file;         // source file of the panic location, if known
};

using Hook = std::function<void(const PanicInfo&)>;

// What a higher layer adds to every panic report, installed once at start:
// `note` is told the panic's source file and thread before the report is
// written, `section` gives text that follows the description.
struct ReportHooks {
  std::function<void(std::string_view file, const std::optional<std::string>& thread)> note;
  std::function<std::optional<std::string>()> section;
};
void set_report_hooks(ReportHooks hooks);

// Installs the report hook in front of the current one (which still runs
// afterwards), plus the terminate handler and the fatal-signal handlers.
void install_panic_file_hook();

// Runs the installed hook chain for a panic on the current thread.
void run_hook(const PanicInfo& info);

// Replaces the hook chain; returns the previous hook.
Hook take_hook();
void set_hook(Hook hook);

// Appends the redacted text and a line feed to a panic log; silent on error.
void append_panic_report(const std::filesystem::path& path, std::string_view text);

// "Wendrix v0.2.0 (profile) build-epoch N git REV | up 0h00m00s | linux
// x86_64 | vitrel patch L1".
std::string build_line();

// Names the current thread (at most 15 bytes reach the system).
void set_current_thread_name(std::string_view name);
// The name given to this thread; "main" on the main thread; else nothing.
std::optional<std::string> current_thread_name();

// Starts a named thread whose entry reports every escaping exception as a
// panic (the thread then ends; the process goes on).
std::thread guarded_thread(std::string name, std::function<void()> fn);

// Describes the exception currently being handled.
std::string describe_current_exception();

}  // namespace panic
