#pragma once

#include <atomic>

// The terminal views' paste handling, shared for one frame: the frame clears
// both flags at its start and the views set them again as they see a paste.
namespace paste {

// The paste chord is held.
inline std::atomic<bool> PASTE_HELD{false};
// The paste chord went down this frame.
inline std::atomic<bool> PASTE_EDGE{false};

}  // namespace paste
