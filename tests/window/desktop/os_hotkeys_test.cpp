// System-wide hot keys on the test X server: a grabbed chord pressed through
// the server's input (xdotool) reaches the listener; a chord another client
// holds is refused; no display is an error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop/os_hotkeys.hpp"

using namespace std::chrono_literals;

namespace {

bool wait_for(const std::atomic<int>& n, int want) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (n.load() < want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return n.load() >= want;
}

}  // namespace

TEST(OsHotkeysSerial, AGrabbedChordReachesTheListenerAndIsHeldAgainstOthers) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs the test X server";
  auto listener = os_hotkeys::Listener::connect();
  ASSERT_TRUE(listener) << listener.error();
  const auto chord = *keybindings::parse_chord("Ctrl+Alt+K");
  std::atomic<int> presses{0};
  ASSERT_TRUE((*listener)->grab(chord, [&] { ++presses; }));

  auto other = os_hotkeys::Listener::connect();
  ASSERT_TRUE(other);
  auto refused = (*other)->grab(chord, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+Alt+K is held by another program");
  // A chord without Ctrl+Alt is a different grab and is free.
  EXPECT_TRUE((*other)->grab(*keybindings::parse_chord("Ctrl+Shift+K"), [] {}));

  std::thread run([&] { (*listener)->run(); });
  ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+k"), 0);
  EXPECT_TRUE(wait_for(presses, 1));
  ASSERT_EQ(std::system("xdotool key ctrl+alt+j ctrl+alt+k"), 0);  // J is not grabbed
  EXPECT_TRUE(wait_for(presses, 2));
  (*listener)->stop();
  run.join();
  EXPECT_EQ(presses.load(), 2);
}

TEST(OsHotkeys, NoDisplayIsAnError) {
  auto listener = os_hotkeys::Listener::connect(":4242");
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), "no X display");
}
