#include "vitrel/windowing.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "logging.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vitrel::windowing {

namespace {

using Clock = std::chrono::steady_clock;

float seconds_since(Clock::time_point t) { return std::chrono::duration<float>(Clock::now() - t).count(); }

bool contains_ci(const std::string& hay, const char* needle) {
  std::string h = hay, n = needle;
  std::transform(h.begin(), h.end(), h.begin(), ::tolower);
  std::transform(n.begin(), n.end(), n.begin(), ::tolower);
  return h.find(n) != std::string::npos;
}

std::string gl_string(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

const char* vendor_name(std::uint32_t v) {
  switch (v) {
    case 0x1002: return "AMD";
    case 0x1010: return "Imagination Technologies";
    case 0x106B: return "Apple";
    case 0x10DE: return "NVIDIA";
    case 0x13B5: return "ARM";
    case 0x14E4: return "Broadcom";
    case 0x5143: return "Qualcomm";
    case 0x8086: return "Intel";
    case 0x10005: return "Mesa";
    default: return "Unknown";
  }
}

}  // namespace

const char* surface_error_name(SurfaceError e) {
  switch (e) {
    case SurfaceError::Occluded: return "Occluded";
    case SurfaceError::Outdated: return "Outdated";
    case SurfaceError::Lost: return "Lost";
    case SurfaceError::Timeout: return "Timeout";
    case SurfaceError::Validation: return "Validation";
    case SurfaceError::Other: return "Other";
  }
  return "Other";
}

SurfaceErrorAction default_surface_error_handler(SurfaceError e) {
  switch (e) {
    case SurfaceError::Occluded:
      logging::logger("vitrel")->trace("Skipping frame due to occlusion.");
      return SurfaceErrorAction::SkipFrame;
    case SurfaceError::Outdated:
      logging::logger("vitrel")->trace("Dropped frame with error: {}", surface_error_name(e));
      return SurfaceErrorAction::Reconfigure;
    case SurfaceError::Lost:
      logging::logger("vitrel")->debug("Dropped frame with error: {}", surface_error_name(e));
      return SurfaceErrorAction::Recreate;
    default:
      logging::logger("vitrel")->warn("Dropped frame with error: {}", surface_error_name(e));
      return SurfaceErrorAction::SkipFrame;
  }
}

const char* backend_name(Backend b) {
  switch (b) {
    case Backend::Empty: return "Empty";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Dx12: return "Dx12";
    case Backend::Gl: return "Gl";
    case Backend::BrowserWebGpu: return "BrowserWebGpu";
  }
  return "Empty";
}

const char* device_type_name(DeviceType t) {
  switch (t) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
  }
  return "Other";
}

AdapterInfo query_gl_adapter() {
  AdapterInfo info;
  info.backend = Backend::Gl;
  info.name = gl_string(GL_RENDERER);
  info.driver = gl_string(GL_VENDOR);
  info.driver_info = gl_string(GL_VERSION);
  const std::string both = info.driver + " " + info.name;
  if (contains_ci(info.name, "llvmpipe") || contains_ci(info.name, "softpipe") || contains_ci(info.name, "swrast") ||
      contains_ci(info.name, "software")) {
    info.device_type = DeviceType::Cpu;
  } else if (contains_ci(info.name, "virgl") || contains_ci(info.name, "svga")) {
    info.device_type = DeviceType::VirtualGpu;
  }
  if (contains_ci(both, "nvidia")) info.vendor = 0x10DE;
  else if (contains_ci(both, "amd") || contains_ci(both, "radeon")) info.vendor = 0x1002;
  else if (contains_ci(both, "intel")) info.vendor = 0x8086;
  else if (contains_ci(info.driver, "mesa")) info.vendor = 0x10005;
  return info;
}

