#include <gtest/gtest.h>

#include <random>

#include "term/pane.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"

using namespace term;

namespace {

// Records every event the grid sends.
struct Recorder : EventListener {
  std::vector<Event> events;
  void send_event(Event e) override { events.push_back(std::move(e)); }
  std::string writes() const {
    std::string s;
    for (auto& e : events)
      if (e.kind == Event::Kind::PtyWrite) s += e.text;
    return s;
  }
};

struct Fixture {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  Term t;
  Processor p;
  Fixture(size_t cols = 20, size_t rows = 5, Processor::Clock clock = {})
      : t(Config{}, cols, rows, rec), p(std::move(clock)) {}
  Fixture& feed(std::string_view s) {
    p.advance(t, s);
    return *this;
  }
  std::string text() { return grid_to_text(t, static_cast<uint16_t>(t.columns()), static_cast<uint16_t>(t.screen_lines())); }
  std::string line(int l) {
    std::string all = text();
    size_t start = 0;
    for (int i = 0; i < l; ++i) start = all.find('\n', start) + 1;
    return all.substr(start, all.find('\n', start) - start);
  }
  const Cell& cell(int l, size_t c) { return t.grid().cell(l, c); }
};

TEST(GridToText, ShortAreaKeepsBlankRowsWithoutFinalNewline) {
  Fixture f(3, 2);
  f.feed("ab");
  EXPECT_EQ(grid_to_text(f.t, 3, 2), "ab\n");
}

TEST(GridToText, SmallerAreaCutsColumnsAndRows) {
  Fixture f(10, 3);
  f.feed("0123456789\r\nline two\r\nthree");
  EXPECT_EQ(grid_to_text(f.t, 4, 2), "0123\nline");
}

TEST(GridToText, CombiningMarkFollowsItsCharacter) {
  Fixture f;
  f.feed("e\xcc\x81x");  // e + COMBINING ACUTE ACCENT
  EXPECT_EQ(f.line(0), "e\xcc\x81x");
  ASSERT_NE(f.cell(0, 0).zerowidth(), nullptr);
  EXPECT_EQ(f.cell(0, 1).c, U'x');
}

TEST(GridToText, ShowsTheScrolledBackView) {
  Fixture f(10, 3);
  for (int i = 0; i < 6; ++i) f.feed("row" + std::to_string(i) + "\r\n");
  EXPECT_EQ(f.text(), "row4\nrow5\n");
  f.t.scroll_display(Scroll::by(2));
  EXPECT_EQ(f.text(), "row2\nrow3\nrow4");
}

TEST(Scrollback, KeepsTenThousandLinesAndClampsTheView) {
  Fixture f(8, 4);
  std::string s;
  for (int i = 0; i < 10100; ++i) s += std::to_string(i) + "\r\n";
  f.feed(s);
  EXPECT_EQ(f.t.grid().history_size(), 10000u);
  f.t.scroll_display(Scroll::by(50000));
  EXPECT_EQ(f.t.grid().display_offset(), 10000u);
  f.t.scroll_display(Scroll::by(-20000));
  EXPECT_EQ(f.t.grid().display_offset(), 0u);
  EXPECT_EQ(f.line(2), "10099");
}

TEST(Scrollback, ViewStaysOnItsLinesWhileOutputArrives) {
  Fixture f(8, 3);
  for (int i = 0; i < 10; ++i) f.feed(std::to_string(i) + "\r\n");
  f.t.scroll_display(Scroll::by(2));
  std::string before = f.text();
  f.feed("x\r\ny\r\n");
  EXPECT_EQ(f.text(), before);
  EXPECT_EQ(f.t.grid().display_offset(), 4u);
}

TEST(Grid, SoftWrapIsMarkedPerLine) {
  Fixture f(5, 4);
  f.feed("abcdefg\r\nxy");
  EXPECT_TRUE(f.t.grid().row(0).wrapped);
  EXPECT_FALSE(f.t.grid().row(1).wrapped);
  EXPECT_FALSE(f.t.grid().row(2).wrapped);
  EXPECT_EQ(f.t.bounds_to_string({0, 0}, {1, 4}), "abcdefg");
}

TEST(Grid, WideCharactersTakeASpacerAndWrapWhole) {
  Fixture f(5, 3);
  f.feed("abcd\xe4\xb8\xad");  // 中 does not fit in the last column
  EXPECT_TRUE(f.cell(0, 4).has(flags::LEADING_WIDE_CHAR_SPACER));
  EXPECT_EQ(f.cell(1, 0).c, U'中');
  EXPECT_TRUE(f.cell(1, 0).has(flags::WIDE_CHAR));
  EXPECT_TRUE(f.cell(1, 1).has(flags::WIDE_CHAR_SPACER));
  EXPECT_EQ(f.t.cursor().point.column, 2u);
}

TEST(Grid, OverwritingHalfAWideCharacterClearsTheOtherHalf) {
  Fixture f;
  f.feed("\xe4\xb8\xad\xe6\x96\x87\r\x1b[1Cx");  // 中文, then x on 中's right half
  EXPECT_EQ(f.cell(0, 0).c, U' ');
  EXPECT_FALSE(f.cell(0, 0).has(flags::WIDE_CHAR));
  EXPECT_EQ(f.cell(0, 1).c, U'x');
  EXPECT_EQ(f.cell(0, 2).c, U'文');
}

TEST(Grid, EmojiAndCjkAreTwoColumnsWide) {
  Fixture f;
  f.feed("\xf0\x9f\x98\x80|\xe3\x81\x82|");  // 😀|あ|
  EXPECT_EQ(f.t.cursor().point.column, 6u);
}

TEST(Sgr, AttributesAndColours) {
  Fixture f;
  f.feed("\x1b[1;2;3;5;7;8;9mA\x1b[0m");
  EXPECT_EQ(f.cell(0, 0).flags, flags::BOLD | flags::DIM | flags::ITALIC | flags::BLINK | flags::INVERSE |
                                    flags::HIDDEN | flags::STRIKEOUT);
  struct Case {
    const char* seq;
    uint16_t flag;
  } cases[] = {{"4", flags::UNDERLINE},        {"4:2", flags::DOUBLE_UNDERLINE},
               {"21", flags::DOUBLE_UNDERLINE}, {"4:3", flags::UNDERCURL},
               {"4:4", flags::DOTTED_UNDERLINE}, {"4:5", flags::DASHED_UNDERLINE}};
  for (auto& c : cases) {
    Fixture g;
    g.feed(std::string("\x1b[") + c.seq + "mX");
    EXPECT_EQ(g.cell(0, 0).flags & flags::ALL_UNDERLINES, c.flag) << c.seq;
    g.feed("\x1b[24mY");
    EXPECT_EQ(g.cell(0, 1).flags & flags::ALL_UNDERLINES, 0) << c.seq;
  }
  Fixture g;
  g.feed("\x1b[31;42mA\x1b[91;102mB\x1b[38;5;200;48;5;17mC\x1b[38;2;1;2;3;48:2::4:5:6mD");
  g.feed("\x1b[58:2::9:8:7;4mE\x1b[39;49;59mF");
  EXPECT_EQ(g.cell(0, 0).fg, Color::named(1));
  EXPECT_EQ(g.cell(0, 0).bg, Color::named(2));
  EXPECT_EQ(g.cell(0, 1).fg, Color::named(9));
  EXPECT_EQ(g.cell(0, 1).bg, Color::named(10));
  EXPECT_EQ(g.cell(0, 2).fg, Color::indexed(200));
  EXPECT_EQ(g.cell(0, 2).bg, Color::indexed(17));
  EXPECT_EQ(g.cell(0, 3).fg, Color::spec({1, 2, 3}));
  EXPECT_EQ(g.cell(0, 3).bg, Color::spec({4, 5, 6}));
  EXPECT_EQ(g.cell(0, 4).underline_color(), Color::spec({9, 8, 7}));
  EXPECT_EQ(g.cell(0, 5).fg, Color::named(named::FOREGROUND));
  EXPECT_EQ(g.cell(0, 5).bg, Color::named(named::BACKGROUND));
  EXPECT_FALSE(g.cell(0, 5).underline_color());
  g.feed("\x1b[22m");
  g.feed("\x1b[1;2m\x1b[22mG");
  EXPECT_EQ(g.cell(0, 6).flags & (flags::BOLD | flags::DIM), 0);
}

TEST(Colours, DynamicTableSetQueryAndReset) {
  Fixture f;
  f.feed("\x1b]4;1;rgb:ff/80/00\x07\x1b]11;#102030\x1b\\\x1b]10;rgb:ffff/0000/8080\x07");
  EXPECT_EQ(f.t.colors()[1], (Rgb{255, 128, 0}));
  EXPECT_EQ(f.t.colors()[named::BACKGROUND], (Rgb{16, 32, 48}));
  EXPECT_EQ(f.t.colors()[named::FOREGROUND], (Rgb{255, 0, 128}));
  f.feed("\x1b]11;?\x07\x1b]4;5;?\x1b\\");
  std::vector<Event> asks;
  for (auto& e : f.rec->events)
    if (e.kind == Event::Kind::ColorRequest) asks.push_back(e);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].index, named::BACKGROUND);
  EXPECT_EQ(asks[0].format(Rgb{1, 2, 255}), "\x1b]11;rgb:0101/0202/ffff\x07");
  EXPECT_EQ(asks[1].index, 5u);
  EXPECT_EQ(asks[1].format(Rgb{0, 0, 0}), "\x1b]4;5;rgb:0000/0000/0000\x1b\\");
  f.feed("\x1b]104;1\x07\x1b]111\x07");
  EXPECT_FALSE(f.t.colors()[1]);
  EXPECT_FALSE(f.t.colors()[named::BACKGROUND]);
  EXPECT_TRUE(f.t.colors()[named::FOREGROUND]);
}

