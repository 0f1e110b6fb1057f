#pragma once

// Finding and closing a test program's window on the test X server.
#include <sys/types.h>

#include <array>
#include <optional>

// Last: Xlib defines short macros that clash with other headers.
#include <X11/Xlib.h>

namespace test_support {

// Other tests' windows come and go on the shared X server: an error handler
// that ignores errors about windows that vanished while we looked.
int ignore_x_errors(Display*, XErrorEvent*);
// Whether the window's _NET_WM_PID names the process.
bool owned_by(Display* d, Window w, pid_t pid, Atom pid_atom);
// The first window under `w` that the process with this id owns (its
// _NET_WM_PID); 0 when none.
Window find_window_of(Display* d, Window w, pid_t pid, Atom pid_atom);
// How many windows on the display the process owns.
int count_windows_of(Display* d, pid_t pid);
// The process's window, waited for up to 30 s (0 when none showed).
Window wait_for_window_of(Display* d, pid_t pid);
// Asks the window to close as a window manager would.
void ask_to_close(Display* d, Window w);
// The same, then lets the display go.
void close_window_and_display(Display* d, Window w);

// Where the window shows one colour (0xRRGGBB, each channel within 3): the
// bounding box {left, top, right, bottom} of those pixels and their count;
// none when the window is not viewable or holds no such pixel. Rows above
// `top` are left out.
struct ColourBox {
  std::array<int, 4> box{};
  int count = 0;
};
std::optional<ColourBox> colour_box(Display* d, Window w, unsigned long rgb, int top = 0);

}  // namespace test_support
