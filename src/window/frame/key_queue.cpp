#include "frame/key_queue.hpp"

#include <algorithm>

namespace key_queue {

std::vector<KeyInput> KeyQueue::take_frame() {
  std::vector<KeyInput> now;
  std::deque<KeyInput> later;
  std::vector<int> changed;  // keys that changed this frame
  bool hold_keys = false;    // a key change waits: later key changes wait behind it, in order
  bool hold_all = false;     // a focus key changed or waits: everything after it waits too
  for (const auto& in : queue_) {
    if (hold_all) {
      later.push_back(in);
      continue;
    }
    if (in.kind == KeyInput::Kind::Char) {
      now.push_back(in);
      continue;
    }
    if (hold_keys || std::find(changed.begin(), changed.end(), in.key) != changed.end()) {
      later.push_back(in);
      hold_keys = true;
      hold_all = in.ends_frame;
      continue;
    }
    changed.push_back(in.key);
    now.push_back(in);
    // A focus key's press and its release each end the frame: the focus
    // moves before anything typed after it arrives.
    hold_all = in.ends_frame;
  }
  queue_ = std::move(later);
  return now;
}

}  // namespace key_queue
