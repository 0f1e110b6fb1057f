#pragma once

#include <array>
#include <optional>

// Drags from the operating system into the window.
namespace dragdrop {

// The pointer position in the window's coordinates (points) as the windowing
// system reports it, or nothing without a current window; lets views follow
// a file drag the toolkit does not report. Main thread only.
std::optional<std::array<float, 2>> os_pointer_pos();

}  // namespace dragdrop
