#include "frame/window_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "util/fs.hpp"

namespace window_memory {

std::atomic<bool> FIRST_LAUNCH_FIT{false};

namespace {

constexpr float kMinW = 1000, kMinH = 680, kMaxSide = 16384;

std::optional<window_frame::Vec2> read_pair(const std::string& text, const char* key) {
  static const char* kNum = R"(([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?))";
  std::regex re(std::string(key) + R"(\s*:\s*Some\s*\(\s*\(\s*x\s*:\s*)" + kNum + R"(\s*,\s*y\s*:\s*)" + kNum +
                R"(\s*,?\s*\)\s*\))");
  std::smatch m;
  if (!std::regex_search(text, m, re)) return std::nullopt;
  try {
    float x = std::stof(m[1].str());
    float y = std::stof(m[2].str());
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return window_frame::Vec2{x, y};
  } catch (...) {
    return std::nullopt;
  }
}

std::string fmt_pair(const std::optional<window_frame::Vec2>& v) {
  if (!v) return "None";
  return fmt::format("Some((x: {:.1f}, y: {:.1f}))", v->x, v->y);
}

}  // namespace

std::string to_ron(const WindowMemory& m) {
  return fmt::format("(\n    inner_position: {},\n    inner_size: {},\n)\n", fmt_pair(m.inner_position),
                     fmt_pair(m.inner_size));
}

WindowMemory parse_ron(std::string_view text) {
  std::string s(text);
  WindowMemory m;
  m.inner_position = read_pair(s, "inner_position");
  if (auto size = read_pair(s, "inner_size")) {
    m.inner_size = window_frame::Vec2{std::clamp(size->x, kMinW, kMaxSide), std::clamp(size->y, kMinH, kMaxSide)};
  }
  return m;
}

std::optional<WindowMemory> read(const std::filesystem::path& path) {
  auto text = util::fs::read_file(path);
  if (!text) return std::nullopt;
  return parse_ron(*text);
}

tl::expected<void, std::string> write(const std::filesystem::path& path, const WindowMemory& m) {
  if (path.has_parent_path()) {
    auto made = util::fs::create_dirs(path.parent_path());
    if (!made) return tl::unexpected(made.error());
  }
  return util::fs::write_atomic(path, to_ron(m), {.sync = false});
}

window_frame::Vec2 first_launch_target(window_frame::Vec2 monitor) {
  float w = std::max(std::min(monitor.x * 0.8f, 1600.0f), 1000.0f);
  float h = std::max(std::min(monitor.y * 0.8f, 1000.0f), 680.0f);
  return {w, h};
}

FitCommands first_launch_fit_step(const window_frame::ViewportInfo& info) {
  FitCommands out;
  if (!FIRST_LAUNCH_FIT.load(std::memory_order_acquire)) return out;
  if (!info.monitor_size || !(info.monitor_size->x > 0) || !(info.monitor_size->y > 0)) return out;
  FIRST_LAUNCH_FIT.store(false, std::memory_order_release);
  window_frame::Vec2 target = first_launch_target(*info.monitor_size);
  if (info.inner_rect) {
    window_frame::Vec2 size = info.inner_rect->size();
    if (std::hypot(size.x - target.x, size.y - target.y) < 1.0f) return out;
  }
  out.inner_size = target;
  if (info.outer_rect) {
    window_frame::Vec2 c = info.outer_rect->center();
    out.outer_position = window_frame::Vec2{c.x - target.x / 2, c.y - target.y / 2};
  }
  return out;
}

void apply_first_launch_fit(window_frame::Frame& frame) {
  FitCommands cmds = first_launch_fit_step(frame.viewport_info());
  if (cmds.inner_size) frame.send_viewport_cmd(window_frame::ViewportCommand::inner_size(*cmds.inner_size));
  if (cmds.outer_position) frame.send_viewport_cmd(window_frame::ViewportCommand::outer_position(*cmds.outer_position));
}

}  // namespace window_memory
