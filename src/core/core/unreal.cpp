#include "core/unreal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace core::unreal {

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

McpFlavor unreal_mcp_flavor(std::string_view version) {
  std::string text = util::utf8::valid(version) ? std::string(version) : util::utf8::lossy(version);
  std::string_view t = util::utf8::trim(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = t.find('.', start);
    parts.push_back(t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return McpFlavor::Unknown;
  auto major = parse_u32(parts[0]);
  auto minor = parse_u32(parts[1]);
  if (!major || !minor) return McpFlavor::Unknown;
  if (parts.size() == 3 && !parse_u32(parts[2])) return McpFlavor::Unknown;
  if (*major < 5 || (*major == 5 && *minor < 8)) return McpFlavor::Bridge;
  return McpFlavor::Native;
}

std::string_view flavor_name(McpFlavor f) {
  switch (f) {
    case McpFlavor::Native: return "native";
    case McpFlavor::Bridge: return "bridge";
    default: return "unknown";
  }
}

}  // namespace core::unreal
