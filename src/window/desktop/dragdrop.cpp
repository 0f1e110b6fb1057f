#include "desktop/dragdrop.hpp"

#include <GLFW/glfw3.h>

#include <cmath>

namespace dragdrop {

std::optional<std::array<float, 2>> os_pointer_pos() {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return std::nullopt;
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::array<float, 2>{float(x), float(y)};
}

}  // namespace dragdrop
