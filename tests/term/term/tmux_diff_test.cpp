// Differential tests: recorded byte streams of real programs go into our
// terminal core and into tmux at the same size; the screens must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "support/env.hpp"
#include "support/term_streams.hpp"
#include "support/tmux_peer.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"
#include "term/width.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;
using namespace term;

namespace {

fs::path fixtures() { return test_support::source_dir() / "tests" / "fixtures" / "term"; }

std::vector<tmux_peer::Part> parts_of(const std::string& name) {
  std::vector<std::pair<int, tmux_peer::Part>> found;
  std::regex re(name + R"(\.(\d+)\.(\d+)x(\d+)\.bin)");
  for (auto& e : fs::directory_iterator(fixtures())) {
    std::smatch m;
    std::string fn = e.path().filename().string();
    if (std::regex_match(fn, m, re))
      found.push_back({std::stoi(m[1]), tmux_peer::Part{e.path(), std::stoi(m[2]), std::stoi(m[3])}});
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<tmux_peer::Part> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Our screen line as tmux prints it: a wide character once, its spacer not.
std::string our_line(const Term& t, int line) {
  std::string s;
  const Row& row = t.grid().row(line);
  for (const Cell& c : row.cells) {
    if (c.has(flags::WIDE_CHAR_SPACER)) continue;
    util::utf8::append(s, c.c == 0 ? U' ' : c.c);
    if (auto* zw = c.zerowidth())
      for (char32_t z : *zw) util::utf8::append(s, z);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The attributes compared per cell.
struct Style {
  Color fg = Color::named(named::FOREGROUND);
  Color bg = Color::named(named::BACKGROUND);
  uint16_t flags = 0;
  bool operator==(const Style&) const = default;
};

constexpr uint16_t COMPARED = flags::BOLD | flags::DIM | flags::ITALIC | flags::ALL_UNDERLINES |
                              flags::BLINK | flags::INVERSE | flags::HIDDEN | flags::STRIKEOUT;

std::string describe(const Style& s) {
  auto col = [](Color c) {
    switch (c.kind) {
      case ColorKind::Named: return "n" + std::to_string(c.named_index());
      case ColorKind::Indexed: return "i" + std::to_string(c.index());
      case ColorKind::Spec:
        return "rgb(" + std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.c) + ")";
    }
    return std::string("?");
  };
  return "fg=" + col(s.fg) + " bg=" + col(s.bg) + " flags=" + std::to_string(s.flags);
}

std::u32string decode(const std::string& s, size_t& i) {
  std::u32string out;
  unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t cp = c;
  int need = 0;
  if (c >= 0xf0) cp = c & 7, need = 3;
  else if (c >= 0xe0) cp = c & 15, need = 2;
  else if (c >= 0xc0) cp = c & 31, need = 1;
  ++i;
  while (need-- > 0 && i < s.size()) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
  out.push_back(cp);
  return out;
}

// Reads tmux's styled capture: SGR sequences and text, into per-column styles.
// The style state runs on from one line to the next.
std::vector<Style> parse_styled(const std::string& line, Style& cur) {
  std::vector<Style> cells;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
      std::string params = line.substr(i + 2, j - i - 2);
      char fin = j < line.size() ? line[j] : 0;
      i = j + 1;
      if (fin != 'm') continue;
      std::vector<std::string> ps;
      size_t st = 0;
      while (true) {
        size_t sc = params.find(';', st);
        ps.push_back(params.substr(st, sc == std::string::npos ? std::string::npos : sc - st));
        if (sc == std::string::npos) break;
        st = sc + 1;
      }
      for (size_t k = 0; k < ps.size(); ++k) {
        const std::string& p = ps[k];
        if (p.rfind("4:", 0) == 0) {
          cur.flags &= ~flags::ALL_UNDERLINES;
          int st2 = std::stoi(p.substr(2));
          uint16_t f[] = {0, flags::UNDERLINE, flags::DOUBLE_UNDERLINE, flags::UNDERCURL,
                          flags::DOTTED_UNDERLINE, flags::DASHED_UNDERLINE};
          if (st2 >= 0 && st2 <= 5) cur.flags |= f[st2];
          continue;
        }
        int v = p.empty() ? 0 : std::stoi(p);
        auto next = [&](size_t n) { return k + n < ps.size() ? std::stoi(ps[k + n]) : 0; };
        switch (v) {
          case 0: cur = Style{}; break;
          case 1: cur.flags |= flags::BOLD; break;
          case 2: cur.flags |= flags::DIM; break;
          case 3: cur.flags |= flags::ITALIC; break;
          case 4: cur.flags = (cur.flags & ~flags::ALL_UNDERLINES) | flags::UNDERLINE; break;
          case 5: cur.flags |= flags::BLINK; break;
          case 7: cur.flags |= flags::INVERSE; break;
          case 8: cur.flags |= flags::HIDDEN; break;
          case 9: cur.flags |= flags::STRIKEOUT; break;
          case 21: cur.flags = (cur.flags & ~flags::ALL_UNDERLINES) | flags::DOUBLE_UNDERLINE; break;
          case 39: cur.fg = Color::named(named::FOREGROUND); break;
          case 49: cur.bg = Color::named(named::BACKGROUND); break;
          case 38:
          case 48: {
            Color c;
            if (next(1) == 5) {
              c = Color::indexed(static_cast<uint8_t>(next(2)));
              k += 2;
            } else {
              c = Color::spec(Rgb{static_cast<uint8_t>(next(2)), static_cast<uint8_t>(next(3)),
                                  static_cast<uint8_t>(next(4))});
              k += 4;
            }
            (v == 38 ? cur.fg : cur.bg) = c;
            break;
          }
          default:
            if (v >= 30 && v <= 37) cur.fg = Color::named(static_cast<uint16_t>(v - 30));
            else if (v >= 40 && v <= 47) cur.bg = Color::named(static_cast<uint16_t>(v - 40));
            else if (v >= 90 && v <= 97) cur.fg = Color::named(static_cast<uint16_t>(v - 90 + 8));
            else if (v >= 100 && v <= 107) cur.bg = Color::named(static_cast<uint16_t>(v - 100 + 8));
            break;
        }
      }
      continue;
    }
    std::u32string cp = decode(line, i);
    int w = char_width(cp[0]);
    if (w == 0) continue;  // joins the previous cell
    for (int k = 0; k < w; ++k) cells.push_back(cur);
  }
  return cells;
}

Style our_style(const Cell& c) {
  Style s;
  s.fg = c.fg;
  s.bg = c.bg;
  s.flags = c.flags & COMPARED;
  return s;
}

std::string our_flags(const Term& t) {
  auto b = [&](bool v) { return v ? '1' : '0'; };
  std::string f;
  f += b(t.has_mode(mode::ALT_SCREEN));
  f += b(t.has_mode(mode::SHOW_CURSOR));
  f += b(t.has_mode(mode::APP_CURSOR));
  f += b(t.has_mode(mode::MOUSE_MODE));
  f += b(t.has_mode(mode::SGR_MOUSE));
  f += b(t.has_mode(mode::INSERT));
  f += b(t.has_mode(mode::LINE_WRAP));
  f += b(t.has_mode(mode::ORIGIN));
  return f;
}

// tmux keeps line-drawing characters as letters and marks them with SO/SI
// in its styled capture; this maps them as the terminal shows them.
char32_t dec_graphics(char32_t c) {
  static const char32_t MAP[] = {
      U'\u00A0', U'◆', U'▒', U'␉', U'␌', U'␍', U'␊', U'°', U'±', U'␤', U'␋', U'┘', U'┐', U'┌',
      U'└',      U'┼', U'⎺', U'⎻', U'─', U'⎼', U'⎽', U'├', U'┤', U'┴', U'┬', U'│', U'≤', U'≥',
      U'π',      U'≠', U'£', U'·'};
  return c >= 0x5f && c <= 0x7e ? MAP[c - 0x5f] : c;
}

std::string plain_of_styled(const std::string& line, bool& acs) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    char ch = line[i];
    if (ch == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
      i = j + 1;
      continue;
    }
    if (ch == '\x0e' || ch == '\x0f') {
      acs = ch == '\x0e';
      ++i;
      continue;
    }
    std::u32string cp = decode(line, i);
    util::utf8::append(out, acs ? dec_graphics(cp[0]) : cp[0]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Plays the parts into our terminal and into tmux; the screens must agree in
// text, cursor, modes and the attributes of every printed cell.
void expect_same_screen(const std::vector<tmux_peer::Part>& parts) {
  Term t(Config{}, static_cast<size_t>(parts[0].cols), static_cast<size_t>(parts[0].rows));
  Processor p;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) t.resize(static_cast<size_t>(parts[i].cols), static_cast<size_t>(parts[i].rows));
    std::string bytes = test_support::read_file(parts[i].file);
    p.advance(t, bytes);
  }
  tmux_peer::Screen ref = tmux_peer::play(parts, test_support::sandbox() / "tmux");

  // Text, line by line.
  int rows = static_cast<int>(t.screen_lines());
  ASSERT_LE(ref.text.size(), static_cast<size_t>(rows));
  int text_diffs = 0;
  bool acs = false;
  for (int l = 0; l < rows; ++l) {
    std::string want =
        l < static_cast<int>(ref.styled.size()) ? plain_of_styled(ref.styled[static_cast<size_t>(l)], acs) : "";
    std::string got = our_line(t, l);
    if (got != want && text_diffs++ < 8)
      ADD_FAILURE() << "line " << l << "\n  tmux: [" << want << "]\n  ours: [" << got << "]";
  }
  EXPECT_EQ(text_diffs, 0);

  // Cursor and modes.
  // tmux shows a pending wrap as the column past the last.
  EXPECT_EQ(static_cast<int>(t.cursor().point.column) + (t.cursor().input_needs_wrap ? 1 : 0), ref.cursor_x);
  EXPECT_EQ(t.cursor().point.line, ref.cursor_y);
  EXPECT_EQ(our_flags(t), ref.flags) << "alt, cursor, app cursor, mouse, sgr, insert, wrap, origin";

  // Attributes of every cell that tmux printed.
  int style_diffs = 0;
  Style pen;
  for (int l = 0; l < rows && l < static_cast<int>(ref.styled.size()); ++l) {
    auto want = parse_styled(ref.styled[static_cast<size_t>(l)], pen);
    const Row& row = t.grid().row(l);
    for (size_t c = 0; c < want.size() && c < row.cells.size(); ++c) {
      if (row.cells[c].has(flags::WIDE_CHAR_SPACER)) continue;
      Style got = our_style(row.cells[c]);
      if (!(got == want[c]) && style_diffs++ < 8)
        ADD_FAILURE() << "style at line " << l << " col " << c << "\n  tmux: " << describe(want[c])
                      << "\n  ours: " << describe(got);
    }
  }
  EXPECT_EQ(style_diffs, 0);
}

class TmuxDiff : public ::testing::TestWithParam<std::string> {};

TEST_P(TmuxDiff, ScreenMatchesTmux) {
  if (!tmux_peer::available()) GTEST_SKIP() << "tmux is not installed";
  auto parts = parts_of(GetParam());
  ASSERT_FALSE(parts.empty()) << "no fixture for " << GetParam();
  expect_same_screen(parts);
}

// The escape-heavy stream of the terminal benchmark, its final screen.
TEST(TmuxDiffStream, EscapeHeavyStreamMatchesTmux) {
  if (!tmux_peer::available()) GTEST_SKIP() << "tmux is not installed";
  auto file = test_support::sandbox() / "escape-heavy.bin";
  test_support::write_file(file, term_streams::escape_heavy(term_streams::BENCH_BYTES, 120, 40));
  expect_same_screen({tmux_peer::Part{file, 120, 40}});
}

INSTANTIATE_TEST_SUITE_P(Recorded, TmuxDiff,
                         ::testing::Values("shell", "vim", "less", "htop", "wide", "resize", "vimresize"));

}  // namespace
