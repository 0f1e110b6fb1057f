#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "desktop/keybindings.hpp"

// System-wide hot keys on an X display: passive key grabs on the root window
// over a connection of their own, so they never touch the window's own
// connection or its error handling.
namespace os_hotkeys {

class Listener {
 public:
  // Connects to the named display (DISPLAY when empty); an error when there
  // is no display to connect to.
  static tl::expected<std::unique_ptr<Listener>, std::string> connect(const std::string& display = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Grabs the chord (with or without Caps Lock and Num Lock) and calls
  // `on_press` on the listening thread for each press. An error when the
  // chord's key has no key code here or another program holds the chord;
  // nothing stays grabbed then.
  tl::expected<void, std::string> grab(const keybindings::Chord& chord, std::function<void()> on_press);

  // Delivers presses until `stop` is called or the display goes away.
  void run();
  // Makes `run` return; any thread may call it.
  void stop();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os_hotkeys
