#include "support/x_window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace test_support {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

bool owned_by(Display* d, Window w, pid_t pid, Atom pid_atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  const bool match = count == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
  XFree(data);
  return match;
}

namespace {
// Calls `visit` on `w` and every window below it until it answers true.
template <class F>
bool walk(Display* d, Window w, F&& visit) {
  if (visit(w)) return true;
  Window root_ret, parent_ret, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root_ret, &parent_ret, &children, &n)) return false;
  bool stopped = false;
  for (unsigned i = 0; i < n && !stopped; ++i) stopped = walk(d, children[i], visit);
  if (children) XFree(children);
  return stopped;
}
}  // namespace

Window find_window_of(Display* d, Window w, pid_t pid, Atom pid_atom) {
  Window found = 0;
  walk(d, w, [&](Window c) { return owned_by(d, c, pid, pid_atom) && (found = c, true); });
  return found;
}

int count_windows_of(Display* d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  int n = 0;
  walk(d, DefaultRootWindow(d), [&](Window c) {
    n += owned_by(d, c, pid, pid_atom);
    return false;
  });
  return n;
}

Window wait_for_window_of(Display* d, pid_t pid) {
  Window w = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w && std::chrono::steady_clock::now() < deadline) {
    w = find_window_of(d, DefaultRootWindow(d), pid, XInternAtom(d, "_NET_WM_PID", False));
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return w;
}

void ask_to_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

void close_window_and_display(Display* d, Window w) {
  ask_to_close(d, w);
  XCloseDisplay(d);
}

std::optional<ColourBox> colour_box(Display* d, Window w, unsigned long rgb, int top) {
  XWindowAttributes attr{};
  if (!XGetWindowAttributes(d, w, &attr) || attr.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(d, w, 0, 0, unsigned(attr.width), unsigned(attr.height), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  const auto near = [](unsigned long a, unsigned long b, int shift) {
    return std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) <= 3;
  };
  std::optional<ColourBox> found;
  for (int y = std::max(top, 0); y < attr.height; ++y) {
    for (int x = 0; x < attr.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      if (!near(px, rgb, 16) || !near(px, rgb, 8) || !near(px, rgb, 0)) continue;
      if (!found) found = ColourBox{{x, y, x, y}, 0};
      auto& b = found->box;
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      ++found->count;
    }
  }
  XDestroyImage(img);
  return found;
}

}  // namespace test_support
