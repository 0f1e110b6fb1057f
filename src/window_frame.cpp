#include "window_frame.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "branding.hpp"
#include "window_memory.hpp"

namespace window_frame {

namespace {

using Clock = std::chrono::steady_clock;

void on_glfw_error(int code, const char* text) { spdlog::warn("glfw: error {}: {}", code, text ? text : ""); }

// The monitor that holds the window's centre, else the primary one.
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  const int cx = wx + ww / 2, cy = wy + wh / 2;
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode && cx >= mx && cy >= my && cx < mx + mode->width && cy < my + mode->height) return monitors[i];
  }
  return glfwGetPrimaryMonitor();
}

ViewportInfo read_viewport_info(GLFWwindow* window) {
  ViewportInfo info;
  int x = 0, y = 0, w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &w, &h);
  glfwGetFramebufferSize(window, &fw, &fh);
  info.pixels_per_point = (w > 0 && fw > 0) ? float(fw) / float(w) : 1.0f;
  if (w > 0 && h > 0) {
    info.inner_rect = RectF{{float(x), float(y)}, {float(x + w), float(y + h)}};
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    info.outer_rect =
        RectF{{float(x - left), float(y - top)}, {float(x + w + right), float(y + h + bottom)}};
  }
  if (GLFWmonitor* m = monitor_of(window)) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(m)) info.monitor_size = Vec2{float(mode->width), float(mode->height)};
  }
  return info;
}

void set_icon(GLFWwindow* window, const branding::IconData& icon) {
  GLFWimage img;
  img.width = int(icon.width);
  img.height = int(icon.height);
  img.pixels = const_cast<unsigned char*>(icon.rgba.data());
  glfwSetWindowIcon(window, 1, &img);
}

void upload_font_atlas(vitrel::textures::TextureManager& textures) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  vitrel::renderer::ImageDelta delta;
  delta.width = std::uint32_t(w);
  delta.height = std::uint32_t(h);
  delta.rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
  const vitrel::renderer::TextureId font{vitrel::renderer::TextureId::Kind::Managed, 0};
  textures.set_managed(font, std::move(delta));
  io.Fonts->SetTexID(vitrel::renderer::to_im_texture(font));
}

}  // namespace

void Frame::request_repaint_after(std::chrono::milliseconds after) {
  auto at = Clock::now() + after;
  if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

double Frame::time() const { return std::chrono::duration<double>(Clock::now() - opened_).count(); }

tl::expected<void, std::string> run_native(const std::string& app_name, NativeOptions options, Creator creator) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return tl::unexpected(std::string("open window: the windowing system is not available"));

  std::optional<window_memory::WindowMemory> memory;
  if (options.persist_window && options.persistence_path) memory = window_memory::read(*options.persistence_path);
  Vec2 size = options.inner_size;
  if (memory && memory->inner_size) size = *memory->inner_size;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SAMPLES, options.multisampling > 1 ? int(options.multisampling) : 0);
  glfwWindowHint(GLFW_DEPTH_BITS, options.depth_buffer ? 24 : 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  GLFWwindow* window =
      glfwCreateWindow(int(std::lround(size.x)), int(std::lround(size.y)), options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return tl::unexpected(std::string("open window: no OpenGL 3.3 core context could be created"));
  }
  glfwSetWindowSizeLimits(window, int(options.min_inner_size.x), int(options.min_inner_size.y), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  if (memory && memory->inner_position) {
    glfwSetWindowPos(window, int(std::lround(memory->inner_position->x)), int(std::lround(memory->inner_position->y)));
  }
  if (options.icon) set_icon(window, *options.icon);

  Frame frame;
  auto painter_box = std::make_unique<vitrel::windowing::Painter>(
      options.gpu, std::max<std::uint32_t>(options.multisampling, 1), options.depth_buffer, false, options.dithering,
      false);
  auto& painter = *painter_box;
  painter.set_repaint_request([&frame] { frame.request_repaint(); });
  if (auto ok = painter.set_window(vitrel::windowing::ROOT_VIEWPORT, window); !ok) {
    glfwDestroyWindow(window);
    glfwTerminate();
    return tl::unexpected("open window: " + ok.error().text);
  }

  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // the window keeps no toolkit layout file
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  upload_font_atlas(frame.textures_);

  std::exception_ptr failure;
  std::unique_ptr<App> app;
  try {
    CreationContext cc{imgui, &frame, painter.render_state()};
    app = creator(cc);

    bool close = false;
    bool event_frame = true;  // one extra frame after input lets the toolkit settle
    while (!close) {
      if (frame.repaint_now_ || event_frame) {
        glfwPollEvents();
      } else if (frame.repaint_at_) {
        double wait = std::chrono::duration<double>(*frame.repaint_at_ - Clock::now()).count();
        if (wait > 0) glfwWaitEventsTimeout(wait);
        else glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
      event_frame = !event_frame;
      frame.repaint_now_ = false;
      frame.repaint_at_.reset();
      if (glfwWindowShouldClose(window)) break;

      frame.info_ = read_viewport_info(window);
      frame.screenshots_.clear();
      painter.handle_screenshots(frame.screenshots_);

      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      app->update(frame);
      ImGui::Render();

      std::vector<vitrel::windowing::CaptureRequest> captures;
      for (auto& cmd : frame.commands_) {
        switch (cmd.kind) {
          case ViewportCommand::Kind::InnerSize: {
            int w = 0, h = 0;
            glfwGetWindowSize(window, &w, &h);
            int nw = int(std::lround(cmd.value.x)), nh = int(std::lround(cmd.value.y));
            if (nw != w || nh != h) glfwSetWindowSize(window, nw, nh);
            break;
          }
          case ViewportCommand::Kind::OuterPosition: {
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
            glfwSetWindowPos(window, int(std::lround(cmd.value.x)) + left, int(std::lround(cmd.value.y)) + top);
            break;
          }
          case ViewportCommand::Kind::Close: close = true; break;
          case ViewportCommand::Kind::Screenshot:
            captures.push_back(vitrel::windowing::CaptureRequest{std::move(cmd.user_data)});
            break;
        }
      }
      frame.commands_.clear();

      const auto delta = frame.textures_.take_delta();
      const auto jobs = vitrel::renderer::paint_jobs_from(ImGui::GetDrawData());
      const bool capturing = !captures.empty();
      painter.paint_and_update_textures(vitrel::windowing::ROOT_VIEWPORT, frame.info_.pixels_per_point,
                                        app->clear_color(), jobs, delta, std::move(captures), window);
      ++frame.frames_completed_;
      // A pending screenshot arrives with the next frame.
      if (capturing) frame.request_repaint();
    }
    app->on_exit();
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure && options.persist_window && options.persistence_path) {
    window_memory::WindowMemory m;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    m.inner_position = Vec2{float(x), float(y)};
    if (w > 0 && h > 0) m.inner_size = Vec2{float(w), float(h)};
    if (auto ok = window_memory::write(*options.persistence_path, m); !ok) {
      spdlog::warn("window memory: {}", ok.error());
    }
  }

  app.reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(imgui);
  painter_box.reset();  // its GL objects go while the context is current
  glfwDestroyWindow(window);
  glfwTerminate();
  if (failure) std::rethrow_exception(failure);
  return {};
}

}  // namespace window_frame
