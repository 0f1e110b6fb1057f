// Copy tidying: text copied from a terminal loses the furniture tools draw
// at the right edge, and rows a tool wrapped itself are joined back into
// their paragraph or list item.
#include <algorithm>

#include "termview/termview.hpp"
#include "util/utf8.hpp"

namespace termview {

namespace {

bool white(char32_t c) { return util::utf8::is_space(c); }

bool block_element(char32_t c) { return c >= 0x2580 && c <= 0x259F; }

std::u32string decode(std::string_view s) {
  const std::string valid = util::utf8::lossy(s);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) out += util::utf8::next(valid, i);
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) util::utf8::append(out, c);
  return out;
}

std::u32string_view rtrim(std::u32string_view s) {
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}
std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  return rtrim(s);
}

std::size_t width(std::u32string_view s) { return display_width(encode(s)); }

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr char32_t BULLETS[] = {0x2022, 0x25CF, 0x25E6, 0x25AA, 0x203A, 0x276F, 0x23BF, 0x273B, 0x2726,
                                0x2728, 0x2666, 0x23FA, 0x26A0, 0x2192, 0x2713, 0x2714, 0x2717};

bool list_marker(std::u32string_view w) {
  if (w.size() == 1 && std::find(std::begin(BULLETS), std::end(BULLETS), w[0]) != std::end(BULLETS)) return true;
  if (w == U"-" || w == U"*" || w == U">") return true;
  std::u32string_view n = w;
  while (!n.empty() && n.front() == U'(') n.remove_prefix(1);
  while (!n.empty() && (n.back() == U'.' || n.back() == U')')) n.remove_suffix(1);
  if (n.size() == w.size() || n.empty() || n.size() > 3) return false;
  return std::all_of(n.begin(), n.end(), ascii_digit);
}

bool symbol(char32_t c) {
  switch (c) {
    case U'\\': case U'$': case U'|': case U'/': case U'{': case U'}': case U'<': case U'>': case U'=':
    case U'+': case U'*': case U'&': case U'^': case U'~': case U'[': case U']': case U'#': case U'@':
    case U'`': case U'_':
      return true;
    default:
      return false;
  }
}

bool numeric_word(std::u32string_view w) {
  bool digit = false;
  for (char32_t c : w) {
    if (ascii_digit(c)) {
      digit = true;
    } else if (c != U'%' && c != U',' && c != U'-' && c != U'.' && c != U':') {
      return false;
    }
  }
  return digit;
}

bool prose(std::u32string_view content) {
  const std::u32string_view t = trim(content);
  if (t.empty() || t.find(U' ') == std::u32string_view::npos) return false;
  const auto symbols = std::size_t(std::count_if(t.begin(), t.end(), symbol));
  if (t.size() < symbols * 20) return false;
  std::size_t numeric = 0;
  for (std::size_t at = 0; at <= t.size();) {
    std::size_t end = t.find(U' ', at);
    if (end == std::u32string_view::npos) end = t.size();
    const auto w = t.substr(at, end - at);
    if (!w.empty() && numeric_word(w)) ++numeric;
    at = end + 1;
  }
  return numeric < 3;
}

// "h:mm" or "hh:mm", optionally followed by one space and AM/PM.
bool clock_text(std::u32string_view s) {
  std::u32string_view time = s;
  if (const auto sp = s.find(U' '); sp != std::u32string_view::npos) {
    const auto suffix = s.substr(sp + 1);
    if (suffix != U"AM" && suffix != U"PM" && suffix != U"am" && suffix != U"pm") return false;
    time = s.substr(0, sp);
  }
  const auto colon = time.find(U':');
  if (colon == std::u32string_view::npos || colon < 1 || colon > 2 || time.size() - colon - 1 != 2) return false;
  return std::all_of(time.begin(), time.begin() + colon, ascii_digit) &&
         std::all_of(time.begin() + colon + 1, time.end(), ascii_digit);
}

}  // namespace

RowShape RowShape::of(std::string_view line_text) {
  const std::u32string line = decode(line_text);
  std::u32string_view rest(line);
  RowShape s;
  while (s.indent < rest.size() && rest[s.indent] == U' ') ++s.indent;
  const std::u32string_view content = rtrim(rest.substr(s.indent));
  const auto space = content.find(U' ');
  const std::u32string_view first = content.substr(0, space);
  s.is_item = list_marker(first);
  std::u32string_view after = content;
  s.hang = s.indent;
  if (s.is_item) {
    after = space == std::u32string_view::npos ? std::u32string_view() : content.substr(space);
    std::size_t spaces = 0;
    while (spaces < after.size() && after[spaces] == U' ') ++spaces;
    s.hang = s.indent + width(first) + spaces;
  }
  s.end = s.indent + width(content);
  s.lead_width = width(first);
  s.is_prose = prose(content);
  s.has_gap = trim(after).find(U"  ") != std::u32string_view::npos;
  s.ends_with_colon = !content.empty() && content.back() == U':';
  return s;
}

std::string strip_row_furniture(std::string_view line_text) {
  const std::u32string line = decode(line_text);
  std::u32string_view s = rtrim(line);
  // A scrollbar drawn in block elements after a space.
  std::size_t run = 0;
  while (run < s.size() && block_element(s[s.size() - 1 - run])) ++run;
  if (run > 0) {
    if (run == s.size()) return std::string();
    if (s[s.size() - 1 - run] == U' ') s = rtrim(s.substr(0, s.size() - run));
  }
  // A right-aligned clock after three spaces.
  if (const auto gap = s.rfind(U"   "); gap != std::u32string_view::npos) {
    if (clock_text(trim(s.substr(gap + 3)))) s = rtrim(s.substr(0, gap));
  }
  return encode(s);
}

std::string tidy_copied_text(std::string_view text) {
  const bool trailing_lf = !text.empty() && text.back() == '\n';
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(strip_row_furniture(line));
    at = end + 1;
  }
  std::vector<RowShape> shapes;
  std::size_t wrap = 0;
  bool any_prose = false;
  for (const auto& l : lines) {
    shapes.push_back(RowShape::of(l));
    if (shapes.back().is_prose) {
      any_prose = true;
      wrap = std::max(wrap, shapes.back().end);
    }
  }
  const std::size_t threshold = any_prose && wrap > 2 ? wrap - 3 : 0;

  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RowShape& me = shapes[i];
    bool join = false;
    if (!out.empty() && i > 0) {
      const RowShape& prev = shapes[i - 1];
      join = prev.is_prose && !prev.ends_with_colon && !prev.has_gap && !me.has_gap && !me.is_item &&
             prev.end >= 32 && me.end > me.indent && me.indent == prev.hang &&
             prev.end + me.lead_width + 1 > threshold;
    }
    if (join) {
      std::string_view l = lines[i];
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      out.back() += ' ';
      out.back() += l;
    } else {
      out.push_back(std::move(lines[i]));
    }
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '\n';
    result += out[i];
  }
  if (trailing_lf) result += '\n';
  return result;
}

std::string clipboard_text(std::string text) {
  if (!TERMINAL_COPY_TIDY.load(std::memory_order_acquire)) return text;
  return tidy_copied_text(text);
}

}  // namespace termview
