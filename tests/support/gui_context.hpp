#pragma once

#include <imgui.h>

// A GUI toolkit context without a window, current while it lives; tests move
// its clock frame by frame.
namespace test_support {

struct GuiContext {
  GuiContext() : ctx(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.Fonts->Build();
  }
  ~GuiContext() { ImGui::DestroyContext(ctx); }
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

  // One frame that advances the clock by dt and runs f inside it.
  template <class F>
  auto frame(float dt, F&& f) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    auto v = f();
    ImGui::EndFrame();
    return v;
  }

  // Presses the primary button at a point in one frame and releases it in
  // the next, running f in both; returns the second frame's value.
  template <class F>
  auto click(ImVec2 at, F&& f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    frame(0.016f, f);
    io.MouseDown[0] = false;
    return frame(0.016f, f);
  }

  ImGuiContext* ctx;
};

}  // namespace test_support