TEST(Hyperlinks, CellsCarryTheirLink) {
  Fixture f;
  f.feed("\x1b]8;;http://a.example/x\x1b\\ab\x1b]8;;\x1b\\c\x1b]8;id=k;http://b\x07" "d\x1b]8;;\x07");
  ASSERT_TRUE(f.cell(0, 0).hyperlink());
  EXPECT_EQ(f.cell(0, 0).hyperlink()->uri, "http://a.example/x");
  EXPECT_EQ(f.cell(0, 0).hyperlink()->id, f.cell(0, 1).hyperlink()->id);
  EXPECT_FALSE(f.cell(0, 2).hyperlink());
  EXPECT_EQ(f.cell(0, 3).hyperlink()->id, "k");
  // Two links to the same place opened separately are told apart.
  f.feed("\x1b]8;;http://same\x07x\x1b]8;;\x07 \x1b]8;;http://same\x07y\x1b]8;;\x07");
  EXPECT_NE(f.cell(0, 4).hyperlink()->id, f.cell(0, 6).hyperlink()->id);
}

TEST(Processor, StringsSplitAcrossChunksArriveWhole) {
  Fixture f;
  std::string seq = "\x1b]2;a long title that is split\x1b\\\x1b]8;;http://x/" + std::string(300, 'p') + "\x07L";
  for (char c : seq) f.feed(std::string_view(&c, 1));
  EXPECT_EQ(f.t.title(), "a long title that is split");
  ASSERT_TRUE(f.cell(0, 0).hyperlink());
  EXPECT_EQ(f.cell(0, 0).hyperlink()->uri.size(), 9u + 300u);
}

