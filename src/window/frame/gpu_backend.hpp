#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vitrel::windowing {
struct AdapterInfo;
}

// The user's graphics backend preference, resolved once at start-up into what
// this run uses, with an attempt marker that names a backend whose start is
// under way until the first frame has been drawn.
namespace gpu_backend {

enum class GraphicsBackend : std::uint8_t { Automatic = 0, Dx12 = 1, Vulkan = 2, OpenGl = 3 };

const char* stored_name(GraphicsBackend b);   // "automatic", "dx12", "vulkan", "opengl"
const char* display_name(GraphicsBackend b);  // "Automatic", "Dx12", "Vulkan", "OpenGl"

// Read form: the stored name as a JSON string, or an object with exactly one
// member named by a stored name whose value is null.
std::optional<GraphicsBackend> from_json(const nlohmann::ordered_json& value);
// This build draws through OpenGL, which Automatic also selects.
bool in_this_build(GraphicsBackend b);

enum class Note : std::uint8_t { DidNotReachFrame = 0, NotInBuild = 1, None = 2 };

struct Resolved {
  Note note = Note::None;
  GraphicsBackend stored = GraphicsBackend::Automatic;
  GraphicsBackend in_use = GraphicsBackend::Automatic;
  bool operator==(const Resolved&) const = default;
};

// The verdict for a stored preference and the backend the marker names.
Resolved resolve(GraphicsBackend stored, std::optional<GraphicsBackend> attempt);
// The warning a verdict is logged with, if any.
std::optional<std::string> warning_for(const Resolved& r);

// The marker file: the stored form as compact JSON, no line break.
void mark_attempt(const std::filesystem::path& marker, GraphicsBackend b);
std::optional<GraphicsBackend> read_attempt(const std::filesystem::path& marker);

// Start-up resolution: the preference value as loaded (none when missing),
// and the marker path where the application-data folder is known. Logs the
// verdict's warning, records the backend in use in the marker and stores the
// verdict in RESOLVED (first call wins).
Resolved resolve_at_startup(const std::optional<nlohmann::ordered_json>& preference,
                            const std::optional<std::filesystem::path>& marker);

// The verdict of this run, once start-up has resolved it.
std::optional<Resolved> resolved();

// The first call deletes the marker; later calls do nothing.
void note_first_frame();

// Stores the adapter text ("OpenGL · llvmpipe ...") unless one is stored.
void note_active_adapter(const vitrel::windowing::AdapterInfo& info);
std::string adapter_text(const vitrel::windowing::AdapterInfo& info);
std::optional<std::string> active();

}  // namespace gpu_backend
