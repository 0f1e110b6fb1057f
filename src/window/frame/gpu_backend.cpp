#include "frame/gpu_backend.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "util/fs.hpp"
#include "util/utf8.hpp"
#include "vitrel/windowing.hpp"

namespace gpu_backend {

namespace {

struct Globals {
  std::mutex mu;
  std::optional<Resolved> resolved;
  std::optional<std::filesystem::path> marker;
  std::optional<std::string> active;
};
Globals& globals() {
  static Globals g;
  return g;
}
std::atomic<bool> g_first_frame_done{false};

constexpr GraphicsBackend kAll[] = {GraphicsBackend::Automatic, GraphicsBackend::Dx12, GraphicsBackend::Vulkan,
                                    GraphicsBackend::OpenGl};

std::optional<GraphicsBackend> from_name(const std::string& name) {
  for (auto b : kAll) {
    if (name == stored_name(b)) return b;
  }
  return std::nullopt;
}

}  // namespace

const char* stored_name(GraphicsBackend b) {
  switch (b) {
    case GraphicsBackend::Automatic: return "automatic";
    case GraphicsBackend::Dx12: return "dx12";
    case GraphicsBackend::Vulkan: return "vulkan";
    case GraphicsBackend::OpenGl: return "opengl";
  }
  return "automatic";
}

const char* display_name(GraphicsBackend b) {
  switch (b) {
    case GraphicsBackend::Automatic: return "Automatic";
    case GraphicsBackend::Dx12: return "Dx12";
    case GraphicsBackend::Vulkan: return "Vulkan";
    case GraphicsBackend::OpenGl: return "OpenGl";
  }
  return "Automatic";
}

std::optional<GraphicsBackend> from_json(const nlohmann::ordered_json& v) {
  if (v.is_string()) return from_name(v.get<std::string>());
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return from_name(v.begin().key());
  return std::nullopt;
}

bool in_this_build(GraphicsBackend b) { return b == GraphicsBackend::Automatic || b == GraphicsBackend::OpenGl; }

Resolved resolve(GraphicsBackend stored, std::optional<GraphicsBackend> attempt) {
  if (stored == GraphicsBackend::Automatic) return {Note::None, stored, GraphicsBackend::Automatic};
  if (!in_this_build(stored)) return {Note::NotInBuild, stored, GraphicsBackend::Automatic};
  if (attempt && *attempt == stored) return {Note::DidNotReachFrame, stored, GraphicsBackend::Automatic};
  return {Note::None, stored, stored};
}

std::optional<std::string> warning_for(const Resolved& r) {
  switch (r.note) {
    case Note::NotInBuild:
      return std::string("graphics backend ") + display_name(r.stored) + " is not in this build; using Automatic";
    case Note::DidNotReachFrame:
      return std::string("graphics backend ") + display_name(r.stored) +
             " did not reach a frame last launch; using Automatic";
    case Note::None: break;
  }
  return std::nullopt;
}

void mark_attempt(const std::filesystem::path& marker, GraphicsBackend b) {
  std::error_code ec;
  if (b == GraphicsBackend::Automatic) {
    std::filesystem::remove(marker, ec);
    return;
  }
  if (marker.has_parent_path()) std::filesystem::create_directories(marker.parent_path(), ec);
  (void)util::fs::write_atomic(marker, nlohmann::json(stored_name(b)).dump(), {.sync = false});
}

std::optional<GraphicsBackend> read_attempt(const std::filesystem::path& marker) {
  auto text = util::fs::read_file(marker);
  if (!text) return std::nullopt;
  auto v = nlohmann::ordered_json::parse(util::utf8::trim(*text), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return from_json(v);
}

Resolved resolve_at_startup(const std::optional<nlohmann::ordered_json>& preference,
                            const std::optional<std::filesystem::path>& marker) {
  GraphicsBackend stored = GraphicsBackend::Automatic;
  if (preference) stored = from_json(*preference).value_or(GraphicsBackend::Automatic);
  std::optional<GraphicsBackend> attempt;
  if (marker) attempt = read_attempt(*marker);
  Resolved r = resolve(stored, attempt);
  if (auto w = warning_for(r)) spdlog::warn("{}", *w);
  if (marker) mark_attempt(*marker, r.in_use);
  auto& g = globals();
  std::lock_guard lock(g.mu);
  if (!g.resolved) {
    g.resolved = r;
    g.marker = marker;
  }
  return *g.resolved;
}

std::optional<Resolved> resolved() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.resolved;
}

void note_first_frame() {
  if (g_first_frame_done.exchange(true)) return;
  std::optional<std::filesystem::path> marker;
  {
    auto& g = globals();
    std::lock_guard lock(g.mu);
    marker = g.marker;
  }
  if (marker) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
}

std::string adapter_text(const vitrel::windowing::AdapterInfo& info) {
  using vitrel::windowing::Backend;
  const char* backend = "none";
  switch (info.backend) {
    case Backend::Empty: backend = "none"; break;
    case Backend::Vulkan: backend = "Vulkan"; break;
    case Backend::Metal: backend = "Metal"; break;
    case Backend::Dx12: backend = "DirectX 12"; break;
    case Backend::Gl: backend = "OpenGL"; break;
    case Backend::BrowserWebGpu: backend = "WebGPU"; break;
  }
  std::string name(util::utf8::trim(info.name));
  if (name.empty()) return backend;
  return std::string(backend) + " \u00b7 " + name;
}

void note_active_adapter(const vitrel::windowing::AdapterInfo& info) {
  auto text = adapter_text(info);
  auto& g = globals();
  std::lock_guard lock(g.mu);
  if (!g.active) g.active = std::move(text);
}

std::optional<std::string> active() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.active;
}

}  // namespace gpu_backend