TEST(Processor, AnEndlessStringIsDroppedAndOutputResumesAfterIt) {
  Fixture f;
  f.feed("before");
  f.feed("\x1b]2;");
  std::string chunk(64 * 1024, 'z');
  for (int i = 0; i < 17; ++i) f.feed(chunk);  // past the string limit
  f.feed("\x07" "after");
  EXPECT_EQ(f.line(0), "beforeafter");
  EXPECT_FALSE(f.t.title());
}

TEST(Processor, Utf8SplitAcrossChunks) {
  Fixture f;
  f.feed("\xe4").feed("\xb8").feed("\xad!");
  EXPECT_EQ(f.cell(0, 0).c, U'中');
  EXPECT_EQ(f.cell(0, 2).c, U'!');
  f.feed("\xe4\x1b[m?");  // an interrupted sequence becomes one replacement
  EXPECT_EQ(f.cell(0, 3).c, U'\uFFFD');
  EXPECT_EQ(f.cell(0, 4).c, U'?');
}

TEST(Processor, OverlongParameterListsAreSafe) {
  Fixture f;
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "31mX";
  f.feed(many);
  EXPECT_EQ(f.cell(0, 0).c, U'X');
  EXPECT_TRUE(f.cell(0, 0).has(flags::BOLD));
  std::string colons = "\x1b[38:2";
  for (int i = 0; i < 30; ++i) colons += ":1";
  f.feed(colons + "mY");
  EXPECT_EQ(f.cell(0, 1).c, U'Y');
}

