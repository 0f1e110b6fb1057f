#include "termview/links.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "backend/job.hpp"
#include "util/utf8.hpp"

namespace links {

namespace fs = std::filesystem;

namespace {

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) util::utf8::append(out, c);
  return out;
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B); }

// Characters that never belong to a link: blanks, quotes, angle brackets and
// the frames tools draw around text.
bool breaks_token(char32_t c) {
  if (is_space(c)) return true;
  switch (c) {
    case U'"': case U'\'': case U'`': case U'<': case U'>': case U'|': return true;
    default: break;
  }
  return (c >= 0x2500 && c <= 0x259F);
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::size_t count(std::u32string_view s, char32_t c) {
  std::size_t n = 0;
  for (char32_t x : s) n += x == c;
  return n;
}

// Trailing punctuation of a sentence is not part of a link; a closing
// bracket stays when the link opened one.
std::size_t trim_end(std::u32string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const char32_t c = s[end - 1];
    if (c == U'.' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?') {
      --end;
      continue;
    }
    if ((c == U')' && count(s.substr(0, end), U'(') < count(s.substr(0, end), U')')) ||
        (c == U']' && count(s.substr(0, end), U'[') < count(s.substr(0, end), U']')) || c == U'}') {
      --end;
      continue;
    }
    break;
  }
  return end;
}

std::optional<std::size_t> find(std::u32string_view hay, std::u32string_view needle, std::size_t from = 0) {
  const auto at = hay.find(needle, from);
  return at == std::u32string_view::npos ? std::nullopt : std::optional<std::size_t>(at);
}

