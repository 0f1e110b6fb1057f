// The pointer over a terminal: cells under points, links found in the grid
// (OSC 8 and text, across wrapped rows), the caret click and icon rules, and
// the links module itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "termview/links.hpp"
#include "support/env.hpp"
#include "support/term_screen.hpp"
#include "termview/termview.hpp"

namespace fs = std::filesystem;

namespace {

struct Screen : test_support::TermScreen {
  using TermScreen::TermScreen;
  std::optional<termview::ResolvedLink> at(int line, std::size_t col, std::optional<fs::path> wd = std::nullopt) {
    return termview::hovered_link(t, termview::PointerCell{col, std::size_t(line), line, term::Side::Left}, wd);
  }
};

std::u32string u32(std::string_view s) {
  std::u32string out;
  for (char c : s) out += char32_t(static_cast<unsigned char>(c));
  return out;
}

const termview::CellMetrics CELL{10, 20};

}  // namespace

TEST(PointerCell, ClampsToTheGridAndPicksTheSide) {
  const auto c = termview::pointer_cell({100, 50}, CELL, 80, 24, 3, {100 + 8 + 25, 50 + 6 + 45});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->column, 2u);
  EXPECT_EQ(c->view_row, 2u);
  EXPECT_EQ(c->line, -1);  // scrolled back by 3
  EXPECT_EQ(c->side, term::Side::Right);
  const auto far = termview::pointer_cell({0, 0}, CELL, 80, 24, 0, {5000, 5000});
  EXPECT_EQ(far->column, 79u);
  EXPECT_EQ(far->view_row, 23u);
  const auto before = termview::pointer_cell({0, 0}, CELL, 80, 24, 0, {-50, -50});
  EXPECT_EQ(before->column, 0u);
  EXPECT_EQ(before->side, term::Side::Left);
  EXPECT_FALSE(termview::pointer_cell({0, 0}, CELL, 80, 24, 0, {NAN, 3}));
  // 0 columns or rows count as 1.
  EXPECT_EQ(termview::pointer_cell({0, 0}, CELL, 0, 0, 0, {300, 300})->column, 0u);
}

TEST(LinkRuns, MergeNeighboursAndDropRowsAboveTheView) {
  const std::vector<term::Point> cells{{-3, 0}, {0, 4}, {0, 5}, {0, 7}, {1, 0}, {1, 1}};
  EXPECT_EQ(termview::link_runs(cells, 1),
            (std::vector<termview::LinkRun>{{1, 4, 2}, {1, 7, 1}, {2, 0, 2}}));
}

TEST(ResolveScan, UrlUnderTheHoverCharacter) {
  Screen s(40, 3);
  s.feed("see https://example.com/a.html now");
  auto scan = termview::scan_row(s.t, 0, 10, 0);
  auto link = termview::resolve_scan(scan, 0, std::nullopt);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, links::LinkTarget::of_url("https://example.com/a.html"));
  EXPECT_EQ(link->runs, (std::vector<termview::LinkRun>{{0, 4, 26}}));
  EXPECT_FALSE(termview::resolve_scan(termview::scan_row(s.t, 0, 1, 0), 0, std::nullopt));
  EXPECT_FALSE(termview::resolve_scan(termview::scan_row(s.t, 0, 10, 5), 0, std::nullopt));  // no hover
}

TEST(HoveredLink, AWrappedUrlIsOneLinkAcrossRows) {
  Screen s(30, 4);
  // The tool wrapped the URL itself and indented the continuation.
  s.feed("- visit https://example.com/ve\r\n  ry/long/path.html for more\r\n");
  for (auto [line, col] : {std::pair{0, 12}, std::pair{1, 4}}) {
    auto link = s.at(line, std::size_t(col));
    ASSERT_TRUE(link) << line;
    EXPECT_EQ(link->target.url, "https://example.com/very/long/path.html");
    EXPECT_EQ(link->runs, (std::vector<termview::LinkRun>{{0, 8, 22}, {1, 2, 17}}));
  }
}