TEST(Processor, ApplicationStringsAreNotPrinted) {
  Fixture f;
  f.feed("a\x1b_Gpayload\x1b\\b\x1b^pm\x07" "c\x1bXsos\x1b\\d");
  EXPECT_EQ(f.line(0), "abcd");
}

TEST(Processor, RandomInputNeverBreaksTheGrid) {
  std::mt19937 rng(12345);
  const char alphabet[] = "\x1b[];:?0123456789mHJKLMPr@hl\x07\x08\n\r\t P_\\x\xe4\xb8\xad\x9b";
  for (int round = 0; round < 300; ++round) {
    Fixture f(static_cast<size_t>(1 + rng() % 30), static_cast<size_t>(1 + rng() % 10));
    for (int chunk = 0; chunk < 20; ++chunk) {
      std::string s;
      size_t n = rng() % 64;
      for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
      f.feed(s);
      if (rng() % 10 == 0) f.t.resize(1 + rng() % 30, 1 + rng() % 10);
      ASSERT_LT(static_cast<size_t>(f.t.cursor().point.line), f.t.screen_lines());
      ASSERT_LT(f.t.cursor().point.column, f.t.columns());
    }
    (void)f.text();
  }
}

TEST(SyncUpdate, HoldsOutputUntilTheEndOrTheDeadline) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Fixture f(20, 5, [&] { return now; });
  f.feed("a\x1b[?2026hbc");
  EXPECT_EQ(f.line(0), "a");
  ASSERT_TRUE(f.p.sync_timeout());
  EXPECT_EQ(*f.p.sync_timeout(), now + Processor::SYNC_TIMEOUT);
  f.feed("d\x1b[?20").feed("26le");
  EXPECT_EQ(f.line(0), "abcde");
  EXPECT_FALSE(f.p.sync_timeout());

  // Past the deadline the held bytes are applied.
  f.feed("\x1b[?2026hxyz");
  EXPECT_EQ(f.line(0), "abcde");
  EXPECT_FALSE(f.p.sync_expired());
  now += std::chrono::milliseconds(151);
  EXPECT_TRUE(f.p.sync_expired());
  f.p.stop_sync(f.t);
  EXPECT_EQ(f.line(0), "abcdexyz");
}

TEST(SyncUpdate, AnOversizedUpdateIsAppliedAtTheLimit) {
  Fixture f(20, 5);
  f.feed("\x1b[?2026h");
  std::string big(Processor::SYNC_BUFFER_LIMIT + 10, 'q');
  f.feed(big);
  EXPECT_FALSE(f.p.sync_timeout());
  EXPECT_EQ(f.line(0).substr(0, 3), "qqq");
}

