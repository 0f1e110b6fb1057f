#include "desktop/os_hotkeys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace os_hotkeys {

namespace {

constexpr std::uint16_t kChordMods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
// Caps Lock and Num Lock (Mod2 on every common layout) must not stop a chord.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

struct Grab {
  xcb_keycode_t keycode = 0;
  std::uint16_t mods = 0;
  std::function<void()> on_press;
};

}  // namespace

struct Listener::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int wake_pipe[2] = {-1, -1};
  std::vector<Grab> grabs;

  ~Impl() {
    if (conn) xcb_disconnect(conn);
    for (int fd : wake_pipe) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The first key code whose unshifted or shifted symbol is `keysym`.
  std::optional<xcb_keycode_t> keycode_of(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const xcb_keycode_t min = setup->min_keycode, max = setup->max_keycode;
    auto cookie = xcb_get_keyboard_mapping(conn, min, std::uint8_t(max - min + 1));
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn, cookie, nullptr);
    if (!reply) return std::nullopt;
    const int per = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::optional<xcb_keycode_t> found;
    for (int code = min; code <= max && !found && per > 0; ++code) {
      for (int col = 0; col < std::min(per, 2); ++col) {
        if (syms[(code - min) * per + col] == keysym) {
          found = xcb_keycode_t(code);
          break;
        }
      }
    }
    std::free(reply);
    return found;
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

tl::expected<std::unique_ptr<Listener>, std::string> Listener::connect(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  int screen_no = 0;
  impl->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_no);
  if (!impl->conn || xcb_connection_has_error(impl->conn)) return tl::unexpected(std::string("no X display"));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return tl::unexpected(std::string("the X display has no screen"));
  impl->root = it.data->root;
  if (::pipe2(impl->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return tl::unexpected(std::string("no wake pipe"));
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

tl::expected<void, std::string> Listener::grab(const keybindings::Chord& chord, std::function<void()> on_press) {
  const std::uint32_t keysym = chord.os_virtual_key();
  if (keysym == 0) return tl::unexpected(chord.text() + " has no key to grab");
  auto code = impl_->keycode_of(keysym);
  if (!code) return tl::unexpected(chord.text() + ": the key is not on this keyboard");
  std::uint16_t mods = 0;
  if (chord.ctrl) mods |= XCB_MOD_MASK_CONTROL;
  if (chord.alt) mods |= XCB_MOD_MASK_1;
  if (chord.shift) mods |= XCB_MOD_MASK_SHIFT;
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock : kLockVariants) {
    cookies.push_back(xcb_grab_key_checked(impl_->conn, 1, impl_->root, std::uint16_t(mods | lock), *code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (auto c : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(impl_->conn, c)) {
      refused = true;
      std::free(e);
    }
  }
  if (refused) {
    for (std::uint16_t lock : kLockVariants) xcb_ungrab_key(impl_->conn, *code, impl_->root, std::uint16_t(mods | lock));
    xcb_flush(impl_->conn);
    return tl::unexpected(chord.text() + " is held by another program");
  }
  impl_->grabs.push_back(Grab{*code, mods, std::move(on_press)});
  return {};
}

void Listener::run() {
  const int xfd = xcb_get_file_descriptor(impl_->conn);
  while (!xcb_connection_has_error(impl_->conn)) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(impl_->conn)) {
      if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* kp = reinterpret_cast<const xcb_key_press_event_t*>(ev);
        for (const auto& g : impl_->grabs) {
          if (kp->detail == g.keycode && (kp->state & kChordMods) == g.mods) g.on_press();
        }
      }
      std::free(ev);
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {impl_->wake_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

void Listener::stop() {
  const char b = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake_pipe[1], &b, 1);
}

}  // namespace os_hotkeys
