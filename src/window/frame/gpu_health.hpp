#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// A short process-wide list of recent GPU trouble (GPU warnings and errors
// from the log, device-lost notices) for panic reports, and the flag that
// says a panic came from the GPU renderer on the main thread.
namespace vitrel::windowing {
struct RenderState;
}

namespace gpu_health {

// Set once a renderer panic on the main thread is seen; never cleared.
extern std::atomic<bool> RENDERER_PANIC;

// Keeps the trimmed text (at most 300 characters, then "…"); at most 24
// reports are held, oldest dropped first.
void push(std::string_view text);

// Pushes every line of a formatted log chunk that is a warning or an error
// from the GPU layer's log targets.
void note_trace_chunk(std::string_view chunk);

// Classifies a panic: sets RENDERER_PANIC when the thread is "main" and the
// location lies in the renderer's own sources.
void note_panic(std::string_view file, const std::optional<std::string>& thread);

// "gpu reports (newest last):\n" and the reports, or nothing when empty.
std::optional<std::string> summary();

// Hands the panic reports and the log to this list (note_panic and summary
// in every panic report, note_trace_chunk on every log event). Called once
// at start.
void install_report_hooks();

// Installs the device-lost handler: a GL context reset becomes the report
// "DEVICE LOST {reason}: {message}".
void install(vitrel::windowing::RenderState& render_state);

// Log targets of the GPU layer (the renderer and its shader compiler).
inline constexpr std::string_view GPU_LOG_TARGETS[] = {"vitrel", "glsl"};

}  // namespace gpu_health