TEST(Replies, QueriesAreAnsweredThroughTheListener) {
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[c", "\x1b[?62;22c"},
      {"\x1b[>c", "\x1b[>0;100;0c"},
      {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"\x1b[?1049$p", "\x1b[?1049;2$y"},
      {"\x1b[18t", "\x1b[8;5;20t"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.feed(c.query);
    EXPECT_EQ(f.rec->writes(), c.answer) << c.query;
  }
}

TEST(ProxyListener, PassesOnlyAnswers) {
  TermPane pane(20, 5);
  pane.parser.advance(pane.term, "\x1b]2;title\x07\x07\x1b]11;?\x07\x1b[6n");
  auto first = pane.replies->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->begin(), first->end()), "\x1b[1;1R");
  EXPECT_FALSE(pane.replies->try_recv());
}

TEST(Modes, ScreenAndInputModes) {
  Fixture f(10, 3);
  f.feed("main\x1b[?1049h\x1b[?1h\x1b[?2004h\x1b[?1002h\x1b[?1006h\x1b[?1007l\x1b[?25l");
  uint32_t m = f.t.mode();
  EXPECT_TRUE(m & mode::ALT_SCREEN);
  EXPECT_TRUE(m & mode::APP_CURSOR);
  EXPECT_TRUE(m & mode::BRACKETED_PASTE);
  EXPECT_TRUE(m & mode::MOUSE_DRAG);
  EXPECT_TRUE(m & mode::SGR_MOUSE);
  EXPECT_FALSE(m & mode::ALTERNATE_SCROLL);
  EXPECT_FALSE(m & mode::SHOW_CURSOR);
  EXPECT_EQ(f.t.renderable_cursor().shape, CursorShape::Hidden);
  f.feed("\x1b[?1003h");
  EXPECT_EQ(f.t.mode() & mode::MOUSE_MODE, mode::MOUSE_MOTION);
  // The alternate screen has no scrollback and starts empty.
  f.feed("alt\r\n1\r\n2\r\n3\r\n");
  EXPECT_EQ(f.t.grid().history_size(), 0u);
  f.feed("\x1b[?1049l");
  EXPECT_EQ(f.line(0), "main");
  EXPECT_EQ(f.t.cursor().point.column, 4u);
  EXPECT_FALSE(f.t.mode() & mode::ALT_SCREEN);
}

TEST(Modes, CursorStyleAndTitles) {
  Fixture f;
  f.feed("\x1b[5 q");
  EXPECT_EQ(f.t.cursor_style(), (CursorStyle{CursorShape::Beam, true}));
  f.feed("\x1b[2 q");
  EXPECT_EQ(f.t.renderable_cursor().shape, CursorShape::Block);
  f.feed("\x1b]0;one\x07\x1b[22t\x1b]2;two\x07");
  EXPECT_EQ(f.t.title(), "two");
  f.feed("\x1b[23t");
  EXPECT_EQ(f.t.title(), "one");
  f.feed("\x1b]7;file://host/tmp/x\x07");
  EXPECT_EQ(f.t.working_directory(), "file://host/tmp/x");
}

TEST(Editing, ScrollRegionsInsertDeleteAndTabs) {
  Fixture f(10, 5);
  f.feed("1\r\n2\r\n3\r\n4\r\n5");
  f.feed("\x1b[2;4r\x1b[4;1H\n");  // scroll lines 2..4 up by one
  EXPECT_EQ(f.text(), "1\n3\n4\n\n5");
  EXPECT_EQ(f.t.grid().history_size(), 0u);
  f.feed("\x1b[r\x1b[1;1H\x1b[2L");
  EXPECT_EQ(f.text(), "\n\n1\n3\n4");
  f.feed("\x1b[1M");
  EXPECT_EQ(f.text(), "\n1\n3\n4\n");
  f.feed("\x1b[H\x1b[2Jabcdef\r\x1b[2P");
  EXPECT_EQ(f.line(0), "cdef");
  f.feed("\x1b[2@");
  EXPECT_EQ(f.line(0), "  cdef");
  f.feed("\x1b[2X");
  EXPECT_EQ(f.line(0), "  cdef");
  f.feed("\r\x1b[K\tx\x1b[Z\x1b[Zy");
  EXPECT_EQ(f.line(0), "y       x");
  f.feed("\x1b[?6h\x1b[2;3r\x1b[1;1HO");  // origin mode: line 1 is the region's top
  EXPECT_EQ(f.line(1).substr(0, 1), "O");
}

