// Copy tidying: right-edge furniture and rows a tool wrapped itself.
#include <gtest/gtest.h>

#include "termview/termview.hpp"

namespace {

struct TidyOn {
  TidyOn() { termview::TERMINAL_COPY_TIDY.store(true); }
  ~TidyOn() { termview::TERMINAL_COPY_TIDY.store(true); }
};

// A paragraph wrapped by a tool at 80 columns under "- " with a two-space
// hanging indent.
const std::string ITEM =
    "- The tool printed this sentence as running text and broke it itself at\n"
    "  the width of the pane, so that a plain copy would carry a line break\n"
    "  and an indent for every row of the paragraph that it wrapped onto the\n"
    "  next.\n";

}  // namespace

TEST(CopyTidy, StripsClocksAndScrollbarsAtTheRightEdge) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"status line   12:04 PM", "status line"},
      {"status line   9:30", "status line"},
      {"status line   12:345", "status line   12:345"},
      {"status line   1:2", "status line   1:2"},
      {"status line  12:04", "status line  12:04"},  // two spaces only
      {"text \u2590", "text"},
      {"text\u2590", "text\u2590"},
      {"\u2588\u2590\u2580", ""},
      {"done   ", "done"},
  };
  for (const auto& c : cases) EXPECT_EQ(termview::strip_row_furniture(c.in), c.out) << c.in;
}

TEST(CopyTidy, ListMarkersAndRowShapes) {
  struct Case {
    const char* line;
    bool item;
  } cases[] = {{"1. one", true},   {"12) twelve", true}, {"(3) three", true}, {"(4 four", true},
               {"1 one", false},   {"1234. no", false},  {"1.2 no", false},   {"- dash", true},
               {"\u2022 dot", true}, {"-- no", false}};
  for (const auto& c : cases) EXPECT_EQ(termview::RowShape::of(c.line).is_item, c.item) << c.line;

  const auto s = termview::RowShape::of("  -  item text here:");
  EXPECT_EQ(s.indent, 2u);
  EXPECT_EQ(s.hang, 5u);
  EXPECT_EQ(s.end, 20u);
  EXPECT_EQ(s.lead_width, 1u);
  EXPECT_TRUE(s.ends_with_colon);
  EXPECT_FALSE(termview::RowShape::of("x = a + b; y = {c}; z = d").is_prose);  // symbols
  EXPECT_FALSE(termview::RowShape::of("at 12:30 it was 4.5% up by 1-2 points").is_prose);
  EXPECT_TRUE(termview::RowShape::of("at 12:30 it was 4.5% up by two points").is_prose);
  EXPECT_TRUE(termview::RowShape::of("a  b  c").has_gap);
}

TEST(CopyTidy, JoinsAWrappedListItemIntoOneLine) {
  TidyOn on;
  const std::string out = termview::clipboard_text(ITEM);
  EXPECT_EQ(out,
            "- The tool printed this sentence as running text and broke it itself at the width of the pane, so that "
            "a plain copy would carry a line break and an indent for every row of the paragraph that it wrapped onto "
            "the next.\n");
}

TEST(CopyTidy, WithTidyingOffTheCopyIsByteForByte) {
  TidyOn on;
  termview::TERMINAL_COPY_TIDY.store(false);
  const std::string raw = ITEM + "row   12:04 PM\r\n";
  EXPECT_EQ(termview::clipboard_text(raw), raw);
}

TEST(CopyTidy, RowsThatStopJoining) {
  TidyOn on;
  const std::string long_row = "This row is long enough to be running text of a paragraph here";
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += i ? " word" : "word";  // 79 columns of prose
  struct Case {
    std::string in;
    std::size_t lines;
  } cases[] = {
      // The next word would have fitted: the tool broke the line itself
      // (the first two rows join, "ok" stays apart).
      {wide + "\n" + long_row + "\nok\n", 2},
      {"A short row of words\nnext row of words here\n", 2},
      {long_row + ":\nthe next row of words here\n", 2},
      {long_row + "\nnext  row with a gap in it\n", 2},
      {long_row + "\n- a following item of the list\n", 2},
      {long_row + "\n   a row with a different indent here\n", 2},
      {"x = compute(a, b) + {c} * [d] / e_f & g | h ^ i ~ j + k\nwithanextraordinarilylongfirstwordthatdoesnotfit\n",
       2},
  };
  for (const auto& c : cases) {
    const std::string out = termview::clipboard_text(c.in);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), long(c.lines)) << c.in << "→" << out;
  }
}

TEST(CopyTidy, LineEndsAndEmptyCopies) {
  TidyOn on;
  EXPECT_EQ(termview::clipboard_text("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(termview::clipboard_text("a\nb"), "a\nb");
  EXPECT_EQ(termview::clipboard_text(""), "");
  EXPECT_EQ(termview::clipboard_text("\n"), "\n");
}
