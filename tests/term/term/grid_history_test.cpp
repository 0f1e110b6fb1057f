#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "term/grid.hpp"

using namespace term;

namespace {

Cell ch(char32_t c) {
  Cell x;
  x.c = c;
  return x;
}

// A row holding every kind of cell the scrollback must keep exactly.
Row varied_row(std::size_t cols, int seed) {
  Row r;
  r.cells.assign(cols, Cell{});
  auto link = std::make_shared<const Hyperlink>(Hyperlink{"id" + std::to_string(seed), "https://example.com/x"});
  ExtraRef linked = ExtraRef::make(CellExtra{{}, link, std::nullopt});
  for (std::size_t c = 0; c < cols; ++c) r.cells[c] = ch(static_cast<char32_t>(U'a' + (c + seed) % 26));
  r.cells[1].fg = Color::indexed(static_cast<uint8_t>(200 + seed % 50));
  r.cells[2].bg = Color::spec(Rgb{1, 2, static_cast<uint8_t>(seed)});
  r.cells[3].flags = flags::BOLD | flags::UNDERLINE;
  r.cells[4].c = U'\u4e2d';  // wide character and its spacer
  r.cells[4].flags = flags::WIDE_CHAR;
  r.cells[5].c = U' ';
  r.cells[5].flags = flags::WIDE_CHAR_SPACER;
  r.cells[6].c = U'e';
  r.cells[6].extra = ExtraRef::make(CellExtra{{U'\u0301'}, nullptr, Color::indexed(3)});  // combining mark
  r.cells[7].extra = linked;
  r.cells[8].extra = linked;
  r.cells[9].c = 0x10FFFF;
  r.cells[10].c = 0;
  // Erased with a coloured background: trailing blanks that are not default.
  for (std::size_t c = cols - 3; c < cols; ++c) {
    r.cells[c] = ch(U' ');
    r.cells[c].bg = Color::named(named::RED);
  }
  r.wrapped = seed % 2 == 1;
  return r;
}

Row blank_tail_row(std::size_t cols) {
  Row r;
  r.cells.assign(cols, Cell{});
  r.cells[0] = ch(U'x');
  return r;
}

void expect_same(const Row& want, const Row& got, const std::string& where) {
  ASSERT_EQ(want.cells.size(), got.cells.size()) << where;
  EXPECT_EQ(want.wrapped, got.wrapped) << where;
  for (std::size_t c = 0; c < want.cells.size(); ++c) {
    const Cell& a = want.cells[c];
    const Cell& b = got.cells[c];
    EXPECT_EQ(a.c, b.c) << where << " col " << c;
    EXPECT_EQ(a.fg, b.fg) << where << " col " << c;
    EXPECT_EQ(a.bg, b.bg) << where << " col " << c;
    EXPECT_EQ(a.flags, b.flags) << where << " col " << c;
    EXPECT_EQ(a.zerowidth() != nullptr, b.zerowidth() != nullptr) << where << " col " << c;
    if (a.zerowidth() && b.zerowidth()) {
      EXPECT_EQ(*a.zerowidth(), *b.zerowidth()) << where;
    }
    EXPECT_EQ(a.hyperlink() != nullptr, b.hyperlink() != nullptr) << where << " col " << c;
    if (a.hyperlink() && b.hyperlink()) {
      EXPECT_EQ(*a.hyperlink(), *b.hyperlink()) << where;
    }
    EXPECT_EQ(a.underline_color(), b.underline_color()) << where << " col " << c;
  }
}

// Writes `row` as the bottom screen line and scrolls it into the scrollback.
void push_line(Grid& g, const Row& row) {
  Row& bottom = g.row(static_cast<int>(g.screen_lines()) - 1);
  bottom = row;
  g.scroll_up(0, g.screen_lines(), 1, Cell{}, true);
}

}  // namespace

TEST(GridHistory, LinesComeBackExactlyWhateverTheyHold) {
  const std::size_t cols = 30;
  Grid g(cols, 3, 100);
  std::vector<Row> pushed;
  for (int i = 0; i < 40; ++i) {
    pushed.push_back(i % 3 == 2 ? blank_tail_row(cols) : varied_row(cols, i));
    push_line(g, pushed.back());
  }
  // The pushed lines sit above the last two screen lines they passed through.
  ASSERT_EQ(g.history_size(), 40u);
  for (int i = 0; i < 38; ++i) {
    const int line = -static_cast<int>(g.history_size()) + 2 + i;
    expect_same(pushed[static_cast<std::size_t>(i)], g.row(line), "line " + std::to_string(i));
  }
}

TEST(GridHistory, FullScrollbackDropsTheOldestAndRecyclesItsStore) {
  const std::size_t cols = 120;
  Grid g(cols, 2, 500);
  auto fill = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) push_line(g, varied_row(cols, i));
  };
  fill(0, 500);
  const std::size_t full = g.history_footprint();
  fill(500, 3000);
  EXPECT_EQ(g.history_size(), 500u);
  // Recycled, not grown: the store holds the same once it has wrapped.
  EXPECT_LE(g.history_footprint(), full + 2 * 64 * 1024);
  // The newest lines are the last pushed, in order (one still on screen).
  expect_same(varied_row(cols, 3498), g.row(-1), "newest");
  expect_same(varied_row(cols, 2999), g.row(-500), "oldest");
}

TEST(GridHistory, SeveralScrollbackRowsStayReadableTogether) {
  Grid g(10, 2, 50);
  for (int i = 0; i < 30; ++i) {
    Row r;
    r.cells.assign(10, ch(static_cast<char32_t>(U'A' + i)));
    push_line(g, r);
  }
  const Row& a = g.row(-5);
  const Row& b = g.row(-4);
  const Row& c = g.row(-3);
  EXPECT_NE(a.cells[0].c, b.cells[0].c);
  EXPECT_EQ(a.cells[0].c + 1, b.cells[0].c);
  EXPECT_EQ(b.cells[0].c + 1, c.cells[0].c);
  // Scrolled further: the same line number now names a newer line.
  const char32_t before = g.row(-1).cells[0].c;
  Row r;
  r.cells.assign(10, ch(U'z'));
  push_line(g, r);
  EXPECT_EQ(g.row(-2).cells[0].c, before);
}

TEST(GridHistory, ClearAndReplaceKeepNothingStale) {
  Grid g(8, 2, 20);
  for (int i = 0; i < 10; ++i) push_line(g, blank_tail_row(8));
  ASSERT_EQ(g.row(-1).cells[0].c, U'x');
  g.clear_history();
  EXPECT_EQ(g.history_size(), 0u);
  std::vector<Row> lines;
  for (int i = 0; i < 6; ++i) {
    Row r;
    r.cells.assign(8, ch(static_cast<char32_t>(U'0' + i)));
    r.wrapped = i == 1;
    lines.push_back(r);
  }
  g.put_lines(lines, 8, 2);
  ASSERT_EQ(g.history_size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.row(i - 4).cells[0].c, static_cast<char32_t>(U'0' + i));
    EXPECT_EQ(g.row(i - 4).wrapped, i == 1);
  }
  std::vector<Row> back = g.take_lines();
  ASSERT_EQ(back.size(), 6u);
  for (int i = 0; i < 6; ++i) expect_same(lines[static_cast<std::size_t>(i)], back[static_cast<std::size_t>(i)], "taken");
}
