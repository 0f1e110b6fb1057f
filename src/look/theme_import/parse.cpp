#include "theme_import/parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace theme_import {

namespace {

namespace u8 = util::utf8;
using theme::ThemeColor;
using Clock_t = std::chrono::steady_clock;

constexpr std::size_t kMaxBytes = 524288;
constexpr std::size_t kMaxLines = 20000;
constexpr std::size_t kDeadlineEvery = 256;
constexpr std::size_t kMaxMapEntries = 4096;
constexpr std::size_t kMaxStack = 4;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxNameChars = 80;
constexpr auto kParseBudget = std::chrono::seconds(1);

constexpr std::string_view kColourNames[] = {"black", "red",     "green", "yellow",
                                             "blue",  "magenta", "cyan",  "white"};

// What either reader found.
struct Found {
  std::optional<ThemeColor> background;
  std::optional<ThemeColor> foreground;
  std::optional<ThemeColor> accent;
  std::optional<ThemeColor> cursor;
  std::optional<ThemeColor> selection_background;
  std::optional<ThemeColor> selection_foreground;
  std::array<std::optional<ThemeColor>, 16> ansi;
  std::string name_source;
  std::vector<std::string> notes;
  bool has_key_value = false;
};

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

// A key: trimmed, quotes removed from both ends, trimmed again.
std::string_view clean_key(std::string_view s) { return u8::trim(strip_quotes(u8::trim(s))); }

std::string_view unquote(std::string_view s) {
  if (s.size() >= 2 && is_quote(s.front()) && s.front() == s.back()) return s.substr(1, s.size() - 2);
  return s;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Splits at line feeds (dropping one carriage return before each) and calls
// `line` for each of the first 20000 lines; checks the deadline every 256
// lines. `line` returns false to stop reading.
template <class F>
bool each_line(std::string_view text, Clock_t::time_point deadline, const Clock& now, F&& line) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (n == kMaxLines) return true;
    if (n % kDeadlineEvery == 0 && now() >= deadline) return false;
    std::size_t end = text.find('\n', pos);
    std::string_view l;
    if (end == std::string_view::npos) {
      l = text.substr(pos);
      pos = text.size();
    } else {
      l = text.substr(pos, end - pos);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      pos = end + 1;
    }
    ++n;
    if (!line(l)) return true;
  }
  return true;
}

// "+" then decimal digits, at most 15.
std::optional<std::size_t> palette_index(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::size_t>(c - '0');
    if (v > 15) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  return v;
}

tl::expected<Found, ParseFailure> read_ghostty(std::string_view text, Clock_t::time_point deadline,
                                               const Clock& now) {
  Found f;
  std::optional<ThemeColor> cursor_color;
  const bool in_time = each_line(text, deadline, now, [&](std::string_view raw) {
    const std::string_view line = u8::trim(raw);
    if (line.empty() || line.front() == '#') return true;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string_view key = u8::trim(line.substr(0, eq));
    if (key.empty()) return true;
    const std::string_view value = unquote(u8::trim(strip_inline_comment(u8::trim(line.substr(eq + 1)))));
    f.has_key_value = true;
    if (key == "background") {
      f.background = parse_hex(value);
    } else if (key == "foreground") {
      f.foreground = parse_hex(value);
    } else if (key == "cursor-color") {
      cursor_color = parse_hex(value);
    } else if (key == "selection-background") {
      f.selection_background = parse_hex(value);
    } else if (key == "selection-foreground") {
      f.selection_foreground = parse_hex(value);
    } else if (key == "palette") {
      const std::size_t eq2 = value.find('=');
      if (eq2 == std::string_view::npos) return true;
      const auto index = palette_index(u8::trim(value.substr(0, eq2)));
      if (!index) return true;
      if (auto c = parse_hex(u8::trim(value.substr(eq2 + 1)))) f.ansi[*index] = c;
    } else if (key == "theme") {
      f.name_source = std::string(value);
    }
    return true;
  });
  if (!in_time) return tl::unexpected(ParseFailure::TimedOut);
  f.accent = cursor_color ? cursor_color : f.ansi[4];
  f.cursor = cursor_color;
  return f;
}

// Leading white space in bytes.
std::size_t indentation(std::string_view line) {
  return line.size() - u8::trim_start(line).size();
}

