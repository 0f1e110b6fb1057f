#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The window's frame counter, a debugging aid switched on by the
// environment: "WENDRIX_FRAME_LOG=1" writes one line per frame drawn, with
// what asked for it, and one line per second that had frames, with the
// process's CPU time so far. "WENDRIX_IDLE_RUN=S[,SETTLE]" counts the frames
// drawn in S seconds that start SETTLE seconds (default 3) after the first
// frame, prints them with the CPU time spent in those seconds, and closes
// the window.
namespace frame_log {

using Clock = std::chrono::steady_clock;

// What asked for a frame: a place in the code, or a named cause (line 0).
struct Cause {
  const char* what = "";
  std::uint32_t line = 0;
  static Cause at(const std::source_location& where) { return {where.file_name(), where.line()}; }
  static Cause named(const char* name) { return {name, 0}; }
  friend bool operator<(const Cause& a, const Cause& b) {
    const int c = std::string_view(a.what).compare(b.what);
    return c != 0 ? c < 0 : a.line < b.line;
  }
};

// "window/frame/app.cpp:12" for a place under src/; a named cause as is.
std::string describe(const Cause& cause);

// CPU seconds used by this process so far (all threads).
double cpu_seconds();

struct IdleRun {
  double seconds = 10;
  double settle = 3;
};
// "10" or "10,5"; nothing for an unset, empty or malformed value.
std::optional<IdleRun> parse_idle_run(const char* text);

class FrameLog {
 public:
  // Nothing unless one of the switches is set.
  static std::unique_ptr<FrameLog> from_env();
  FrameLog(bool log_frames, std::optional<IdleRun> idle, std::FILE* out);

  // A frame is about to be drawn for these causes.
  void frame(const std::vector<Cause>& causes, Clock::time_point now);
  // The time the loop must wake by to end the idle count, if one runs.
  std::optional<Clock::time_point> wake_by() const;
  // True once the idle count is over (and has been printed).
  bool idle_done(Clock::time_point now);

 private:
  void flush_second();
  bool log_frames_;
  std::optional<IdleRun> idle_;
  std::FILE* out_;
  std::optional<Clock::time_point> first_;
  std::uint64_t frames_ = 0;
  // The second being counted (since the first frame) and its frames.
  std::int64_t second_ = -1;
  std::uint64_t second_frames_ = 0;
  std::map<Cause, std::uint32_t> second_causes_;
  // The idle count.
  std::uint64_t idle_frames_ = 0;
  double idle_cpu_start_ = 0;
  bool idle_started_ = false;
  bool idle_printed_ = false;
};

}  // namespace frame_log
