#pragma once

#include <functional>
#include <string>

// The process-wide reaction of the background visualizer to system audio:
// on/off, a status line for the theme studio and the levels the analyser
// publishes for the renderers.
namespace audio_reactive {

// What the visualizer reads each frame; all zero is silence.
struct Levels {
  float level = 0.0f;
  float bass = 0.0f;
  float mid = 0.0f;
  float treble = 0.0f;
  friend bool operator==(const Levels&, const Levels&) = default;
};

// On: marks the reaction enabled and starts the analyser thread the first
// time. Off: marks it disabled and clears the levels. Never fails; problems
// show in status().
void set_enabled(bool on);

bool enabled();
std::string status();
Levels levels();

// Called by the analyser with fresh levels; ignored while disabled.
void publish_levels(const Levels& l);

// The body the analyser thread runs (it should return once enabled() has
// stayed false for a while, or never). Replaces the body for threads
// started later; tests install their own.
void set_analyser(std::function<void()> body);

// Test hook: how many analyser threads were started in this process.
int analyser_starts();

}  // namespace audio_reactive