std::string adapter_info_summary(const AdapterInfo& a) {
  std::string s = fmt::format("backend: {}, device_type: {}", backend_name(a.backend), device_type_name(a.device_type));
  if (!a.name.empty()) s += fmt::format(", name: \"{}\"", a.name);
  if (!a.driver.empty()) s += fmt::format(", driver: \"{}\"", a.driver);
  if (!a.driver_info.empty()) s += fmt::format(", driver_info: \"{}\"", a.driver_info);
  if (a.vendor != 0) s += fmt::format(", vendor: {} (0x{:X})", vendor_name(a.vendor), a.vendor);
  if (a.device != 0) s += fmt::format(", device: 0x{:X}", a.device);
  if (a.pci_bus_id) s += fmt::format(", pci_bus_id: \"{}\"", *a.pci_bus_id);
  if (a.subgroup_min != 0 || a.subgroup_max != 0) s += fmt::format(", subgroup_size: {}..={}", a.subgroup_min, a.subgroup_max);
  s += fmt::format(", transient_saves_memory: {}", a.transient_saves_memory ? "true" : "false");
  return s;
}

std::string describe_adapters(std::span<const AdapterInfo> adapters) {
  if (adapters.empty()) return "(none)";
  std::string s;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (i) s += ", ";
    s += adapter_info_summary(adapters[i]);
  }
  return s;
}

void log_adapter_info(const AdapterInfo& info) {
  if (info.device_type == DeviceType::Cpu) {
    logging::logger("vitrel")->warn("Software rasterizer detected - loss of performance expected. {}", adapter_info_summary(info));
  } else {
    logging::logger("vitrel")->debug("GPU adapter: {}", adapter_info_summary(info));
  }
}

tl::expected<renderer::TargetFormat, GpuSetupError> preferred_framebuffer_format(
    std::span<const renderer::TargetFormat> formats) {
  for (auto f : formats) {
    if (f == renderer::TargetFormat::Rgba8Unorm || f == renderer::TargetFormat::Bgra8Unorm) return f;
  }
  if (!formats.empty()) return formats.front();
  return tl::unexpected(GpuSetupError{GpuSetupError::Kind::NoSurfaceFormatsAvailable,
                                      "There was no valid format for the surface at all."});
}

Painter::Painter(GpuConfiguration config, std::uint32_t msaa_samples, bool depth_stencil, bool transparent,
                 bool dithering, bool predictable_filtering)
    : config_(std::move(config)),
      msaa_samples_(msaa_samples),
      depth_stencil_(depth_stencil),
      transparent_(transparent),
      dithering_(dithering),
      predictable_filtering_(predictable_filtering) {}

Painter::~Painter() {
  // GL objects go while the context is still current.
  capture_.reset();
  if (render_state_) {
    std::unique_lock lock(*render_state_->renderer_lock);
    render_state_->renderer.reset();
  }
}

tl::expected<void, GpuSetupError> Painter::set_window(ViewportId viewport, GLFWwindow* window) {
  if (!window) {
    logging::logger("vitrel")->warn("No window - clearing all surfaces");
    surfaces_.clear();
    return {};
  }
  glfwMakeContextCurrent(window);
  if (!render_state_) {
    if (epoxy_gl_version() < 33) {
      return tl::unexpected(GpuSetupError{GpuSetupError::Kind::RequestAdapterError,
                                          "the OpenGL context offers no version 3.3 core profile"});
    }
    AdapterInfo adapter = query_gl_adapter();
    // The window's default framebuffer is plain 8-bit RGBA.
    const renderer::TargetFormat offered[] = {renderer::TargetFormat::Rgba8Unorm};
    auto format = preferred_framebuffer_format(offered);
    if (!format) return tl::unexpected(format.error());
    RenderState rs;
    rs.adapter = adapter;
    rs.available_adapters = {adapter};
    rs.target_format = *format;
    rs.renderer_lock = std::make_shared<std::shared_mutex>();
    try {
      rs.renderer = std::make_shared<renderer::Renderer>(
          *format, renderer::RendererSettings{msaa_samples_, depth_stencil_, dithering_, predictable_filtering_});
    } catch (const renderer::Fatal& e) {
      return tl::unexpected(GpuSetupError{GpuSetupError::Kind::RequestDeviceError, e.what()});
    }
    rs.present = PresentSettings{config_.desired_maximum_frame_latency, config_.present_mode};
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    rs.max_texture_side = std::min<GLint>(max_side, 8192);
    render_state_ = std::move(rs);
  }
  log_adapter_info(render_state_->adapter);
  int w = 0, h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  install_surface(viewport, window, std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0)), false);
  return {};
}

