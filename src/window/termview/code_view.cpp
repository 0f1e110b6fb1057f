#include "termview/code_view.hpp"

#include <algorithm>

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

std::string quote_terminal(std::string_view folder, std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out = "In: ";
  out += folder;
  out += "\nTerminal output\n\n";
  out += fence;
  out += '\n';
  out += text;
  if (text.empty() || text.back() != '\n') out += '\n';
  out += fence;
  return out;
}

}  // namespace code_view
