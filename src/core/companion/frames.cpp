#include "core/companion/frames.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace core::companion::frames {

namespace {
std::string rgb_text(const Rgb& c) { return fmt::format("{}, {}, {}", c[0], c[1], c[2]); }
}  // namespace

nlohmann::ordered_json Run::to_json() const {
  const int flags = (underline ? 1 : 0) | (strike ? 2 : 0);
  nlohmann::ordered_json out = nlohmann::ordered_json::array({text, rgb_text(fg), rgb_text(bg), flags});
  if (underline) out.push_back(rgb_text(*underline));
  return out;
}

}  // namespace core::companion::frames
