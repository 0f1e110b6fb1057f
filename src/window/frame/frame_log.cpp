#include "frame/frame_log.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace frame_log {

std::string describe(const Cause& cause) {
  if (cause.line == 0) return cause.what;
  std::string_view path = cause.what;
  if (auto at = path.rfind("/src/"); at != std::string_view::npos) path.remove_prefix(at + 5);
  return fmt::format("{}:{}", path, cause.line);
}

double cpu_seconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

std::optional<IdleRun> parse_idle_run(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  IdleRun run;
  run.seconds = std::strtod(text, &end);
  if (end == text || !(run.seconds > 0)) return std::nullopt;
  if (*end == ',') {
    const char* from = end + 1;
    run.settle = std::strtod(from, &end);
    if (end == from || !(run.settle >= 0)) return std::nullopt;
  }
  if (*end != '\0') return std::nullopt;
  return run;
}

std::unique_ptr<FrameLog> FrameLog::from_env() {
  const char* log = std::getenv("WENDRIX_FRAME_LOG");
  const bool log_frames = log && *log && std::string_view(log) != "0";
  auto idle = parse_idle_run(std::getenv("WENDRIX_IDLE_RUN"));
  if (!log_frames && !idle) return nullptr;
  return std::make_unique<FrameLog>(log_frames, idle, stderr);
}

FrameLog::FrameLog(bool log_frames, std::optional<IdleRun> idle, std::FILE* out)
    : log_frames_(log_frames), idle_(idle), out_(out) {}

void FrameLog::flush_second() {
  if (second_ < 0 || second_frames_ == 0) return;
  // The most frequent cause first.
  std::vector<std::pair<Cause, std::uint32_t>> ranked(second_causes_.begin(), second_causes_.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string causes;
  for (const auto& [cause, count] : ranked) {
    if (!causes.empty()) causes += ", ";
    causes += fmt::format("{} x{}", describe(cause), count);
  }
  std::fputs(fmt::format("frame-log second {}: {} frames, cpu {:.2f} s; asked by {}\n", second_, second_frames_,
                         cpu_seconds(), causes)
                 .c_str(),
             out_);
  std::fflush(out_);
  second_frames_ = 0;
  second_causes_.clear();
}

void FrameLog::frame(const std::vector<Cause>& causes, Clock::time_point now) {
  if (!first_) first_ = now;
  ++frames_;
  const double at = std::chrono::duration<double>(now - *first_).count();
  if (idle_) {
    (void)idle_done(now);
    if (idle_started_ && !idle_printed_) ++idle_frames_;
  }
  if (!log_frames_) return;
  const auto second = std::int64_t(at);
  if (second != second_) {
    flush_second();
    second_ = second;
  }
  ++second_frames_;
  std::string line = fmt::format("frame-log frame {} at {:.3f} s:", frames_, at);
  if (causes.empty()) line += " (nothing named)";
  for (const auto& c : causes) {
    line += ' ';
    line += describe(c);
    ++second_causes_[c];
  }
  line += '\n';
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

std::optional<Clock::time_point> FrameLog::wake_by() const {
  if (!idle_ || !first_ || idle_printed_) return std::nullopt;
  const auto start = *first_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idle_->settle));
  if (!idle_started_) return start;
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idle_->seconds));
}

bool FrameLog::idle_done(Clock::time_point now) {
  if (!idle_ || !first_) return false;
  if (idle_printed_) return true;
  auto by = wake_by();
  if (!idle_started_) {
    if (now < *by) return false;
    idle_started_ = true;
    idle_cpu_start_ = cpu_seconds();
    by = wake_by();
  }
  if (now < *by) return false;
  if (log_frames_) flush_second();
  std::fputs(fmt::format("frame-log idle: {} frames in {:.1f} s after {:.1f} s settling, cpu {:.3f} s ({:.2f}% of a "
                         "core)\n",
                         idle_frames_, idle_->seconds, idle_->settle, cpu_seconds() - idle_cpu_start_,
                         100.0 * (cpu_seconds() - idle_cpu_start_) / idle_->seconds)
                 .c_str(),
             out_);
  std::fflush(out_);
  idle_printed_ = true;
  return true;
}

}  // namespace frame_log
