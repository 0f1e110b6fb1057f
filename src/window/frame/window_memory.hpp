#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "frame/window_frame.hpp"

// The window's memory of its position and size ("window.ron" in the data
// root) and the first-launch fit that sizes and centres a window that has no
// memory yet.
namespace window_memory {

// Raised by start-up for an ordinary window without a memory file; lowered
// by the fit once it has run.
extern std::atomic<bool> FIRST_LAUNCH_FIT;

struct WindowMemory {
  std::optional<window_frame::Vec2> inner_position;
  std::optional<window_frame::Vec2> inner_size;
  bool operator==(const WindowMemory&) const = default;
};

std::string to_ron(const WindowMemory& m);
// Lenient: a field that is missing or malformed is left out; sizes are
// clamped to the window's limits; non-finite numbers are dropped.
WindowMemory parse_ron(std::string_view text);
std::optional<WindowMemory> read(const std::filesystem::path& path);
tl::expected<void, std::string> write(const std::filesystem::path& path, const WindowMemory& m);

// Target inner size of the fit for a monitor size (points).
window_frame::Vec2 first_launch_target(window_frame::Vec2 monitor);

struct FitCommands {
  std::optional<window_frame::Vec2> inner_size;
  std::optional<window_frame::Vec2> outer_position;
};
// One step of the fit for this frame's viewport information; lowers the flag
// once the monitor size is known.
FitCommands first_launch_fit_step(const window_frame::ViewportInfo& info);

// Runs the fit step and sends its window commands; the main window calls it
// at the start of every frame.
void apply_first_launch_fit(window_frame::Frame& frame);

}  // namespace window_memory
