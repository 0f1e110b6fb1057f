#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "util/channel.hpp"
#include "vitrel/capture.hpp"
#include "vitrel/renderer.hpp"

struct GLFWwindow;

// The window surface painter: owns the render state (adapter description,
// target format and the shared renderer) and one drawing surface per window,
// and turns each toolkit frame into pixels on it, with screenshots on request.
namespace vitrel::windowing {

using ViewportId = std::uint64_t;
constexpr ViewportId ROOT_VIEWPORT = 0;

// Why a frame's surface could not be drawn. On GL only an occluded
// (minimised, zero-sized) window is observed.
enum class SurfaceError { Occluded, Outdated, Lost, Timeout, Validation, Other };
enum class SurfaceErrorAction { SkipFrame = 0, Reconfigure = 1, Recreate = 2 };
const char* surface_error_name(SurfaceError e);
// Logs the failed state and says what to do with the frame.
SurfaceErrorAction default_surface_error_handler(SurfaceError e);

enum class PresentMode { AutoVsync, AutoNoVsync };

struct PresentSettings {
  std::optional<std::uint32_t> frame_latency;
  PresentMode present_mode = PresentMode::AutoVsync;
  bool operator==(const PresentSettings&) const = default;
};

struct GpuConfiguration {
  std::function<SurfaceErrorAction(SurfaceError)> on_surface_error = default_surface_error_handler;
  PresentMode present_mode = PresentMode::AutoVsync;
  std::optional<std::uint32_t> desired_maximum_frame_latency = 2;
};

enum class Backend { Empty, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
const char* backend_name(Backend b);  // "Vulkan", "Metal", "Dx12", "Gl", ...
const char* device_type_name(DeviceType t);

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
  Backend backend = Backend::Gl;
  std::optional<std::string> pci_bus_id;
  std::uint32_t subgroup_min = 0;
  std::uint32_t subgroup_max = 0;
  bool transient_saves_memory = false;
};

// Describes the adapter of the current GL context.
AdapterInfo query_gl_adapter();
std::string adapter_info_summary(const AdapterInfo& info);
std::string describe_adapters(std::span<const AdapterInfo> adapters);
void log_adapter_info(const AdapterInfo& info);

struct GpuSetupError {
  enum class Kind {
    RequestAdapterError,
    CustomNativeAdapterSelectionError,
    NoSurfaceFormatsAvailable,
    RequestDeviceError,
    CreateSurfaceError,
    HandleError
  } kind = Kind::RequestAdapterError;
  std::string text;
};

tl::expected<renderer::TargetFormat, GpuSetupError> preferred_framebuffer_format(
    std::span<const renderer::TargetFormat> formats);

// Called when the GL context reports a reset: the reason ("Unknown" or
// "Destroyed") and a message.
using DeviceLostHandler = std::function<void(const std::string& reason, const std::string& message)>;

struct RenderState {
  AdapterInfo adapter;
  std::vector<AdapterInfo> available_adapters;
  renderer::TargetFormat target_format = renderer::TargetFormat::Rgba8Unorm;
  std::shared_ptr<std::shared_mutex> renderer_lock;
  std::shared_ptr<renderer::Renderer> renderer;
  PresentSettings present;
  std::int32_t max_texture_side = 0;
  // Shared slot for the device-lost handler (installed by the creator).
  std::shared_ptr<DeviceLostHandler> device_lost = std::make_shared<DeviceLostHandler>();
};

struct CaptureRequest {
  std::any user_data;
};

struct ScreenshotEvent {
  ViewportId viewport = ROOT_VIEWPORT;
  std::any user_data;
  std::shared_ptr<const capture::ColorImage> image;
};

class Painter {
 public:
  Painter(GpuConfiguration config, std::uint32_t msaa_samples, bool depth_stencil, bool transparent,
          bool dithering, bool predictable_filtering);
  ~Painter();

  // Asks the toolkit for another frame (set by the application frame).
  void set_repaint_request(std::function<void()> f) { request_repaint_ = std::move(f); }

  // Makes the window's context current and installs its surface; the first
  // call also makes the render state.
  tl::expected<void, GpuSetupError> set_window(ViewportId viewport, GLFWwindow* window);
  void on_window_resized(ViewportId viewport, std::uint32_t width, std::uint32_t height);

  // Paints one frame; returns the seconds spent waiting on the GPU.
  float paint_and_update_textures(ViewportId viewport, float pixels_per_point, const std::array<float, 4>& clear,
                                  std::span<const renderer::PaintJob> jobs,
                                  const renderer::TexturesDelta& textures,
                                  std::vector<CaptureRequest> capture_requests, GLFWwindow* window);

  // Moves finished screenshots into the frame's events.
  void handle_screenshots(std::vector<ScreenshotEvent>& events);
  void gc_viewports(const std::vector<ViewportId>& live);

  std::optional<RenderState> render_state() const { return render_state_; }
  std::optional<std::int32_t> max_texture_side() const;

 private:
  struct SurfaceState {
    GLFWwindow* window = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool resizing = false;
    bool needs_reconfigure = false;
    bool needs_recreate = false;
  };
  void install_surface(ViewportId viewport, GLFWwindow* window, std::uint32_t width, std::uint32_t height,
                       bool resizing);
  void configure_surface(SurfaceState& surface);
  void check_device_lost();
  void read_screen_rgba(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                        std::vector<CaptureRequest> requests, ViewportId viewport);

  GpuConfiguration config_;
  std::uint32_t msaa_samples_;
  bool depth_stencil_;
  bool transparent_;
  bool dithering_;
  bool predictable_filtering_;
  std::optional<RenderState> render_state_;
  std::map<ViewportId, SurfaceState> surfaces_;
  std::optional<PresentSettings> applied_present_;
  std::unique_ptr<capture::CaptureState> capture_;
  struct ScreenshotMessage {
    ViewportId viewport;
    std::vector<CaptureRequest> requests;
    std::shared_ptr<const capture::ColorImage> image;
  };
  util::channel::Channel<ScreenshotMessage> screenshots_;
  std::function<void()> request_repaint_;
  bool device_lost_reported_ = false;
};

}  // namespace vitrel::windowing