tl::expected<Found, ParseFailure> read_warp(std::string_view text, Clock_t::time_point deadline,
                                            const Clock& now) {
  Found f;
  std::map<std::string, std::string> map;
  std::vector<std::pair<std::size_t, std::string>> stack;
  const bool in_time = each_line(text, deadline, now, [&](std::string_view raw) {
    const std::size_t indent = indentation(raw);
    const std::string_view line = u8::trim(raw);
    if (line.empty() || line.front() == '#') return true;
    const std::string_view content = strip_inline_comment(line);
    if (content.empty() || content.front() == '-') return true;
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view key = clean_key(content.substr(0, colon));
    if (key.empty() || key.size() > kMaxKeyBytes) return true;
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    const std::string_view value = u8::trim(content.substr(colon + 1));
    if (value.empty()) {
      // Deeper than four mappings: children stay keyed under the four held.
      if (stack.size() < kMaxStack) stack.emplace_back(indent, std::string(key));
      f.has_key_value = true;
      return true;
    }
    if (map.size() >= kMaxMapEntries) return false;
    std::string full;
    for (const auto& [_, k] : stack) {
      full += k;
      full += '.';
    }
    full += key;
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
      std::string_view inner = value.substr(1, value.size() - 2);
      while (true) {
        const std::size_t comma = inner.find(',');
        const std::string_view piece = inner.substr(0, comma);
        const std::size_t c = piece.find(':');
        if (c != std::string_view::npos && map.size() < kMaxMapEntries) {
          const std::string_view sub = clean_key(piece.substr(0, c));
          if (!sub.empty() && sub.size() <= kMaxKeyBytes) {
            map[fmt::format("{}.{}", full, sub)] = std::string(unquote(u8::trim(piece.substr(c + 1))));
          }
        }
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
      }
    } else {
      map[full] = std::string(unquote(value));
    }
    f.has_key_value = true;
    return true;
  });
  if (!in_time) return tl::unexpected(ParseFailure::TimedOut);

  const auto background = read_color(map, "background");
  const auto accent = read_color(map, "accent");
  if (background) f.background = background->color;
  if (auto fg = read_color(map, "foreground")) f.foreground = fg->color;
  if (accent) f.accent = accent->color;
  if (auto cursor = read_color(map, "cursor")) {
    f.cursor = cursor->color;
  } else {
    f.cursor = f.accent;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (auto it = map.find(fmt::format("terminal_colors.normal.{}", kColourNames[i])); it != map.end()) {
      f.ansi[i] = parse_hex(it->second);
    }
    if (auto it = map.find(fmt::format("terminal_colors.bright.{}", kColourNames[i])); it != map.end()) {
      f.ansi[i + 8] = parse_hex(it->second);
    }
  }
  if (background && background->from_gradient) {
    f.notes.emplace_back("Background gradient flattened to its first stop.");
  }
  if (accent && accent->from_gradient) f.notes.emplace_back("Accent gradient flattened to its first stop.");
  for (const auto& [k, _] : map) {
    if (k.starts_with("background_image")) {
      f.notes.emplace_back("Background image not imported.");
      break;
    }
  }
  if (auto it = map.find("name"); it != map.end()) f.name_source = it->second;
  return f;
}

theme::ThemePalette build_palette(const Found& f) {
  using theme::blend;
  const theme::ThemePalette def;
  theme::ThemePalette p;
  const ThemeColor background = f.background.value_or(def.background);
  const ThemeColor text = f.foreground.value_or(def.text);
  ThemeColor accent = def.accent;
  if (f.accent) {
    accent = *f.accent;
  } else if (f.cursor) {
    accent = *f.cursor;
  } else if (f.ansi[4]) {
    accent = *f.ansi[4];
  }
  const ThemeColor cursor = f.cursor.value_or(accent);
  p.background = background;
  p.background_top = blend(background, text, 0.06f);
  p.surface = blend(background, text, 0.08f);
  p.surface_raised = blend(background, text, 0.13f);
  p.border = blend(background, text, 0.26f);
  p.text = text;
  p.text_dim = blend(text, background, 0.34f);
  p.text_muted = blend(text, background, 0.58f);
  p.accent = accent;
  p.accent_secondary = f.ansi[5].value_or(accent);
  p.cyan = f.ansi[6].value_or(def.cyan);
  p.warning = f.ansi[3].value_or(def.warning);
  p.success = f.ansi[2].value_or(def.success);
  p.error = f.ansi[1].value_or(def.error);
  p.terminal_background = background;
  p.terminal_foreground = text;
  p.terminal_cursor = cursor;
  p.terminal_selection_background = f.selection_background.value_or(blend(background, accent, 0.48f));
  p.terminal_selection_foreground = f.selection_foreground.value_or(text);
  theme::ThemePalette derived = p;
  derived.derive_terminal_palette();
  for (std::size_t i = 0; i < 16; ++i) p.terminal_ansi[i] = f.ansi[i].value_or(derived.terminal_ansi[i]);
  return p;
}

struct FileText {
  std::string text;
  std::string fallback_name;
};

