#include "code_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include "toolkit.hpp"

namespace code_view {

void consume_hotkeys(ImGuiContext* ctx, CodeView& view) {
  if (!ctx || !view.open || view.tab_count == 0 || !view.drawing_window) return;
  const ImGuiIO& io = ctx->IO;
  const bool cmd = io.KeyCtrl || io.KeySuper;
  auto take = [&](int key) { return toolkit::consume_key(ctx, key); };
  if (cmd && !io.KeyAlt) {
    if (!io.KeyShift && take(GLFW_KEY_F)) view.hotkeys.open_find = true;
    if (!io.KeyShift && take(GLFW_KEY_G)) view.hotkeys.open_goto = true;
    if (io.KeyShift && take(GLFW_KEY_W)) view.hotkeys.close_all_tabs = true;
    else if (!io.KeyShift && take(GLFW_KEY_W)) view.hotkeys.close_tab = true;
  }
  if ((view.find_open || view.goto_open) && take(GLFW_KEY_ESCAPE)) view.hotkeys.dismiss_bars = true;
}

}  // namespace code_view
