#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ImGuiContext;

// The content viewer: its state as the main window holds it, its keyboard
// shortcuts and its text helpers.
namespace code_view {

// One frame's shortcut requests, read and reset by the viewer's body.
struct HotkeyRequests {
  bool open_find = false;
  bool open_goto = false;
  bool dismiss_bars = false;
  bool close_tab = false;
  bool close_all_tabs = false;
};

struct CodeView {
  bool open = false;
  std::size_t tab_count = 0;
  bool find_open = false;
  bool goto_open = false;
  // True while the viewer's own window is the one being drawn; only then
  // are its keys taken.
  bool drawing_window = false;
  HotkeyRequests hotkeys;
};

// Takes the viewer's shortcuts (Ctrl+F find, Ctrl+G go to line, Ctrl+Shift+W
// close all tabs, Ctrl+W close the tab, Esc dismissing an open bar) before
// other widgets see them; nothing unless the viewer is open with a tab and
// its window is being drawn.
void consume_hotkeys(ImGuiContext* ctx, CodeView& view);

// Terminal text quoted with its folder for pasting elsewhere: "In: <folder>",
// "Terminal output", an empty line, then the text inside a backtick fence
// longer than any backtick run in it (at least three).
std::string quote_terminal(std::string_view folder, std::string_view text);

}  // namespace code_view