TEST(HoveredLink, RightAlignedTimestampIsLeftOutOfAWrappedPath) {
  Screen s(40, 4);
  const fs::path dir = test_support::sandbox() / "proj";
  fs::create_directories(dir / "src" / "deeply");
  test_support::write_file(dir / "src" / "deeply" / "nested.txt", "x");
  // "src/dee" at the end of the first row, the clock right-aligned after it.
  s.feed("  open src/dee       12:04 PM\r\n  ply/nested.txt\r\n");
  auto link = s.at(1, 4, dir);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, links::LinkTarget::of_file(dir / "src" / "deeply" / "nested.txt"));
  EXPECT_EQ(link->runs, (std::vector<termview::LinkRun>{{0, 7, 7}, {1, 2, 14}}));
}

TEST(HoveredLink, Osc8LinksButNeverRoleMarkers) {
  Screen s(40, 3);
  s.feed("\x1b]8;;https://a.example/x\x07" "click here\x1b]8;;\x07" " plain\r\n");
  s.feed("\x1b]8;;wendrix-role:assistant\x07" "see https://b.example/y\x1b]8;;\x07");
  auto osc = s.at(0, 3);
  ASSERT_TRUE(osc);
  EXPECT_EQ(osc->target.url, "https://a.example/x");
  EXPECT_EQ(osc->runs, (std::vector<termview::LinkRun>{{0, 0, 5}, {0, 6, 4}}));  // the space is left out
  EXPECT_FALSE(s.at(0, 13));
  // Under a role marker: no OSC 8 link, but the URL in the text is found.
  auto text = s.at(1, 6);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->target.url, "https://b.example/y");
  EXPECT_FALSE(s.at(1, 1));
}

TEST(Links, DetectionAndOsc8Targets) {
  const fs::path dir = test_support::sandbox() / "w";
  fs::create_directories(dir / "sub");
  test_support::write_file(dir / "sub" / "f.rs", "x");
  auto at = [&](std::string_view text, std::size_t i) { return links::link_at(u32(text), i, dir); };
  auto f = at("error in sub/f.rs:12:5, see", 12);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->target, links::LinkTarget::of_file(dir / "sub" / "f.rs", 12));
  EXPECT_EQ(f->start, 9u);
  EXPECT_EQ(f->end, 22u);
  auto folder = at("(sub/)", 2);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->target.kind, links::LinkTarget::Kind::Folder);
  EXPECT_FALSE(at("no/such/file here", 3));
  EXPECT_FALSE(at("and/or", 1));
  auto url = at("(see https://x.example/a_(b)).", 8);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->target.url, "https://x.example/a_(b)");

  EXPECT_EQ(links::from_osc8("file:///tmp/a%20b.txt", std::nullopt), links::LinkTarget::of_file("/tmp/a b.txt"));
  EXPECT_EQ(links::from_osc8("mailto:x@y", std::nullopt), links::LinkTarget::of_url("mailto:x@y"));
  EXPECT_FALSE(links::from_osc8("-rf /", std::nullopt));
  EXPECT_FALSE(links::from_osc8("no scheme", std::nullopt));

  EXPECT_EQ(links::last_http_prefix(U"a http://x b https://y"), 13u);
  EXPECT_FALSE(links::last_http_prefix(U"none"));
  EXPECT_TRUE(links::url_join_allowed(U"https://ex.com/a", U"https://ex.com/abc"));
  EXPECT_FALSE(links::url_join_allowed(U"https://", U"https://ex.com"));
  EXPECT_FALSE(links::url_join_allowed(U"https://ex.com/a", U"https://ex.com/a"));
  EXPECT_FALSE(links::url_join_allowed(U"https://ex.com/a", U"https://other"));
}

