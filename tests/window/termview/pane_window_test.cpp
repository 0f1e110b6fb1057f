// The pane driver's window: a live pane painted through the terminal view,
// captured as a PNG, resized to the grid its window fits, and its companion
// history at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/panes/pane_helpers.hpp"
#include "sjson/codec.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "util/png.hpp"

namespace fs = std::filesystem;
using pane_helpers::sh_spec;

namespace {

std::string app() { return test_support::fake_exe("pty_app").string(); }

fs::path write_spec(const std::string& name, const model::LaunchSpec& spec) {
  fs::path p = test_support::sandbox() / (name + ".json");
  test_support::write_file(p, sjson::to_text(spec));
  return p;
}

test_support::RunResult drive(const std::string& script, std::vector<std::string> extra, const std::string& ms) {
  std::vector<std::string> argv{app(), "pane", test_support::wendrix_exe().string(),
                                write_spec("spec", sh_spec(script)).string(), "a1", "off", ms};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return test_support::run_program(argv);
}

struct Layout {
  float x = 0, y = 0, w = 0, h = 0, cw = 0, ch = 0;
};

std::optional<Layout> layout_of(const std::string& out) {
  static const std::regex re(R"(layout body=([-\d.]+),([-\d.]+),([-\d.]+),([-\d.]+) cell=([\d.]+)x([\d.]+))");
  std::smatch m;
  if (!std::regex_search(out, m, re)) return std::nullopt;
  return Layout{std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4]), std::stof(m[5]), std::stof(m[6])};
}

util::png::Image read_png(const fs::path& p) {
  const std::string bytes = test_support::read_file(p);
  auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(img) << (img ? "" : img.error());
  return img ? *img : util::png::Image{};
}

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The longest run of pixels in one image row that pass the test.
template <class F>
int longest_run(const util::png::Image& img, std::uint32_t y, F&& pass) {
  int best = 0, run = 0;
  for (std::uint32_t x = 0; x < img.width; ++x) {
    const auto* p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
    run = pass(p) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

}  // namespace

TEST(PaneWindow, PaintsColouredCellsIntoThePng) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const fs::path png = test_support::sandbox() / "shot.png";
  auto r = drive("printf '\\033[48;5;21m        \\033[0m \\033[38;2;255;0;0mRED RED RED\\033[0m\\n'; sleep 10",
                 {"--window", "--png", png.string()}, "2500");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto layout = layout_of(r.out);
  ASSERT_TRUE(layout) << r.out;
  ASSERT_TRUE(fs::exists(png)) << r.out;
  const auto img = read_png(png);
  ASSERT_GT(img.height, 0u);
  // The first text row, through the middle of its cells.
  const auto y = std::uint32_t(layout->y + 6 + layout->ch / 2);
  ASSERT_LT(y, img.height);
  const int blue = longest_run(img, y, [](const std::uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; });
  EXPECT_GE(blue, int(layout->cw * 6)) << "blue run " << blue;
  int red = 0;
  for (std::uint32_t yy = std::uint32_t(layout->y + 6); yy < std::uint32_t(layout->y + 6 + layout->ch); ++yy)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const auto* p = img.rgba.data() + (std::size_t(yy) * img.width + x) * 4;
      red += p[0] > 200 && p[1] < 60 && p[2] < 60;
    }
  EXPECT_GT(red, 10);
}

TEST(PaneWindow, ThePaneTakesTheGridItsWindowFits) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  // The window may open late under load: wait for the first size change
  // rather than a fixed time, then report it.
  auto r = drive("i=0; while [ \"$(stty size)\" = '24 80' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                 "stty size; sleep 10",
                 {"--window"}, "3500");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto layout = layout_of(r.out);
  ASSERT_TRUE(layout) << r.out;
  const int cols = int((layout->w - 16) / layout->cw), rows = int((layout->h - 12) / layout->ch);
  EXPECT_NE(r.out.find(std::to_string(rows) + " " + std::to_string(cols)), std::string::npos)
      << "want " << rows << " " << cols << "\n" << r.out;
}

TEST(PaneWindow, HistoryIsScrubbedWithoutTrailingBlankLines) {
  auto r = drive("echo 'key ghp_abcdefghijklmnopqrstuvwxyz0123456789 end'; for i in 1 2 3 4 5 6 7 8 9 10; do echo; done",
                 {"--history"}, "5000");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto at = r.out.find("--- history ---\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string history = r.out.substr(at + 16);
  EXPECT_NE(history.find("key [redacted:github-token] end\n--- end ---"), std::string::npos) << history;
  EXPECT_EQ(history.find("ghp_"), std::string::npos);
}

TEST(PaneWindow, SimulatedPaneShowsItsText) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const fs::path text = test_support::sandbox() / "fixture.txt";
  test_support::write_file(text, "$ cargo test\nMMMMMMMMMMMMMMMM all good\n");
  const fs::path png = test_support::sandbox() / "sim.png";
  auto r = test_support::run_program({app(), "sim", text.string(), "1500", "--window", "--png", png.string()},
                                     {"WENDRIX_SHOTDUMP=1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto layout = layout_of(r.out);
  ASSERT_TRUE(layout) << r.out;
  const auto img = read_png(png);
  ASSERT_GT(img.width, 0u);
  // Bright text pixels on the second row, dark background left of the grid.
  int bright = 0;
  const auto top = std::uint32_t(layout->y + 6 + layout->ch), bottom = std::uint32_t(top + layout->ch);
  for (std::uint32_t y = top; y < bottom && y < img.height; ++y)
    for (std::uint32_t x = std::uint32_t(layout->x + 8); x < std::uint32_t(layout->x + 8 + 16 * layout->cw); ++x) {
      const auto* p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
      bright += p[0] + p[1] + p[2] > 450;
    }
  EXPECT_GT(bright, 40);
  const auto* edge = img.rgba.data() + (std::size_t(top) * img.width + std::uint32_t(layout->x + 2)) * 4;
  EXPECT_LT(edge[0] + edge[1] + edge[2], 300);
  EXPECT_NE(r.out.find("MMMMMMMMMMMMMMMM all good"), std::string::npos) << r.out;
}