std::optional<std::size_t> url_start(std::u32string_view token) {
  auto a = find(token, U"https://");
  auto b = find(token, U"http://");
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

std::optional<fs::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

// The path a text names, relative paths taken from the working folder.
std::optional<fs::path> resolve(const std::string& text, const std::optional<fs::path>& workdir) {
  if (text.empty()) return std::nullopt;
  if (text == "~" || text.rfind("~/", 0) == 0) {
    auto h = home();
    if (!h) return std::nullopt;
    return text.size() <= 2 ? *h : *h / text.substr(2);
  }
  fs::path p(text);
  if (p.is_absolute()) return p;
  if (!workdir) return std::nullopt;
  return *workdir / p;
}

// A path text with an optional ":line" or ":line:column" after it.
struct PathText {
  std::size_t len = 0;  // characters of the path itself
  std::optional<std::size_t> line;
};
PathText split_line(std::u32string_view s) {
  PathText out{s.size(), std::nullopt};
  auto number_before = [&](std::size_t end) -> std::optional<std::size_t> {
    std::size_t b = end;
    while (b > 0 && is_ascii_digit(s[b - 1])) --b;
    if (b == end || b == 0 || s[b - 1] != U':' || end - b > 9) return std::nullopt;
    return b - 1;  // index of the colon
  };
  if (auto c1 = number_before(s.size())) {
    std::size_t colon = *c1;
    if (auto c2 = number_before(colon)) colon = *c2;
    std::size_t line = 0;
    for (std::size_t i = colon + 1; i < s.size() && is_ascii_digit(s[i]); ++i) line = line * 10 + (s[i] - U'0');
    out.len = colon;
    out.line = line;
  }
  return out;
}

bool looks_like_path(std::u32string_view s) {
  if (s.empty() || s == U"." || s == U"..") return false;
  if (s.find(U'/') != std::u32string_view::npos) return true;
  // A bare file name with an extension ("README.md").
  const auto dot = s.rfind(U'.');
  return dot != std::u32string_view::npos && dot > 0 && dot + 1 < s.size();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool valid_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(uri[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = uri[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : uri)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

LinkTarget target_of_path(const fs::path& p, std::optional<std::size_t> line) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return LinkTarget::of_folder(p);
  return LinkTarget::of_file(p, line);
}

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
Opener& opener_slot() {
  static Opener o;
  return o;
}

void desktop_open(const std::string& argument) {
  // Off the UI thread: the opener may take a while to hand over.
  std::thread([argument] {
    auto run = backend::job::run_captured({"xdg-open", argument}, {}, std::chrono::seconds(30));
    if (!run) spdlog::warn("links: the desktop opener could not be run for a link");
  }).detach();
}

}  // namespace

LinkTarget LinkTarget::of_url(std::string url) {
  LinkTarget t;
  t.kind = Kind::Url;
  t.url = std::move(url);
  return t;
}
LinkTarget LinkTarget::of_folder(fs::path p) {
  LinkTarget t;
  t.kind = Kind::Folder;
  t.path = std::move(p);
  return t;
}
LinkTarget LinkTarget::of_file(fs::path p, std::optional<std::size_t> line) {
  LinkTarget t;
  t.kind = Kind::File;
  t.path = std::move(p);
  t.line = line;
  return t;
}

std::string LinkTarget::describe() const {
  static constexpr const char* FILE_MANAGER = "the file manager";
  switch (kind) {
    case Kind::Url: return url;
    case Kind::Folder: return "Open " + path.string() + " in " + FILE_MANAGER;
    case Kind::File:
      return "Open " + path.string() + (line ? ":" + std::to_string(*line) : std::string()) +
             " in the content viewer  \u00b7  Shift-click to show it in " + FILE_MANAGER;
  }
  return url;
}

std::optional<FoundLink> link_at(std::u32string_view text, std::size_t index, const std::optional<fs::path>& workdir) {
  if (index >= text.size() || breaks_token(text[index])) return std::nullopt;
  std::size_t start = index, end = index + 1;
  while (start > 0 && !breaks_token(text[start - 1])) --start;
  while (end < text.size() && !breaks_token(text[end])) ++end;
  std::u32string_view token = text.substr(start, end - start);

  // A URL anywhere in the token ("url=https://...").
  if (auto at = url_start(token)) {
    const std::size_t s = start + *at;
    const std::size_t e = s + trim_end(text.substr(s, end - s));
    const auto scheme_end = text.substr(s, e - s).find(U"//") + 2;
    if (e > s + scheme_end && index >= s && index < e) {
      return FoundLink{LinkTarget::of_url(utf8(text.substr(s, e - s))), s, e};
    }
    return std::nullopt;
  }

  // A path: leading brackets and trailing punctuation left out.
  while (!token.empty() && (token.front() == U'(' || token.front() == U'[' || token.front() == U'{')) {
    token.remove_prefix(1);
    ++start;
  }
  token = token.substr(0, trim_end(token));
  if (token.empty() || index < start || index >= start + token.size()) return std::nullopt;
  if (token.find(U"://") != std::u32string_view::npos) return std::nullopt;
  const PathText pt = split_line(token);
  const std::u32string_view path_text = token.substr(0, pt.len);
  if (!looks_like_path(path_text)) return std::nullopt;
  auto path = resolve(utf8(path_text), workdir);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::nullopt;
  return FoundLink{target_of_path(path->lexically_normal(), pt.line), start, start + token.size()};
}

std::optional<LinkTarget> from_osc8(std::string_view uri, const std::optional<fs::path>& workdir) {
  if (!valid_scheme(uri)) return std::nullopt;
  if (uri.rfind("file:", 0) == 0) {
    std::string_view rest = uri.substr(5);
    if (rest.rfind("//", 0) == 0) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(slash);  // the host names this machine
    }
    const auto cut = rest.find_first_of("?#");
    std::string decoded = percent_decode(rest.substr(0, cut));
    if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
    fs::path p(decoded);
    if (p.is_relative()) {
      if (!workdir) return std::nullopt;
      p = *workdir / p;
    }
    return target_of_path(p.lexically_normal(), std::nullopt);
  }
  return LinkTarget::of_url(std::string(uri));
}

std::optional<std::size_t> last_http_prefix(std::u32string_view text) {
  const auto a = text.rfind(U"https://");
  const auto b = text.rfind(U"http://");
  if (a == std::u32string_view::npos && b == std::u32string_view::npos) return std::nullopt;
  if (a == std::u32string_view::npos) return b;
  if (b == std::u32string_view::npos) return a;
  return std::max(a, b);
}

bool url_join_allowed(std::u32string_view start, std::u32string_view joined) {
  // The start must run to the row's end as a whole URL so far: nothing
  // blank in it, more than the scheme, and the joined URL must go on.
  if (start.empty() || joined.size() <= start.size() || joined.substr(0, start.size()) != start) return false;
  for (char32_t c : start)
    if (breaks_token(c)) return false;
  const auto scheme = start.find(U"://");
  return scheme != std::u32string_view::npos && start.size() > scheme + 3;
}

std::string file_uri(const fs::path& p) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<std::string> opener_argument(const LinkTarget& target, bool shift) {
  switch (target.kind) {
    case LinkTarget::Kind::Url: return target.url;
    case LinkTarget::Kind::Folder: {
      fs::path p = target.path;
      if (shift && p.has_parent_path()) p = p.parent_path();
      return file_uri(p);
    }
    case LinkTarget::Kind::File:
      if (!shift) return std::nullopt;
      return file_uri(target.path.has_parent_path() ? target.path.parent_path() : target.path);
  }
  return std::nullopt;
}

void set_opener(Opener opener) {
  std::lock_guard lock(opener_mutex());
  opener_slot() = std::move(opener);
}

void open(ImGuiContext*, const LinkTarget& target, bool shift) {
  auto arg = opener_argument(target, shift);
  if (!arg) {
    spdlog::info("links: the content viewer is not available yet; not opening a file link");
    return;
  }
  Opener o;
  {
    std::lock_guard lock(opener_mutex());
    o = opener_slot();
  }
  if (o) {
    o(*arg);
  } else {
    desktop_open(*arg);
  }
}

}  // namespace links
