#include "core/engines/engine_install.hpp"

#include <array>
#include <vector>

extern char** environ;

#include "backend/node_runtime.hpp"
#include "sjson/error.hpp"
#include "util/utf8.hpp"

namespace core::engine_install {

namespace {

tl::unexpected<InstallError> unsafe(std::string_view what, std::string_view entry) {
  return tl::unexpected(
      InstallError{InstallErrorCode::UnsafeArchive, std::string(what) + sjson::debug_quote(util::utf8::lossy(entry))});
}

bool reserved_device(std::string_view segment) {
  const std::string stem = util::utf8::ascii_lower(segment.substr(0, segment.find('.')));
  static constexpr std::array<std::string_view, 5> plain{"con", "prn", "aux", "nul", "clock$"};
  for (auto n : plain)
    if (stem == n) return true;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

bool bad_char(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

tl::expected<std::filesystem::path, InstallError> safe_archive_relative(std::string_view entry) {
  if (entry.empty() || entry.front() == '/' || entry.front() == '\\' || entry.find('\0') != std::string_view::npos ||
      (entry.size() >= 2 && entry[1] == ':'))
    return unsafe("archive path is absolute or malformed: ", entry);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i < entry.size() && entry[i] != '/' && entry[i] != '\\') continue;
    std::string_view seg = entry.substr(start, i - start);
    start = i + 1;
    if (seg.empty()) continue;
    if (seg == "." && kept.empty()) continue;
    if (seg == "." || seg == ".." || seg.back() == ' ' || seg.back() == '.')
      return unsafe("unsafe archive path segment: ", entry);
    for (unsigned char c : seg)
      if (bad_char(c)) return unsafe("unsafe archive path segment: ", entry);
    if (reserved_device(seg)) return unsafe("archive uses a reserved Windows device name: ", entry);
    kept.push_back(seg);
  }
  if (kept.empty()) return unsafe("archive path escapes extraction root: ", entry);
  std::filesystem::path out;
  for (auto s : kept) out /= std::string(s);
  return out;
}

std::map<std::string, std::string> restricted_subprocess_environment(const std::map<std::string, std::string>& env) {
  static constexpr std::array<std::string_view, 28> allowed{
      "path", "pathext", "systemroot", "windir", "comspec", "temp", "tmp", "tmpdir", "userprofile", "home",
      "homedrive", "homepath", "localappdata", "appdata", "programdata", "programfiles", "programfiles(x86)",
      "commonprogramfiles", "commonprogramfiles(x86)", "processor_architecture", "number_of_processors", "os",
      "lang", "lc_all", "shell", "user", "logname", "__cf_user_text_encoding"};
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(entry.substr(0, eq));
    const std::string lower = util::utf8::ascii_lower(name);
    for (auto a : allowed) {
      if (a == lower) {
        out[name] = std::string(entry.substr(eq + 1));
        break;
      }
    }
  }
  for (const auto& [k, v] : env) out[k] = v;
  if (auto node = backend::node_runtime::managed_node()) {
    const std::string bin = node->parent_path().string();
    auto it = out.find("PATH");
    out["PATH"] = it == out.end() || it->second.empty() ? bin : bin + ":" + it->second;
  }
  return out;
}

}  // namespace core::engine_install