// Only a regular file is read, through a descriptor opened without waiting
// (a FIFO or device swapped in after the check is refused, not waited on),
// and never more than the size cap plus one byte.
tl::expected<FileText, ParseFailure> read_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(ParseFailure::Unreadable);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) return tl::unexpected(ParseFailure::TooLarge);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(ParseFailure::Unreadable);
  struct stat fst {};
  if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    ::close(fd);
    return tl::unexpected(ParseFailure::Unreadable);
  }
  std::string bytes;
  bytes.resize(kMaxBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return tl::unexpected(ParseFailure::Unreadable);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxBytes) return tl::unexpected(ParseFailure::TooLarge);  // grew since the check
  bytes.resize(got);
  FileText out;
  out.text = u8::lossy(bytes);
  const std::string stem = path.stem().string();
  out.fallback_name = u8::valid(stem) ? stem : "Imported theme";
  return out;
}

}  // namespace

Clock system_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

std::string_view message(ParseFailure f) {
  switch (f) {
    case ParseFailure::TimedOut: return "Took too long to parse.";
    case ParseFailure::NoColours: return "No background, foreground, or ANSI colours found.";
    case ParseFailure::NotThemeFile: return "Not a theme file (no `key: value` lines).";
    case ParseFailure::TooLarge: return "Too large for a theme file.";
    case ParseFailure::Unreadable: return "Could not be read.";
  }
  return "Could not be read.";
}

std::optional<ThemeColor> parse_hex(std::string_view text) {
  std::string_view s = u8::trim(strip_quotes(u8::trim(text)));
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 6> d{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      d[i] = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d[i] = static_cast<std::uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d[i] = static_cast<std::uint8_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  if (s.size() == 3) {
    return ThemeColor{static_cast<std::uint8_t>(d[0] * 17), static_cast<std::uint8_t>(d[1] * 17),
                      static_cast<std::uint8_t>(d[2] * 17)};
  }
  return ThemeColor{static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                    static_cast<std::uint8_t>(d[4] * 16 + d[5])};
}

std::optional<GradientColor> read_color(const std::map<std::string, std::string>& map,
                                        std::string_view key) {
  constexpr std::string_view kStops[] = {"", "top", "bottom", "left", "right"};
  for (std::string_view stop : kStops) {
    const std::string k = stop.empty() ? std::string(key) : fmt::format("{}.{}", key, stop);
    auto it = map.find(k);
    if (it == map.end()) continue;
    if (auto c = parse_hex(it->second)) return GradientColor{*c, !stop.empty()};
  }
  return std::nullopt;
}

std::string_view strip_inline_comment(std::string_view text) {
  if (text.empty()) return text;
  bool in_double = text.front() == '"';
  bool in_single = text.front() == '\'';
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (!in_single) in_double = !in_double;
    } else if (c == '\'') {
      if (!in_double) in_single = !in_single;
    } else if (c == '#' && !in_double && !in_single && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      return u8::trim_end(text.substr(0, i));
    }
  }
  return text;
}

std::string clamp_name(std::string_view text) {
  std::string taken;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < kMaxNameChars) {
    const char32_t c = u8::next(text, i);
    if (is_control(c)) continue;
    u8::append(taken, c);
    ++count;
  }
  std::string out(u8::trim(taken));
  if (out.empty()) return "Imported theme";
  return out;
}

tl::expected<ImportedTheme, ParseFailure> parse_candidate(const Candidate& c, const Clock& now) {
  auto file = read_text(c.path);
  if (!file) return tl::unexpected(file.error());
  const auto deadline = now() + kParseBudget;
  if (file->text.size() > kMaxBytes) return tl::unexpected(ParseFailure::TooLarge);
  auto found = c.source == ImportSource::Warp ? read_warp(file->text, deadline, now)
                                              : read_ghostty(file->text, deadline, now);
  if (!found) return tl::unexpected(found.error());
  if (!found->has_key_value) return tl::unexpected(ParseFailure::NotThemeFile);
  std::size_t ansi = 0;
  for (const auto& a : found->ansi) ansi += a.has_value() ? 1 : 0;
  if (!(found->background && found->foreground) && ansi < 4) return tl::unexpected(ParseFailure::NoColours);

  const std::string_view source = u8::trim(found->name_source);
  const std::string name = clamp_name(source.empty() ? std::string_view(file->fallback_name) : source);
  theme::ThemeDefinition t;
  t.id.clear();
  t.name = name;
  t.palette = build_palette(*found);
  ImportedTheme out;
  out.name = name;
  out.label = c.label;
  out.source = c.source;
  out.theme = std::move(t).sanitized();
  out.notes = std::move(found->notes);
  return out;
}

}  // namespace theme_import