TEST(Links, DescribeAndTheOpenersSingleArgument) {
  EXPECT_EQ(links::LinkTarget::of_url("https://a/b").describe(), "https://a/b");
  EXPECT_EQ(links::LinkTarget::of_folder("/w/x").describe(), "Open /w/x in the file manager");
  EXPECT_EQ(links::LinkTarget::of_file("/w/x.rs", 7).describe(),
            "Open /w/x.rs:7 in the content viewer  \u00b7  Shift-click to show it in the file manager");

  std::vector<std::string> opened;
  links::set_opener([&](const std::string& a) { opened.push_back(a); });
  links::open(nullptr, links::LinkTarget::of_url("https://a/b"), false);
  links::open(nullptr, links::LinkTarget::of_folder("/w/-x y"), false);
  links::open(nullptr, links::LinkTarget::of_folder("/w/-x y"), true);
  links::open(nullptr, links::LinkTarget::of_file("/w/x.rs"), false);  // the viewer's: only logged
  links::open(nullptr, links::LinkTarget::of_file("/w/x.rs"), true);
  links::set_opener(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a/b", "file:///w/-x%20y", "file:///w", "file:///w"}));
}

TEST(CaretClick, ArrowPressesToTheClickedColumn) {
  using termview::CaretCell;
  auto row_of = [](std::u32string_view text) {
    std::vector<CaretCell> r;
    for (char32_t c : text) r.push_back(CaretCell{c, false});
    return r;
  };
  // "> hello" with the cursor after "hello" (column 7).
  auto row = row_of(U"> hello   ");
  EXPECT_EQ(termview::caret_click_bytes(row, 10, 9, 7, 0), "");               // past the end: already there
  EXPECT_EQ(termview::caret_click_bytes(row, 10, 4, 7, 0), "\x1b[D\x1b[D\x1b[D");
  // Into the prompt marker: to the first typed character.
  EXPECT_EQ(termview::caret_click_bytes(row, 10, 0, 7, 0), "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");
  EXPECT_EQ(termview::caret_click_bytes(row, 10, 4, 2, term::mode::APP_CURSOR), "\x1bOC\x1bOC");
  // A wide character counts as one press.
  std::vector<CaretCell> wide = row_of(U"> a");
  wide.push_back(CaretCell{U'\u4e2d', false});
  wide.push_back(CaretCell{U' ', true});
  wide.push_back(CaretCell{U'b', false});
  EXPECT_EQ(termview::caret_click_bytes(wide, 10, 2, 6, 0), "\x1b[D\x1b[D\x1b[D");
  // The presses stop at 512.
  std::vector<CaretCell> longrow(2000, CaretCell{U'x', false});
  const std::string many = termview::caret_click_bytes(longrow, 2000, 0, 1999, 0);
  EXPECT_EQ(many.size(), 512u * 3);
}

TEST(PointerIcon, TextGapsAndInputAreas) {
  auto row_of = [](std::u32string_view text) {
    termview::PaintedRow r;
    for (char32_t c : text) r.push_back(termview::PaintedCell{termview::PaintedGlyph::character(c), {}, {}, {}});
    return r;
  };
  const auto words = row_of(U"one two   three");
  EXPECT_TRUE(termview::over_text(words, 1));
  EXPECT_TRUE(termview::over_text(words, 3));   // one space between words
  EXPECT_FALSE(termview::over_text(words, 8));  // three spaces
  const auto border = row_of(U"\u2502 > typed text   \u2502");
  EXPECT_FALSE(termview::over_text(border, 0));

  std::vector<termview::PaintedRow> rows{row_of(U"\u256d\u2500\u2500\u2500\u2500\u2500\u256e"),
                                         row_of(U"\u2502 > ab\u2502"), row_of(U"\u2502     \u2502"),
                                         row_of(U"\u2570\u2500\u2500\u2500\u2500\u2500\u256f")};
  auto box = termview::input_area(rows, 1, 3);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (termview::InputArea{1, 5, 1, 2}));
  std::vector<termview::PaintedRow> plain{row_of(U"        "), row_of(U"$ make  "), row_of(U"more    ")};
  EXPECT_EQ(*termview::input_area(plain, 1, 6), (termview::InputArea{0, 7, 1, 2}));
  EXPECT_FALSE(termview::input_area(rows, 0, 2));  // only box drawing
}

TEST(LinkUnderline, ThicknessFollowsTheCellHeight) {
  EXPECT_EQ(termview::link_underline_thickness(11.0f), 1.0f);
  EXPECT_EQ(termview::link_underline_thickness(22.3f), 2.0f);
  const auto rects = termview::link_underline_rects({{100, 50}, {500, 500}}, 1, {{2, 3, 4}}, CELL, 5 - 20);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_FLOAT_EQ(rects[0].min.x, 100 + 8 + 30);
  EXPECT_FLOAT_EQ(rects[0].max.x, 100 + 8 + 70);
  EXPECT_FLOAT_EQ(rects[0].max.y, 50 + 6 + 20 * 3 + 5 - 20 + 20);
}