void Painter::install_surface(ViewportId viewport, GLFWwindow* window, std::uint32_t width, std::uint32_t height,
                              bool resizing) {
  if (!render_state_) throw renderer::Fatal("install_surface called before render_state initialization");
  SurfaceState s;
  s.window = window;
  s.width = width;
  s.height = height;
  s.resizing = resizing;
  surfaces_[viewport] = s;
  if (width == 0) {
    logging::logger("vitrel")->debug("The window width was zero; skipping generate textures");
  } else if (height == 0) {
    logging::logger("vitrel")->debug("The window height was zero; skipping generate textures");
  } else {
    configure_surface(surfaces_[viewport]);
  }
}

void Painter::configure_surface(SurfaceState& surface) {
  const auto& present = render_state_->present;
  glfwSwapInterval(present.present_mode == PresentMode::AutoVsync ? 1 : 0);
  surface.needs_reconfigure = false;
}

void Painter::on_window_resized(ViewportId viewport, std::uint32_t width, std::uint32_t height) {
  auto it = surfaces_.find(viewport);
  if (it == surfaces_.end()) {
    logging::logger("vitrel")->warn("Ignoring window resize notification with no surface created via Painter::set_window()");
    return;
  }
  it->second.width = width;
  it->second.height = height;
  configure_surface(it->second);
}

std::optional<std::int32_t> Painter::max_texture_side() const {
  if (!render_state_) return std::nullopt;
  return render_state_->max_texture_side;
}

float Painter::paint_and_update_textures(ViewportId viewport, float pixels_per_point, const std::array<float, 4>& clear,
                                         std::span<const renderer::PaintJob> jobs,
                                         const renderer::TexturesDelta& textures,
                                         std::vector<CaptureRequest> capture_requests, GLFWwindow* window) {
  auto sit = surfaces_.find(viewport);
  if (sit != surfaces_.end() && sit->second.needs_recreate) {
    SurfaceState old = sit->second;
    surfaces_.erase(sit);
    if (!window) {
      logging::logger("vitrel")->error("Failed to recreate surface for {}: the window is gone", viewport);
      return 0.0f;
    }
    install_surface(viewport, window, old.width, old.height, old.resizing);
  }
  if (!render_state_) return 0.0f;
  check_device_lost();
  auto& rs = *render_state_;
  if (applied_present_ != rs.present) {
    applied_present_ = rs.present;
    for (auto& [id, s] : surfaces_) s.needs_reconfigure = true;
  }
  {
    std::unique_lock lock(*rs.renderer_lock);
    for (const auto& [id, delta] : textures.set) rs.renderer->update_texture(id, delta);
  }
  sit = surfaces_.find(viewport);
  if (sit == surfaces_.end()) {
    glFlush();
    return 0.0f;
  }
  SurfaceState& surface = sit->second;
  int fw = 0, fh = 0;
  if (window) glfwGetFramebufferSize(window, &fw, &fh);
  if (fw > 0 && fh > 0 && (std::uint32_t(fw) != surface.width || std::uint32_t(fh) != surface.height)) {
    surface.width = std::uint32_t(fw);
    surface.height = std::uint32_t(fh);
    surface.needs_reconfigure = true;
  }
  const renderer::ScreenMetrics screen{surface.width, surface.height, pixels_per_point};

  float waited = 0.0f;
  if (surface.width == 0 || surface.height == 0 || fw <= 0 || fh <= 0) {
    // No drawable area: the window is minimised or hidden.
    auto action = config_.on_surface_error(SurfaceError::Occluded);
    if (action == SurfaceErrorAction::Reconfigure) {
      configure_surface(surface);
      if (request_repaint_) request_repaint_();
    } else if (action == SurfaceErrorAction::Recreate) {
      surface.needs_recreate = true;
      if (request_repaint_) request_repaint_();
    }
    std::unique_lock lock(*rs.renderer_lock);
    for (const auto& id : textures.free) rs.renderer->free_texture(id);
    return waited;
  }

  {
    std::unique_lock lock(*rs.renderer_lock);
    rs.renderer->update_buffers(jobs, screen);
  }
  if (surface.needs_reconfigure) configure_surface(surface);

  std::vector<std::uint8_t> readback;
  {
    std::shared_lock lock(*rs.renderer_lock);
    GLuint target = 0;
    if (!capture_requests.empty()) {
      if (!capture_) capture_ = std::make_unique<capture::CaptureState>(surface.width, surface.height);
      capture_->update(surface.width, surface.height);
      target = capture_->framebuffer();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, GLsizei(surface.width), GLsizei(surface.height));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    rs.renderer->render_with_clip(jobs, screen, std::nullopt);
    if (!capture_requests.empty()) readback = capture_->copy_textures(0);
  }
  auto submit_start = Clock::now();
  glFlush();
  waited += seconds_since(submit_start);
  {
    std::unique_lock lock(*rs.renderer_lock);
    for (const auto& id : textures.free) rs.renderer->free_texture(id);
  }
  if (!capture_requests.empty()) {
    read_screen_rgba(readback, surface.width, surface.height, std::move(capture_requests), viewport);
  }
  auto present_start = Clock::now();
  if (window) glfwSwapBuffers(window);
  waited += seconds_since(present_start);
  return waited;
}

