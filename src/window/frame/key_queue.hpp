#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// Keys and typed characters as the windowing system reported them, handed to
// the toolkit a frame at a time. The toolkit reads keys as a state per frame,
// so a press and its release inside one frame would never be seen: here a key
// changes at most once per frame (a press released in the same frame stays
// down for one frame and is released in the next), and a focus key's press
// and release each end the frame's share, so text and focus moves keep their
// order.
namespace key_queue {

struct KeyInput {
  enum class Kind : std::uint8_t { Key, Char };
  Kind kind = Kind::Key;
  int key = 0;                 // Key: the windowing system's key code
  bool down = false;           // Key: pressed (true) or released
  bool ends_frame = false;     // Key: one that moves focus or acts (Tab, Enter, Escape, arrows ...)
  std::uint32_t codepoint = 0; // Char
  bool operator==(const KeyInput&) const = default;
};

class KeyQueue {
 public:
  void push(const KeyInput& input) { queue_.push_back(input); }
  // The inputs of this frame, in the order they came; the rest wait.
  std::vector<KeyInput> take_frame();
  bool empty() const { return queue_.empty(); }

 private:
  std::deque<KeyInput> queue_;
};

}  // namespace key_queue
