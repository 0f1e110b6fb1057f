// Painted cells of the terminal view: colours through the theme, cell
// attributes and the snapshot's cursor.
#include <gtest/gtest.h>

#include "term/processor.hpp"
#include "term/term.hpp"
#include "termview.hpp"

using termview::Rgba;

namespace {

Rgba op(theme::ThemeColor c) { return Rgba{c.r, c.g, c.b, 255}; }

const Rgba BG{7, 10, 14, 255};

struct Screen {
  term::Term t{term::Config{}, 10, 3};
  term::Processor p;
  theme::ThemePalette palette;
  Screen& feed(std::string_view s) {
    p.advance(t, s);
    return *this;
  }
  termview::TerminalSnapshot snap() { return termview::terminal_snapshot(t, 10, 3, palette, BG); }
};

TEST(ResolveColor, TableOfTerminalColours) {
  theme::ThemePalette pal;
  termview::DynamicColors none{};
  termview::DynamicColors set{};
  set[3] = term::Rgb{1, 2, 3};
  set[200] = term::Rgb{4, 5, 6};
  set[term::named::FOREGROUND] = term::Rgb{7, 8, 9};
  using term::Color;
  struct Case {
    Color color;
    const termview::DynamicColors* dynamic;
    Rgba want;
  } cases[] = {
      {Color::spec({10, 20, 30}), &none, {10, 20, 30, 255}},
      {Color::indexed(1), &none, op(pal.terminal_ansi[1])},
      {Color::indexed(16), &none, {0, 0, 0, 255}},
      {Color::indexed(21), &none, {0, 0, 255, 255}},
      {Color::indexed(196), &none, {255, 0, 0, 255}},
      {Color::indexed(110), &none, {135, 175, 215, 255}},
      {Color::indexed(232), &none, {8, 8, 8, 255}},
      {Color::indexed(255), &none, {238, 238, 238, 255}},
      {Color::indexed(3), &set, {1, 2, 3, 255}},
      {Color::indexed(200), &set, {4, 5, 6, 255}},
      {Color::named(3), &set, {1, 2, 3, 255}},
      {Color::named(9), &none, op(pal.terminal_ansi[9])},
      {Color::named(term::named::FOREGROUND), &none, op(pal.text)},
      {Color::named(term::named::FOREGROUND), &set, {7, 8, 9, 255}},
      {Color::named(term::named::BRIGHT_FOREGROUND), &none, op(pal.text)},
      {Color::named(term::named::BACKGROUND), &none, BG},
      {Color::named(term::named::CURSOR), &none, op(pal.accent)},
      {Color::named(term::named::DIM_BLACK + 2), &none, termview::dim_color(op(pal.terminal_ansi[2]))},
      {Color::named(term::named::DIM_FOREGROUND), &none, termview::dim_color(op(pal.text))},
  };
  for (const auto& c : cases) {
    Rgba got = termview::resolve_color(c.color, pal, BG, *c.dynamic);
    EXPECT_EQ(got, c.want) << "kind " << int(c.color.kind) << " value " << int(c.color.a) << "/" << int(c.color.b)
                           << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(DimColor, TwoThirdsOfEachChannelAlphaKept) {
  EXPECT_EQ(termview::dim_color({255, 3, 100, 255}), (Rgba{170, 2, 66, 255}));
  EXPECT_EQ(termview::dim_color({90, 90, 90, 128}), (Rgba{60, 60, 60, 128}));
  EXPECT_EQ(termview::dim_color({90, 90, 90, 0}), (Rgba{0, 0, 0, 0}));
}

TEST(CellPaint, AttributesChangeTheColours) {
  Screen s;
  const auto& pal = s.palette;
  // bold green, inverse, inverse+bold red on default, dim, hidden, underline
  // with its own colour, strike.
  s.feed("\x1b[1;32mA\x1b[0m\x1b[7mB\x1b[0m\x1b[1;7;31mC\x1b[0m\x1b[2mD\x1b[0m\x1b[8mE\x1b[0m"
         "\x1b[4;58;2;1;2;3mF\x1b[0m\x1b[9mG\x1b[0m\x1b[44mH");
  auto row = s.snap().rows[0];
  EXPECT_EQ(row[0].fg, op(pal.terminal_ansi[10]));  // bold brightens green
  EXPECT_EQ(row[0].bg, BG);
  EXPECT_EQ(row[1].fg, BG);  // inverse swaps the default colours
  EXPECT_EQ(row[1].bg, op(pal.text));
  EXPECT_EQ(row[2].fg, BG);  // inverse first, then bold brightens the new foreground
  EXPECT_EQ(row[2].bg, op(pal.terminal_ansi[1]));
  EXPECT_EQ(row[3].fg, termview::dim_color(op(pal.text)));
  EXPECT_EQ(row[4].fg, row[4].bg);  // hidden
  ASSERT_TRUE(row[5].marks.underline);
  EXPECT_EQ(*row[5].marks.underline, (Rgba{1, 2, 3, 255}));
  EXPECT_FALSE(row[5].marks.strike);
  EXPECT_TRUE(row[6].marks.strike);
  EXPECT_FALSE(row[6].marks.underline);
  EXPECT_EQ(row[7].bg, op(pal.terminal_ansi[4]));
  EXPECT_EQ(row[8].glyph.ch, U' ');  // untouched cells are blank
  EXPECT_EQ(row[9].fg, op(pal.terminal_foreground));
}

TEST(PaintedGlyph, SpacersAndClusters) {
  Screen s;
  s.feed("\xe4\xb8\xad" "e\xcc\x81");  // a wide character, then e + combining acute
  auto row = s.snap().rows[0];
  EXPECT_EQ(row[0].glyph.kind, termview::PaintedGlyph::Kind::Char);
  EXPECT_EQ(row[0].glyph.ch, U'\u4e2d');
  EXPECT_EQ(row[1].glyph.kind, termview::PaintedGlyph::Kind::Spacer);
  EXPECT_EQ(row[2].glyph.kind, termview::PaintedGlyph::Kind::Cluster);
  EXPECT_EQ(row[2].glyph.cluster, std::u32string(U"e\u0301"));
}

TEST(Snapshot, CursorShowsOnlyWhenVisibleAndNotScrolledBack) {
  Screen s;
  s.feed("ab\r\ncd");
  auto snap = s.snap();
  ASSERT_TRUE(snap.cursor);
  EXPECT_EQ((*snap.cursor)[0], 1);
  EXPECT_EQ((*snap.cursor)[1], 2);
  EXPECT_FALSE(snap.scrolled_back);

  s.feed("\x1b[?25l");
  EXPECT_FALSE(s.snap().cursor);
  s.feed("\x1b[?25h");

  // Scrolled back: the view shows older lines and no cursor.
  s.feed("\r\n3\r\n4\r\n5");
  s.t.scroll_display(term::Scroll::by(1));
  snap = s.snap();
  EXPECT_TRUE(snap.scrolled_back);
  EXPECT_FALSE(snap.cursor);
  EXPECT_EQ(snap.rows[0][0].glyph.ch, U'c');
}

TEST(Snapshot, ProgramCursorColourWins) {
  Screen s;
  EXPECT_EQ(termview::cursor_color(s.t, s.palette), op(s.palette.terminal_cursor));
  s.feed("\x1b]12;rgb:10/20/30\x07");
  EXPECT_EQ(termview::cursor_color(s.t, s.palette), (Rgba{0x10, 0x20, 0x30, 255}));
}

}  // namespace
