// The terminal view: painted cells and their colours, cluster repair, row
// helpers, snapshots and the records that leave the view, grid fit and the
// cursor's phases.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage.hpp"
#include "support/env.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"
#include "termview/termview.hpp"
#include "util/utf8.hpp"

using termview::Color;
using termview::PaintedGlyph;

namespace {

// A glass-like theme: the terminal background is translucent, so that the
// alpha rules show.
termview::ViewColors test_colors() {
  termview::ViewColors c;
  c.palette = theme::RuntimePalette::from_definition(theme::ThemeDefinition{});
  c.terminal_bg = termview::premultiply(20, 24, 30, 200);
  c.content_alpha = 230;
  c.role_tint = true;
  c.search_hit = theme::alpha(Color{255, 200, 0, 255}, 112);
  c.search_current = theme::alpha(Color{255, 200, 0, 255}, 242);
  return c;
}

struct Screen {
  term::Term t;
  term::Processor p;
  termview::ViewColors colors = test_colors();
  explicit Screen(std::size_t cols = 10, std::size_t rows = 3, std::size_t history = 10000)
      : t(term::Config{history}, cols, rows) {}
  Screen& feed(std::string_view s) {
    p.advance(t, s);
    return *this;
  }
  termview::TerminalSnapshot snap(std::span<const term_search::HitRun> hits = {}) {
    return termview::terminal_snapshot(t, std::uint16_t(t.columns()), std::uint16_t(t.screen_lines()), false, false,
                                       hits, colors);
  }
};

// The paint of one cell with the test colours.
termview::CellPaint paint(const term::Cell& cell, const std::optional<termview::Fill>& fill = std::nullopt,
                          bool selected = false) {
  const auto c = test_colors();
  return termview::resolve_cell_paint(cell, c.palette, c.terminal_bg, c.content_alpha, fill, termview::DynamicColors{},
                                      selected, c.palette.terminal_selection_foreground,
                                      c.palette.terminal_selection_background, c.role_tint);
}

Color with_alpha(Color straight, std::uint8_t a) { return termview::premultiply(straight.r, straight.g, straight.b, a); }

TEST(ResolveColor, TableOfTerminalColours) {
  const auto pal = test_colors().palette;
  const Color bg = test_colors().terminal_bg;
  termview::DynamicColors none{};
  termview::DynamicColors set{};
  set[3] = term::Rgb{1, 2, 3};
  set[200] = term::Rgb{4, 5, 6};
  set[term::named::FOREGROUND] = term::Rgb{7, 8, 9};
  using term::Color;
  struct Case {
    term::Color color;
    const termview::DynamicColors* dynamic;
    termview::Color want;
  } cases[] = {
      {Color::spec({10, 20, 30}), &none, {10, 20, 30, 255}},
      {Color::indexed(1), &none, pal.terminal_ansi[1]},
      {Color::indexed(16), &none, {0, 0, 0, 255}},
      {Color::indexed(21), &none, {0, 0, 255, 255}},
      {Color::indexed(196), &none, {255, 0, 0, 255}},
      {Color::indexed(110), &none, {135, 175, 215, 255}},
      {Color::indexed(232), &none, {8, 8, 8, 255}},
      {Color::indexed(255), &none, {238, 238, 238, 255}},
      {Color::indexed(3), &set, {1, 2, 3, 255}},
      {Color::indexed(200), &set, {4, 5, 6, 255}},
      {Color::named(3), &set, {1, 2, 3, 255}},
      {Color::named(9), &none, pal.terminal_ansi[9]},
      {Color::named(term::named::FOREGROUND), &none, pal.text},
      {Color::named(term::named::FOREGROUND), &set, {7, 8, 9, 255}},
      {Color::named(term::named::BRIGHT_FOREGROUND), &none, pal.text},
      {Color::named(term::named::BACKGROUND), &none, bg},
      {Color::named(term::named::CURSOR), &none, pal.accent},
      {Color::named(term::named::DIM_BLACK + 1), &none, termview::dim_color(pal.terminal_ansi[1])},
      {Color::named(term::named::DIM_FOREGROUND), &none, termview::dim_color(pal.text)},
  };
  for (const auto& c : cases) {
    auto got = termview::resolve_color(c.color, pal, bg, *c.dynamic);
    EXPECT_EQ(got, c.want) << "kind " << int(c.color.kind) << " value " << int(c.color.a) << "/" << int(c.color.b)
                           << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(DimColor, TwoThirdsOfTheStraightChannels) {
  EXPECT_EQ(termview::dim_color({255, 3, 100, 255}), (Color{170, 2, 66, 255}));
  // 128-alpha grey 90 premultiplied is 45; its straight 90 dims to 60, which
  // premultiplies to 30 (a straight-alpha dim would give 30 too, but of 45).
  EXPECT_EQ(termview::dim_color(with_alpha({90, 90, 90, 255}, 128)), with_alpha({60, 60, 60, 255}, 128));
  EXPECT_EQ(termview::dim_color({0, 0, 0, 0}), (Color{0, 0, 0, 0}));
}

TEST(CellPaint, AttributesChangeTheColours) {
  Screen s;
  const auto& pal = s.colors.palette;
  const Color bg = s.colors.terminal_bg;
  // bold green, inverse, inverse+bold red on default, dim, hidden, underline
  // with its own colour, strike, blue background.
  s.feed("\x1b[1;32mA\x1b[0m\x1b[7mB\x1b[0m\x1b[1;7;31mC\x1b[0m\x1b[2mD\x1b[0m\x1b[8mE\x1b[0m"
         "\x1b[4;58;2;1;2;3mF\x1b[0m\x1b[9mG\x1b[0m\x1b[44mH");
  auto row = s.snap().rows[0];
  EXPECT_EQ(row[0].fg, pal.terminal_ansi[10]);  // bold brightens green
  EXPECT_EQ(row[0].bg, bg);
  // Inverse with the default colours: the text colour becomes the
  // background at the content alpha, the terminal background the text.
  EXPECT_EQ(row[1].fg, bg);
  EXPECT_EQ(row[1].bg, with_alpha(pal.text, s.colors.content_alpha));
  EXPECT_EQ(row[2].fg, bg);  // inverse first, then bold brightens the new foreground
  EXPECT_EQ(row[2].bg, with_alpha(pal.terminal_ansi[1], s.colors.content_alpha));
  EXPECT_EQ(row[3].fg, termview::dim_color(pal.text));
  EXPECT_EQ(row[4].fg, row[4].bg);  // hidden
  ASSERT_TRUE(row[5].marks.underline);
  EXPECT_EQ(*row[5].marks.underline, (Color{1, 2, 3, 255}));
  EXPECT_FALSE(row[5].marks.strike);
  EXPECT_TRUE(row[6].marks.strike);
  EXPECT_FALSE(row[6].marks.underline);
  EXPECT_EQ(row[7].bg, with_alpha(pal.terminal_ansi[4], s.colors.content_alpha));
  EXPECT_EQ(row[8].glyph, PaintedGlyph::character(U' '));  // untouched cells are blank
  EXPECT_EQ(row[9].fg, pal.text);  // a grid cell in the default foreground
}

TEST(CellPaint, BoldAndDimTable) {
  const auto pal = test_colors().palette;
  using term::Color;
  struct Case {
    term::Color fg;
    std::uint16_t flags;
    termview::Color want;
  } cases[] = {
      {Color::named(1), term::flags::BOLD, pal.terminal_ansi[9]},
      {Color::spec({1, 2, 3}), term::flags::BOLD, {1, 2, 3, 255}},
      {Color::named(1), term::flags::BOLD | term::flags::DIM, termview::dim_color(pal.terminal_ansi[9])},
      {Color::named(term::named::DIM_BLACK + 1), term::flags::BOLD, pal.terminal_ansi[1]},
      {Color::indexed(2), term::flags::BOLD, pal.terminal_ansi[10]},
  };
  for (const auto& c : cases) {
    term::Cell cell;
    cell.fg = c.fg;
    cell.flags = c.flags;
    EXPECT_EQ(paint(cell).fg, c.want) << int(c.fg.a) << " flags " << c.flags;
  }
  term::Cell hidden;
  hidden.flags = term::flags::INVERSE | term::flags::HIDDEN;
  EXPECT_EQ(paint(hidden).fg, paint(hidden).bg);
}

TEST(CellPaint, AFillNearTheBackgroundTakesTheTerminalAlpha) {
  const auto c = test_colors();
  const termview::Fill fill{termview::BgKey{termview::BgKey::Kind::Direct, 0x10205a}, Color{16, 32, 90, 255}};
  term::Cell near_cell, far_cell;
  near_cell.bg = term::Color::spec({26, 42, 100});  // +10 each
  far_cell.bg = term::Color::spec({16, 90, 32});
  EXPECT_EQ(paint(near_cell, fill).bg, with_alpha({26, 42, 100, 255}, c.terminal_bg.a));
  EXPECT_EQ(paint(far_cell, fill).bg, with_alpha({16, 90, 32, 255}, c.content_alpha));
  EXPECT_EQ(paint(near_cell).bg, with_alpha({26, 42, 100, 255}, c.content_alpha));  // without a fill
}

TEST(CellPaint, SelectionAndRoleTint) {
  const auto c = test_colors();
  term::Cell user;
  user.extra = term::ExtraRef::make(term::CellExtra{{}, std::make_shared<term::Hyperlink>(term::Hyperlink{"1", "wendrix-role:user"}), {}});
  const Color tinted = paint(user).bg;
  EXPECT_NE(tinted, c.terminal_bg);
  EXPECT_EQ(tinted.a, c.terminal_bg.a);
  // A selected cell ignores the tint.
  EXPECT_EQ(paint(user, std::nullopt, true).bg, c.palette.terminal_selection_background);
  term::Cell other = user;
  other.extra = term::ExtraRef::make(term::CellExtra{{}, std::make_shared<term::Hyperlink>(term::Hyperlink{"2", "https://x"}), {}});
  EXPECT_EQ(paint(other).bg, c.terminal_bg);

  term::Cell underlined;
  underlined.flags = term::flags::UNDERLINE;
  const auto sel = paint(underlined, std::nullopt, true);
  EXPECT_EQ(sel.fg, c.palette.terminal_selection_foreground);
  EXPECT_EQ(sel.marks.underline, std::optional(c.palette.terminal_selection_foreground));
}

TEST(PaintedGlyph, NulSpacersAndZeroWidthCap) {
  term::Cell nul;
  nul.c = 0;
  EXPECT_EQ(termview::painted_glyph(nul), PaintedGlyph::character(U' '));
  term::Cell marks;
  marks.c = U'e';
  term::CellExtra extra;
  extra.zerowidth.assign(20, U'\u0301');
  marks.extra = term::ExtraRef::make(extra);
  std::string want = "e";
  for (int i = 0; i < 16; ++i) want += "\xcc\x81";
  EXPECT_EQ(termview::painted_glyph(marks), PaintedGlyph::cluster_of(want));
  term::Cell spacer;
  spacer.flags = term::flags::WIDE_CHAR_SPACER;
  EXPECT_EQ(termview::painted_glyph(spacer).kind, PaintedGlyph::Kind::Spacer);
}

termview::PaintedRow row_of(std::initializer_list<PaintedGlyph> glyphs) {
  termview::PaintedRow row;
  for (const auto& g : glyphs) row.push_back(termview::PaintedCell{g, {}, {}, {}});
  return row;
}

TEST(ClusterRow, MergesSplitClusters) {
  using G = PaintedGlyph;
  std::string scratch;
  // Thumbs up, then a skin-tone modifier in the next wide cell.
  auto row = row_of({G::character(U'\U0001F44D'), G::spacer(), G::character(U'\U0001F3FD'), G::spacer(),
                     G::character(U'x')});
  termview::cluster_row(row, scratch);
  EXPECT_EQ(row[0].glyph, G::cluster_of("\U0001F44D\U0001F3FD"));
  EXPECT_EQ(row[2].glyph.kind, G::Kind::Spacer);
  EXPECT_EQ(row[4].glyph, G::character(U'x'));

  // "a" and a combining accent that the grid gave its own cell.
  row = row_of({G::character(U'a'), G::character(U'\u0301'), G::character(U'b')});
  termview::cluster_row(row, scratch);
  EXPECT_EQ(row[0].glyph, G::cluster_of("a\u0301"));
  EXPECT_EQ(row[1].glyph.kind, G::Kind::Spacer);

  // A joiner sequence: the second emoji keeps its own cell.
  row = row_of({G::cluster_of("\U0001F468\u200D"), G::spacer(), G::character(U'\U0001F469'), G::spacer()});
  termview::cluster_row(row, scratch);
  EXPECT_EQ(row[0].glyph, G::cluster_of("\U0001F468\u200D\U0001F469"));
  EXPECT_EQ(row[2].glyph, G::character(U'\U0001F469'));

  // ASCII after a wide emoji never merges.
  row = row_of({G::character(U'\U0001F600'), G::spacer(), G::character(U'a')});
  const auto before = row;
  termview::cluster_row(row, scratch);
  EXPECT_EQ(row, before);
}

TEST(ClusterRow, AClusterCoversAtMost32Cells) {
  using G = PaintedGlyph;
  // A base and 40 combining marks, each in its own cell: the merge stops
  // before the candidate whose cluster would reach past 32 cells.
  termview::PaintedRow row = row_of({G::character(U'a')});
  for (int i = 0; i < 40; ++i) row.push_back(termview::PaintedCell{G::character(U'\u0301'), {}, {}, {}});
  std::string scratch;
  termview::cluster_row(row, scratch);
  std::string want = "a";
  for (int i = 0; i < 31; ++i) want += "\xcc\x81";
  EXPECT_EQ(row[0].glyph, G::cluster_of(want));
  EXPECT_EQ(row[31].glyph.kind, G::Kind::Spacer);
  // The walk goes on from the first cell left out.
  EXPECT_NE(row[32].glyph.kind, G::Kind::Spacer);
}

TEST(Text, ExtendsClusterAndDisplayWidth) {
  EXPECT_TRUE(termview::extends_cluster("a\u0301", 1));
  EXPECT_FALSE(termview::extends_cluster("ab", 1));
  EXPECT_FALSE(termview::extends_cluster("a\u0301", 0));
  EXPECT_FALSE(termview::extends_cluster("a\u0301", 3));
  EXPECT_FALSE(termview::extends_cluster("a\u0301b", 1));  // the cluster does not run to the end

  struct Case {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"abc", 3},           {"\xe4\xb8\xad", 2},         {"e\xcc\x81", 1},
      {"\r\n", 1},          {"\x01", 1},                 {"\U0001F468\u200D\U0001F469", 2},
      {"\u2764\uFE0F", 2},  {"1\uFE0F\u20E3", 2},        {"\U0001F1E9\U0001F1EA", 2},
      {"\u00e9", 1},        {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(termview::display_width(c.text), c.width) << c.text;
}

TEST(Text, RowEdges) {
  EXPECT_EQ(termview::content_end(U"abcd   \u2502"), 4u);
  EXPECT_EQ(termview::content_end(U"\u2502"), 0u);
  EXPECT_EQ(termview::content_end(U"a|"), 1u);
  EXPECT_EQ(termview::content_end(U"ab  "), 2u);
  EXPECT_EQ(termview::content_end(U"   "), 0u);
  EXPECT_EQ(termview::hanging_indent_len(U"  \u2502  word"), 5u);
  EXPECT_EQ(termview::hanging_indent_len(U"   "), 3u);
  EXPECT_EQ(termview::hanging_indent_len(U" x"), 1u);
}

TEST(ScanRow, HoverOnTheRightHalfOfAWideCharacter) {
  Screen s;
  s.feed("a\xe4\xb8\xad" "b");
  auto scan = termview::scan_row(s.t, 0, 2, 0);
  EXPECT_EQ(scan.text, std::u32string(U"a\u4e2db") + std::u32string(6, U' '));
  ASSERT_TRUE(scan.hover);
  EXPECT_EQ(*scan.hover, 1u);
  EXPECT_EQ(scan.cells[2].column, 3u);
  EXPECT_TRUE(termview::scan_row(s.t, 99, 0, 0).text.empty());
}

// A 10 x 10 screen whose first `blue` cells are indexed blue, the next
// `deflt` cells the default background and the rest each row's own colour.
std::string fill_screen(int blue, int deflt, std::string_view blue_sgr = "\x1b[48;5;21m") {
  std::string out;
  for (int i = 0; i < 100; ++i) {
    if (i < blue) out += blue_sgr;
    else if (i < blue + deflt) out += "\x1b[49m";
    else out += "\x1b[48;5;" + std::to_string(124 + (i % 10)) + "m";  // ten reds and pinks
    out += ' ';
  }
  return out + "\x1b[0m";
}

TEST(Snapshot, FillDetection) {
  struct Case {
    int blue, deflt;
    bool fill;
  } cases[] = {{70, 0, true}, {55, 10, true}, {55, 0, false}, {59, 0, false}, {60, 0, true}};
  for (const auto& c : cases) {
    Screen s(10, 10);
    s.feed(fill_screen(c.blue, c.deflt));
    const auto snap = s.snap();
    const Color blue = termview::premultiply(0, 0, 255, s.colors.terminal_bg.a);
    EXPECT_EQ(snap.fill == blue, c.fill) << c.blue << "% blue, " << c.deflt << "% default";
    // Fill cells take the terminal background's alpha, the others the
    // content alpha.
    if (c.fill) EXPECT_EQ(snap.rows[0][0].bg, blue);
    else EXPECT_EQ(snap.rows[0][0].bg, termview::premultiply(0, 0, 255, s.colors.content_alpha));
  }
}

// The fill of a 10 x 10 screen: 35 cells of one background, 35 of another,
// the rest red.
Color fill_of(std::string_view first, std::string_view second) {
  Screen s(10, 10);
  std::string out;
  for (int i = 0; i < 100; ++i) out += std::string(i < 35 ? first : i < 70 ? second : "\x1b[48;5;196m") + " ";
  s.feed(out);
  return s.snap().fill;
}

TEST(Snapshot, NearShadesCountTogetherAndTheThirteenthColourIsIgnored) {
  const Color none = test_colors().terminal_bg;
  // Two shades of a blue 5 steps apart in every channel count together; a
  // blue and a green of similar brightness do not.
  EXPECT_NE(fill_of("\x1b[48;2;20;30;120m", "\x1b[48;2;25;35;125m"), none);
  EXPECT_EQ(fill_of("\x1b[48;2;20;30;120m", "\x1b[48;2;20;120;30m"), none);
  // Twelve colours take the first 12 cells; the 13th colour covers the
  // remaining 88 and is never counted.
  Screen s(10, 10);
  std::string out;
  for (int i = 0; i < 100; ++i) out += "\x1b[48;5;" + std::to_string(i < 12 ? 16 + 20 * i : 21) + "m ";
  s.feed(out);
  EXPECT_EQ(s.snap().fill, none);
}

TEST(Snapshot, HitRunsTintTheirCells) {
  Screen s(10, 2);
  s.feed("abcdefghij");
  const std::vector<term_search::HitRun> hits{{0, 2, 3, false}, {1, 0, 2, true}, {0, 10, 4, false}};
  const auto snap = s.snap(hits);
  const auto plain = s.snap();
  EXPECT_NE(snap.rows[0][2].bg, plain.rows[0][2].bg);
  EXPECT_EQ(snap.rows[0][5].bg, plain.rows[0][5].bg);  // past the run's length
  EXPECT_NE(snap.rows[1][0].bg, snap.rows[0][2].bg);   // the current hit has its own colour
  // A light hit colour turns the text dark.
  EXPECT_EQ(snap.rows[1][0].fg, (Color{10, 13, 18, 255}));
  EXPECT_EQ(snap.rows[0][9], plain.rows[0][9]);  // a run beyond the last column does nothing
}

TEST(Snapshot, ScrolledBackHasNoCursorAndExtraRowsComeFromHistory) {
  Screen s(10, 3);
  s.feed("ab\r\ncd");
  auto snap = s.snap();
  ASSERT_TRUE(snap.cursor);
  EXPECT_EQ((*snap.cursor)[0], 1);
  EXPECT_EQ((*snap.cursor)[1], 2);
  s.feed("\x1b[?25l");
  EXPECT_FALSE(s.snap().cursor);
  s.feed("\x1b[?25h\r\n3\r\n4\r\n5");
  s.t.scroll_display(term::Scroll::by(1));
  snap = termview::terminal_snapshot(s.t, 10, 3, true, true, {}, s.colors);
  EXPECT_TRUE(snap.scrolled_back);
  EXPECT_FALSE(snap.cursor);
  EXPECT_EQ(snap.lead_rows, 1u);
  ASSERT_EQ(snap.rows.size(), 5u);
  EXPECT_EQ(snap.rows[0][0].glyph, PaintedGlyph::character(U'a'));
  EXPECT_EQ(snap.rows[1][0].glyph, PaintedGlyph::character(U'c'));
  EXPECT_EQ(snap.rows[4][0].glyph, PaintedGlyph::character(U'5'));
  const auto grid = termview::companion_grid(s.t, 10, 3, s.colors);
  EXPECT_FALSE(grid.cursor);
  EXPECT_EQ(grid.lines.size(), 3u);
}

TEST(Companion, RowsAsRuns) {
  const auto c = test_colors();
  Screen s(60, 3);
  s.feed("ok   \r\n\x1b[41mred  \x1b[0m\r\nkey ghp_abcdefghijklmnopqrstuvwxyz0123456789");
  const auto grid = termview::companion_grid(s.t, 60, 3, c);
  ASSERT_EQ(grid.lines.size(), 3u);
  ASSERT_EQ(grid.lines[0].size(), 1u);
  EXPECT_EQ(grid.lines[0][0].text, "ok");  // spaces on the fill are dropped
  ASSERT_EQ(grid.lines[1].size(), 1u);
  EXPECT_EQ(grid.lines[1][0].text, "red  ");  // a coloured run keeps them
  // The secret row leaves as one plain run.
  ASSERT_EQ(grid.lines[2].size(), 1u);
  EXPECT_EQ(grid.lines[2][0].text.find("ghp_"), std::string::npos) << grid.lines[2][0].text;
  EXPECT_EQ(grid.lines[2][0].bg, grid.fill);
  const auto u = termview::unmultiply(c.terminal_bg);
  EXPECT_EQ(grid.fill, (core::companion::frames::Rgb{u.r, u.g, u.b}));
  EXPECT_EQ(grid.cursor, (std::optional<std::array<std::uint16_t, 2>>{{2, 44}}));
  EXPECT_EQ(grid.lines[1][0].to_json().dump(), "[\"red  \",\"" + std::to_string(c.palette.text.r) + ", " +
                                                  std::to_string(c.palette.text.g) + ", " +
                                                  std::to_string(c.palette.text.b) + "\",\"" +
                                                  grid.lines[1][0].to_json()[2].get<std::string>() + "\",0]");
}

TEST(Companion, HistoryIsTheLastLinesScrubbed) {
  Screen s(60, 50);
  std::string out;
  for (int i = 0; i < 1050; ++i) out += "line " + std::to_string(i) + "\r\n";
  out += "token ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  s.feed(out);
  const auto lines = termview::companion_history(s.t, 60, 400);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines[0], "line 651");
  EXPECT_EQ(lines.back(), "token [redacted:github-token]");

  Screen blank(10, 5);
  blank.feed("a\r\n\r\n\r\n");
  EXPECT_EQ(termview::companion_history(blank.t, 10, 400), std::vector<std::string>{"a"});
}

TEST(Styled, HistoryPagesAndTheClampedWidth) {
  Screen s(8, 4);
  std::string out;
  for (int i = 0; i < 69; ++i) out += "\x1b[1m" + std::to_string(i) + "\x1b[0m\r\n";
  s.feed(out);
  ASSERT_EQ(s.t.grid().history_size(), 66u);
  const auto pages = termview::styled_history_pages(s.t, 200, 30, 65);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].rows[0].size(), 8u);  // clamped to the terminal's columns
  EXPECT_EQ(pages[0].rows[0][0].ch, U'1');  // line 1: the 65 most recent of 66
  EXPECT_EQ(pages[0].rows[0][0].style, 1);
  EXPECT_TRUE(pages[2].scrolled_back);
  EXPECT_EQ(pages[2].rows[4][0].ch, U'6');
  EXPECT_EQ(pages[2].rows[5][0].ch, U' ');
  EXPECT_EQ(pages[2].rows[5][0].style, 0);
  EXPECT_TRUE(termview::styled_history_pages(s.t, 8, 30, 0).empty());

  const auto snap = termview::styled_snapshot_from_term(s.t, 8, 4);
  EXPECT_EQ(snap.rows.size(), 4u);
  EXPECT_EQ(snap.rows[0][0].ch, U'6');
}

TEST(Fingerprint, FollowsTheScreen) {
  Screen s(10, 6);
  s.feed("a\r\nb\r\n\r\nd\r\ne\r\nf");
  const auto one = termview::viewport_fingerprint(s.t, 10, 6);
  EXPECT_EQ(one, termview::viewport_fingerprint(s.t, 10, 6));
  ASSERT_EQ(one.size(), 6u);
  EXPECT_FALSE(one[2]);
  EXPECT_TRUE(one[0]);
  s.feed("\r\ng\r\nh\r\ni");
  const auto moved = termview::viewport_fingerprint(s.t, 10, 6);
  EXPECT_EQ(moved[0], one[3]);
  EXPECT_EQ(moved[2], one[5]);
  // Larger sizes than the terminal's are read only as far as the grid goes.
  EXPECT_EQ(termview::viewport_fingerprint(s.t, 500, 500).size(), 6u);
}

TEST(GridFit, HysteresisKeepsTheCount) {
  const float cw = 7.5f;
  struct Case {
    float cells;
    std::uint16_t current, want;
  } cases[] = {{80.0f, 80, 80},  {79.67f, 80, 80}, {79.6f, 80, 79}, {81.32f, 80, 80},
               {81.4f, 80, 81},  {40.2f, 0, 40},   {0.2f, 5, 1},    {100000.0f, 3, 65535}};
  for (const auto& c : cases) EXPECT_EQ(termview::grid_fit(c.cells * cw, cw, c.current), c.want) << c.cells;
  EXPECT_EQ(termview::grid_fit(std::numeric_limits<float>::infinity(), cw, 42), 42);
  EXPECT_EQ(termview::grid_fit(100, 0, 0), 1);
}

TEST(CursorPhase, StreamingHideAndBlink) {
  termview::CursorInputs streaming;
  streaming.shown_by_grid = true;
  streaming.output_quiet_for = 0.1;
  streaming.output_gap = 0.2;
  streaming.blink = false;
  auto p = termview::cursor_phase(streaming);
  EXPECT_FALSE(p.on);
  ASSERT_TRUE(p.repaint_after);
  EXPECT_NEAR(*p.repaint_after, 0.5, 1e-9);  // when quiet reaches 0.6 s
  auto typed = streaming;
  typed.input_recent_for = 1.0;
  EXPECT_TRUE(termview::cursor_phase(typed).on);
  auto reported = streaming;
  reported.standard_preference = false;
  EXPECT_TRUE(termview::cursor_phase(reported).on);
  auto quiet = streaming;
  quiet.output_quiet_for = 0.6;
  EXPECT_TRUE(termview::cursor_phase(quiet).on);

  termview::CursorInputs blink;
  blink.shown_by_grid = true;
  blink.output_quiet_for = 10;
  blink.input_time = 1.06;  // 1060 ms: q = 2, on
  p = termview::cursor_phase(blink);
  EXPECT_TRUE(p.on);
  EXPECT_NEAR(*p.repaint_after, 0.53, 1e-9);
  blink.input_time = 1.6;  // q = 3, off until 2.12 s
  p = termview::cursor_phase(blink);
  EXPECT_FALSE(p.on);
  EXPECT_NEAR(*p.repaint_after, 0.52, 1e-9);
  blink.output_quiet_for = 0.2;  // recent activity keeps it on
  p = termview::cursor_phase(blink);
  EXPECT_TRUE(p.on);
  EXPECT_NEAR(*p.repaint_after, 0.33, 1e-9);
}

TEST(Cursor, ShapeColourAndSwitch) {
  EXPECT_EQ(termview::cursor_draw(0), termview::CursorDraw::Block);
  EXPECT_EQ(termview::cursor_draw(1), termview::CursorDraw::Bar);
  EXPECT_EQ(termview::cursor_draw(2), termview::CursorDraw::Underline);
  EXPECT_EQ(termview::cursor_draw(3), termview::CursorDraw::Block);
  EXPECT_EQ(termview::halved({255, 100, 3, 255}), (Color{128, 50, 2, 128}));

  Screen s;
  const auto pal = s.colors.palette;
  EXPECT_EQ(termview::cursor_color(s.t, pal), pal.terminal_cursor);
  s.feed("\x1b]12;rgb:10/20/30\x07");
  EXPECT_EQ(termview::cursor_color(s.t, pal), (Color{0x10, 0x20, 0x30, 255}));

  EXPECT_TRUE(termview::plain_painter_value("flat"));
  EXPECT_FALSE(termview::plain_painter_value(nullptr));
  EXPECT_FALSE(termview::plain_painter_value(""));
  EXPECT_FALSE(termview::plain_painter_value("FLAT"));
  EXPECT_FALSE(termview::plain_painter_value("flat "));
  EXPECT_FALSE(termview::plain_painter_value("fl\xff"));
}

TEST(ViewPrefs, LoadedFromTheUiPreferenceFile) {
  const auto file = test_support::sandbox() / ".wendrix_ui.json";
  storage::save_ui_pref(file, "wendrix.terminal-cursor-style", "underline");
  storage::save_ui_pref(file, "wendrix.terminal-cursor-blink", false);
  storage::save_ui_pref(file, "wendrix.terminal-copy-tidy", "no");
  storage::save_ui_pref(file, "wendrix.terminal-click-caret", true);
  storage::save_ui_pref(file, "wendrix.scroll-chain-terminal-to-grid", true);
  termview::TERMINAL_COPY_TIDY = false;
  termview::load_view_prefs(file);
  EXPECT_EQ(termview::TERMINAL_CURSOR_STYLE.load(), 2);
  EXPECT_FALSE(termview::TERMINAL_CURSOR_BLINK.load());
  EXPECT_TRUE(termview::TERMINAL_COPY_TIDY.load());  // not a boolean: true
  EXPECT_TRUE(termview::TERMINAL_CLICK_CARET.load());
  EXPECT_TRUE(termview::SCROLL_CHAIN_TO_GRID.load());
  EXPECT_TRUE(termview::SCROLL_SELECTED_ONLY.load());
  storage::save_ui_pref(file, "wendrix.terminal-cursor-style", "beam");
  termview::load_view_prefs(file);
  EXPECT_EQ(termview::TERMINAL_CURSOR_STYLE.load(), 0);
  // Back to the defaults for the tests that follow in this process.
  termview::TERMINAL_CURSOR_BLINK = true;
  termview::TERMINAL_CLICK_CARET = false;
  termview::SCROLL_CHAIN_TO_GRID = false;
}

}  // namespace
