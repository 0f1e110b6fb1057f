#include "audio_reactive.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "panic.hpp"

namespace audio_reactive {

namespace {

struct State {
  std::mutex mu;
  bool enabled = false;
  bool started = false;
  int starts = 0;
  std::string status = "Audio response is off";
  Levels levels;
  std::function<void()> body;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void set_enabled(bool on) {
  State& s = state();
  std::function<void()> body;
  {
    std::lock_guard lock(s.mu);
    if (!on) {
      s.enabled = false;
      s.status = "Audio response is off";
      s.levels = Levels{};
      return;
    }
    if (!s.enabled) s.status = "Connecting to the default playback device";
    s.enabled = true;
    if (s.started) return;
    s.started = true;
    body = s.body;
  }
  try {
    panic::guarded_thread("wx-audio-vis", [body = std::move(body)] {
      if (body) body();
    }).detach();
    std::lock_guard lock(s.mu);
    ++s.starts;
  } catch (const std::system_error& e) {
    std::lock_guard lock(s.mu);
    s.started = false;  // a later call tries again
    s.status = fmt::format("Could not start the audio analyzer ({})", e.what());
  }
}

bool enabled() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.enabled;
}

std::string status() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.status;
}

Levels levels() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.levels;
}

void publish_levels(const Levels& l) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.enabled) s.levels = l;
}

void set_analyser(std::function<void()> body) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.body = std::move(body);
}

int analyser_starts() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.starts;
}

}  // namespace audio_reactive
