// Frame time of each effect scene, with the effect and without it, in a real
// window (run under the X server of your choice, e.g. Xvfb).
//
//   fx-bench [--scene NAME]... [--list] [--window WxH] [--panes N]
//            [--pane WxH] [--frames K] [--smoke]
#include <epoxy/gl.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/fx_fixtures.hpp"
#include "logging.hpp"
#include "theme/active.hpp"
#include "theme/apply.hpp"
#include "frame/window_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 5;

struct Options {
  std::vector<std::string> scenes;
  float window_w = 1600, window_h = 1000;
  int panes = 12;
  float pane_w = 320, pane_h = 200;
  int frames = 120;
};

bool parse_size(const char* text, float& w, float& h) {
  char* end = nullptr;
  const float a = std::strtof(text, &end);
  if (!end || (*end != 'x' && *end != 'X')) return false;
  const float b = std::strtof(end + 1, &end);
  if (!end || *end != '\0' || !(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b)) return false;
  w = a;
  h = b;
  return true;
}

bool parse_count(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 1 || v > 100000) return false;
  out = int(v);
  return true;
}

std::string known_names() {
  std::string s;
  for (const auto& sc : fx_fixtures::bench_scenes()) s += (s.empty() ? "" : ", ") + std::string(sc.name);
  return s;
}

const fx_fixtures::BenchScene* find_scene(const std::string& name) {
  for (const auto& sc : fx_fixtures::bench_scenes()) {
    if (sc.name == name) return &sc;
  }
  return nullptr;
}

// Runs every scene twice (with, then without the effect), timing each frame
// from its start until the GPU has finished it.
class BenchApp : public window_frame::App {
 public:
  BenchApp(ImGuiContext* ctx, Options o) : ctx_(ctx), o_(std::move(o)) { theme::apply(ctx); }

  void update(window_frame::Frame& frame) override {
    frame.request_repaint();
    if (scene_ >= o_.scenes.size()) {
      frame.send_viewport_cmd(window_frame::ViewportCommand::close());
      return;
    }
    const auto* scene = find_scene(o_.scenes[scene_]);
    started_ = Clock::now();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    fx_fixtures::DrawArgs args;
    args.ctx = ctx_;
    args.layer = ImGui::GetBackgroundDrawList();
    args.time = theme::animation_time(ctx_);
    args.window = {vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    fx_fixtures::draw_scene("", args);  // the backdrop
    if (scene->draw_background) scene->draw_background(args);
    const int cols = std::max(1, int((args.window.width() - 24) / (o_.pane_w + 24)));
    for (int i = 0; i < o_.panes; ++i) {
      const float x = args.window.min_x + 24 + float(i % cols) * (o_.pane_w + 24);
      const float y = args.window.min_y + 24 + float(i / cols) * (o_.pane_h + 24);
      scene->draw_pane(args, {x, y, x + o_.pane_w, y + o_.pane_h}, with_);
    }
  }

  void after_paint(window_frame::Frame&) override {
    if (scene_ >= o_.scenes.size()) return;
    glFinish();
    ++frame_;
    if (frame_ > kWarmUp) total_ms_ += std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    if (frame_ < kWarmUp + o_.frames) return;
    (with_ ? with_ms_ : without_ms_) = total_ms_ / o_.frames;
    frame_ = 0;
    total_ms_ = 0;
    if (with_) {
      with_ = false;
      return;
    }
    std::printf("%s: with %.3f ms/frame, without %.3f ms/frame (%d panes of %gx%g pt, window %gx%g, %d frames)\n",
                o_.scenes[scene_].c_str(), with_ms_, without_ms_, o_.panes, o_.pane_w, o_.pane_h, o_.window_w,
                o_.window_h, o_.frames);
    std::fflush(stdout);
    with_ = true;
    ++scene_;
  }

 private:
  ImGuiContext* ctx_;
  Options o_;
  std::size_t scene_ = 0;
  bool with_ = true;
  int frame_ = 0;
  double total_ms_ = 0, with_ms_ = 0, without_ms_ = 0;
  Clock::time_point started_;
};

int usage(const char* why) {
  std::fprintf(stderr, "fx-bench: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  logging::init();  // logs to standard error; standard output carries the figures
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--list") {
      for (const auto& sc : fx_fixtures::bench_scenes()) std::printf("%s\n", std::string(sc.name).c_str());
      return 0;
    } else if (a == "--smoke") {
      o.frames = 3;
      o.panes = 2;
    } else if (a == "--scene" && value) {
      if (!find_scene(value)) {
        std::fprintf(stderr, "fx-bench: unknown scene \"%s\"; known scenes: %s\n", value, known_names().c_str());
        return 2;
      }
      o.scenes.push_back(value);
      ++i;
    } else if (a == "--window" && value) {
      if (!parse_size(value, o.window_w, o.window_h)) return usage("--window takes WxH");
      ++i;
    } else if (a == "--pane" && value) {
      if (!parse_size(value, o.pane_w, o.pane_h)) return usage("--pane takes WxH");
      ++i;
    } else if (a == "--panes" && value) {
      if (!parse_count(value, o.panes)) return usage("--panes takes a positive count");
      ++i;
    } else if (a == "--frames" && value) {
      if (!parse_count(value, o.frames)) return usage("--frames takes a positive count");
      ++i;
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  if (o.scenes.empty()) {
    for (const auto& sc : fx_fixtures::bench_scenes()) o.scenes.emplace_back(sc.name);
  }

  window_frame::NativeOptions options;
  options.title = "fx-bench";
  options.inner_size = {o.window_w, o.window_h};
  options.min_inner_size = {100, 100};
  options.gpu.present_mode = vitrel::windowing::PresentMode::AutoNoVsync;
  auto result = window_frame::run_native("fx-bench", options, [&](window_frame::CreationContext& cc) {
    return std::make_unique<BenchApp>(cc.imgui, o);
  });
  if (!result) {
    std::fprintf(stderr, "fx-bench: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
