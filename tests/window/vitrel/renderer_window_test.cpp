// Draws real frames in a window under the test X server and reads them back
// through the capture path.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "util/png.hpp"
#include "vitrel/renderer.hpp"
#include "frame/window_frame.hpp"

namespace {

using vitrel::renderer::Callback;
using vitrel::renderer::CallbackPaintInfo;
using vitrel::renderer::CallbackResources;
using vitrel::renderer::PaintJob;
using vitrel::renderer::Rect;
using vitrel::renderer::Renderer;
using vitrel::renderer::ScreenMetrics;

struct StepLog {
  std::vector<std::string> steps;
};

// Fills its rectangle with a flat colour by clearing inside the scissor.
class FillCallback : public vitrel::renderer::CallbackTrait {
 public:
  FillCallback(std::string name, float r, float g, float b, StepLog* log) : name_(std::move(name)), r_(r), g_(g), b_(b), log_(log) {}
  void prepare(const ScreenMetrics&, CallbackResources& res) override {
    if (!res.get<StepLog>()) res.insert(std::make_shared<StepLog>());
    log_->steps.push_back("prepare " + name_);
  }
  void finish_prepare(CallbackResources&) override { log_->steps.push_back("finish " + name_); }
  void prepare_composite(const ScreenMetrics&, const Renderer&, std::span<const PaintJob> before) override {
    int callbacks = 0;
    for (const auto& j : before) callbacks += j.kind == PaintJob::Kind::Callback;
    log_->steps.push_back("composite " + name_ + " after " + std::to_string(callbacks));
  }
  void paint(const CallbackPaintInfo& info, const CallbackResources& res) override {
    EXPECT_NE(res.get<StepLog>(), nullptr);
    log_->steps.push_back("paint " + name_);
    // The job's clip stays in force; keep the fill inside our own rectangle.
    auto vp = info.viewport_px();
    glScissor(vp[0], GLint(info.screen_size_px[1]) - (vp[1] + vp[3]), vp[2], vp[3]);
    glClearColor(r_, g_, b_, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

 private:
  std::string name_;
  float r_, g_, b_;
  StepLog* log_;
};

void foreign_callback(const ImDrawList*, const ImDrawCmd*) {}

struct Result {
  std::shared_ptr<const vitrel::capture::ColorImage> image;
  std::vector<std::string> steps;
  std::uint64_t frames = 0;
};

class TestApp : public window_frame::App {
 public:
  explicit TestApp(Result* out) : out_(out) {}
  void update(window_frame::Frame& frame) override {
    frame.request_repaint();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 1, 1));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(10, 10), ImVec2(110, 60), IM_COL32(255, 0, 0, 255));
    // Half-transparent white over blue: straight alpha must blend to the middle.
    dl->AddRectFilled(ImVec2(10, 100), ImVec2(110, 150), IM_COL32(255, 255, 255, 128));
    dl->AddCallback(&foreign_callback, nullptr);  // not ours: skipped with a warning
    vitrel::renderer::add_paint_callback(
        dl, Callback::new_paint_callback(Rect{200, 200, 300, 300},
                                         std::make_unique<FillCallback>("a", 0, 1, 0, &log_)));
    dl->AddRectFilled(ImVec2(400, 10), ImVec2(450, 60), IM_COL32(255, 255, 0, 255));  // meshes after a callback
    vitrel::renderer::add_paint_callback(
        dl, Callback::new_paint_callback(Rect{320, 200, 380, 260},
                                         std::make_unique<FillCallback>("b", 1, 0, 1, &log_)));
    ImGui::End();
    ImGui::PopStyleColor();

    if (frame.frames_completed() == 3) {
      log_.steps.clear();
      frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
    }
    for (const auto& shot : frame.screenshots()) {
      out_->image = shot.image;
      out_->steps = log_.steps;
      out_->frames = frame.frames_completed();
      frame.send_viewport_cmd(window_frame::ViewportCommand::close());
    }
    if (frame.frames_completed() > 60) frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }

 private:
  Result* out_;
  StepLog log_;
};

std::array<int, 4> pixel(const vitrel::capture::ColorImage& img, int x, int y) {
  const auto* p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(std::array<int, 4> got, std::array<int, 4> want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 3) << what << " channel " << i;
}

}  // namespace

TEST(RendererWindow, DrawsMeshesAndCallbacksAndCapturesTheFrame) {
  Result result;
  window_frame::NativeOptions options;
  options.title = "renderer test";
  options.inner_size = {1000, 700};
  auto ran = window_frame::run_native("wendrix-test", options, [&](window_frame::CreationContext& cc) {
    EXPECT_TRUE(cc.render_state.has_value());
    return std::make_unique<TestApp>(&result);
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(result.image);
  const auto& img = *result.image;
  if (const char* dump = std::getenv("RT_DUMP")) (void)util::png::write_rgba(dump, img.width, img.height, img.rgba);
  EXPECT_EQ(img.width, 1000u);
  EXPECT_EQ(img.height, 700u);
  ASSERT_EQ(img.rgba.size(), std::size_t(1000) * 700 * 4);
  expect_near(pixel(img, 60, 30), {255, 0, 0, 255}, "red mesh");
  expect_near(pixel(img, 60, 125), {128, 128, 255, 255}, "translucent white on blue");
  expect_near(pixel(img, 250, 250), {0, 255, 0, 255}, "first callback");
  expect_near(pixel(img, 350, 230), {255, 0, 255, 255}, "second callback");
  expect_near(pixel(img, 425, 35), {255, 255, 0, 255}, "mesh after a callback");
  expect_near(pixel(img, 600, 600), {0, 0, 255, 255}, "window background");
  // Image rows run top to bottom: the red block is near the top.
  expect_near(pixel(img, 60, 700 - 30), {0, 0, 255, 255}, "bottom left");

  // The captured frame's steps: every prepare, then every finish, then the
  // composites in paint order (each sees the callbacks before it), then paint.
  const std::vector<std::string> want = {"prepare a",          "prepare b",           "finish a", "finish b",
                                         "composite a after 0", "composite b after 1", "paint a",  "paint b"};
  ASSERT_GE(result.steps.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(result.steps.begin(), result.steps.begin() + want.size()), want);
}
