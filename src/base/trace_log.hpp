#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The trace file and the application-data folder that holds it. Every log
// event passes through a TraceLogWriter: the chunk observer sees it, the text is
// redacted, written to standard error and, when WENDRIX_LOG is present,
// appended to "wendrix.log" (rotated to "wendrix.log.1" at 4 MiB).
namespace trace_log {

inline constexpr std::uint64_t ROTATE_AT_BYTES = 4ull * 1024 * 1024;

// The application-data folder: $LOCALAPPDATA/Wendrix when that variable is
// set and not empty, else $XDG_STATE_HOME/Wendrix (default
// ~/.local/state/Wendrix); nothing when none of these is known.
std::optional<std::filesystem::path> app_data_dir();

// A file in the application-data folder. Creates nothing.
std::optional<std::filesystem::path> app_data_path(std::string_view file_name);

// Creates the application-data folder (owner-only) for a file in it.
void ensure_app_data_parent(const std::filesystem::path& file);

// True when WENDRIX_LOG was present (any value) at the first call.
bool file_trace_on();

// Collects the bytes of one formatted log event; the destructor flushes them.
class TraceLogWriter {
 public:
  TraceLogWriter() = default;
  TraceLogWriter(TraceLogWriter&& other) noexcept : buf_(std::move(other.buf_)) { other.buf_.clear(); }
  TraceLogWriter& operator=(TraceLogWriter&&) = delete;
  TraceLogWriter(const TraceLogWriter&) = delete;
  TraceLogWriter& operator=(const TraceLogWriter&) = delete;
  ~TraceLogWriter() { flush(); }

  void write(std::string_view bytes) { buf_.append(bytes); }
  void flush() noexcept;

 private:
  std::string buf_;
};

// Shown every log event's text before it is redacted (a higher layer picks
// out what it tracks; installed once at start). Empty: none.
void set_chunk_observer(std::function<void(std::string_view)> observer);

// A fresh, empty writer: the factory handed to the logging facility.
TraceLogWriter trace_writer();

// Appends one chunk (already redacted) to the trace file, rotating first
// when the file has reached 4 MiB. Every error is ignored.
void append_trace_file(std::string_view chunk);

}  // namespace trace_log