void Painter::check_device_lost() {
  if (device_lost_reported_ || !render_state_) return;
  static const bool supported = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_KHR_robustness") ||
                                epoxy_has_gl_extension("GL_ARB_robustness");
  if (!supported) return;
  GLenum status = glGetGraphicsResetStatus();
  if (status == GL_NO_ERROR) return;
  device_lost_reported_ = true;
  const char* message = status == GL_GUILTY_CONTEXT_RESET     ? "the GL context was reset by this program"
                        : status == GL_INNOCENT_CONTEXT_RESET ? "the GL context was reset by another program"
                                                              : "the GL context was reset";
  logging::logger("vitrel")->error("device lost: {}", message);
  if (auto h = render_state_->device_lost; h && *h) (*h)("Unknown", message);
}

void Painter::read_screen_rgba(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                               std::vector<CaptureRequest> requests, ViewportId viewport) {
  const auto format = render_state_->target_format;
  if (!capture::readable_format(format)) {
    logging::logger("vitrel")->error("Screen can't be captured unless the surface format is Rgba8Unorm or Bgra8Unorm. Current surface "
        "format is {}",
        renderer::format_name(format));
    return;
  }
  if (bytes.empty()) {
    logging::logger("vitrel::capture")->error("Failed to map buffer for reading: the read-back buffer could not be mapped");
    return;
  }
  auto image = std::make_shared<capture::ColorImage>(capture::image_from_readback(
      bytes, width, height, capture::padded_bytes_per_row(width), format, /*bottom_up=*/true));
  screenshots_.send(ScreenshotMessage{viewport, std::move(requests), std::move(image)});
  if (request_repaint_) request_repaint_();
}

void Painter::handle_screenshots(std::vector<ScreenshotEvent>& events) {
  while (auto msg = screenshots_.try_recv()) {
    for (auto& req : msg->requests) events.push_back(ScreenshotEvent{msg->viewport, req.user_data, msg->image});
  }
}

void Painter::gc_viewports(const std::vector<ViewportId>& live) {
  for (auto it = surfaces_.begin(); it != surfaces_.end();) {
    if (std::find(live.begin(), live.end(), it->first) == live.end()) it = surfaces_.erase(it);
    else ++it;
  }
}

}  // namespace vitrel::windowing