TEST(Selection, SimpleWithSidesSemanticAndLines) {
  Fixture f(12, 3);
  f.feed("hello brave\r\nnew world");
  Selection s(SelectionType::Simple, {0, 1}, Side::Right);
  s.update({0, 4}, Side::Left);
  f.t.selection = s;
  EXPECT_EQ(f.t.selection_to_string(), "ll");
  Selection empty(SelectionType::Simple, {0, 1}, Side::Right);
  empty.update({0, 2}, Side::Left);
  EXPECT_TRUE(empty.is_empty());

  f.t.selection = Selection(SelectionType::Semantic, {0, 7}, Side::Left);
  EXPECT_EQ(f.t.selection_to_string(), "brave");
  f.t.selection = Selection(SelectionType::Lines, {1, 2}, Side::Left);
  EXPECT_EQ(f.t.selection_to_string(), "new world");

  Selection both(SelectionType::Simple, {0, 6}, Side::Left);
  both.update({1, 2}, Side::Right);
  f.t.selection = both;
  EXPECT_EQ(f.t.selection_to_string(), "brave\nnew");
}

TEST(Selection, FollowsTextIntoTheScrollbackAndJoinsWrappedLines) {
  Fixture f(5, 2);
  f.feed("abcdefgh");  // wraps
  f.t.selection = Selection(SelectionType::Lines, {0, 0}, Side::Left);
  EXPECT_EQ(f.t.selection_to_string(), "abcdefgh");
  f.feed("\r\nnext\r\nmore");
  ASSERT_TRUE(f.t.selection);
  EXPECT_EQ(f.t.selection->start().point.line, -2);
  EXPECT_EQ(f.t.selection_to_string(), "abcdefgh");
}

TEST(Resize, ReflowsSoftWrappedLines) {
  Fixture f(10, 4);
  f.feed("0123456789abcdef\r\nxy");
  f.t.resize(20, 4);
  EXPECT_EQ(f.line(0), "0123456789abcdef");
  EXPECT_EQ(f.line(1), "xy");
  EXPECT_EQ(f.t.cursor().point.line, 1);
  EXPECT_EQ(f.t.cursor().point.column, 2u);
  f.t.resize(6, 4);
  EXPECT_EQ(f.text(), "012345\n6789ab\ncdef\nxy");
}

TEST(Resize, WideCharactersSurviveNarrowWidths) {
  Fixture f(6, 3);
  f.feed("a\xe4\xb8\xad\xe6\x96\x87" "b");  // a中文b
  f.t.resize(1, 3);
  f.t.resize(3, 3);
  f.t.resize(6, 3);
  EXPECT_LT(f.t.cursor().point.column, f.t.columns());
  f.feed("\x1b[2J\x1b[H\xe4\xb8\xad");
  f.t.resize(1, 2);
  EXPECT_EQ(f.t.columns(), 1u);
}

TEST(Charsets, LineDrawing) {
  Fixture f;
  f.feed("\x1b(0lqk\x1b(Bq\x0e" "x\x0f");
  EXPECT_EQ(f.line(0), "┌─┐qx");  // G1 is still ASCII
  f.feed("\x1b)0\x0ex\x0fx");
  EXPECT_EQ(f.line(0), "┌─┐qx│x");
}

}  // namespace
