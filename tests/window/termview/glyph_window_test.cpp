// The pane driver's window painted through the glyph renderer and through
// plain painting: the same colours in the same cells; and the terminal font
// chain as the driver's log shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/panes/pane_helpers.hpp"
#include "sjson/codec.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "theme/fonts.hpp"
#include "util/png.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kScript =
    "printf '\\033[48;5;21m        \\033[0m \\033[38;2;255;0;0mRED RED RED\\033[0m\\n'; sleep 10";

struct Shot {
  test_support::RunResult run;
  util::png::Image img;
  float x = 0, y = 0, cw = 0, ch = 0;
};

Shot shoot(const std::string& name, std::vector<std::string> env) {
  const fs::path spec = test_support::sandbox() / (name + ".json");
  test_support::write_file(spec, sjson::to_text(pane_helpers::sh_spec(kScript)));
  const fs::path png = test_support::sandbox() / (name + ".png");
  Shot s;
  s.run = test_support::run_program({test_support::fake_exe("pty_app").string(), "pane",
                                     test_support::wendrix_exe().string(), spec.string(), "a1", "off", "2500",
                                     "--window", "--png", png.string()},
                                    env);
  static const std::regex re(R"(layout body=([-\d.]+),([-\d.]+),[-\d.]+,[-\d.]+ cell=([\d.]+)x([\d.]+))");
  std::smatch m;
  if (std::regex_search(s.run.out, m, re)) {
    s.x = std::stof(m[1]);
    s.y = std::stof(m[2]);
    s.cw = std::stof(m[3]);
    s.ch = std::stof(m[4]);
  }
  if (fs::exists(png)) {
    const std::string bytes = test_support::read_file(png);
    if (auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
      s.img = *img;
  }
  return s;
}

// What a cell of the first row shows: 'B' a blue background, 'R' red text,
// '.' neither.
std::string first_row_cells(const Shot& s, int cols) {
  std::string out;
  for (int c = 0; c < cols; ++c) {
    const int x0 = int(s.x + 8 + c * s.cw) + 1, x1 = int(s.x + 8 + (c + 1) * s.cw) - 1;
    const int y0 = int(s.y + 6) + 1, y1 = int(s.y + 6 + s.ch) - 1;
    int blue = 0, red = 0, area = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const auto* p = s.img.rgba.data() + (std::size_t(y) * s.img.width + std::size_t(x)) * 4;
        blue += p[2] > 200 && p[0] < 60 && p[1] < 60;
        red += p[0] > 200 && p[1] < 60 && p[2] < 60;
        ++area;
      }
    out += blue * 2 > area ? 'B' : red >= 3 ? 'R' : '.';
  }
  return out;
}

}  // namespace

TEST(GlyphWindow, GlyphRendererAndPlainPaintingShowTheSameCells) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const auto glyph = shoot("glyph", {"WENDRIX_LOG=debug"});
  const auto flat = shoot("flat", {"WENDRIX_LOG=debug", "WENDRIX_RENDERER=flat"});
  const auto upper = shoot("upper", {"WENDRIX_LOG=debug", "WENDRIX_RENDERER=FLAT"});
  for (const Shot* s : {&glyph, &flat, &upper}) {
    ASSERT_EQ(s->run.status, 0) << s->run.out << s->run.err;
    ASSERT_GT(s->img.width, 0u) << s->run.out;
    ASSERT_GT(s->cw, 0) << s->run.out;
  }
  const std::string want = "BBBBBBBB.RRR.RRR.RRR";
  EXPECT_EQ(first_row_cells(glyph, 20), want);
  EXPECT_EQ(first_row_cells(flat, 20), want);
  EXPECT_EQ(first_row_cells(upper, 20), want);
  // Only the glyph renderer loads the terminal font chain; another letter
  // case is not the plain switch.
  const std::string loaded = "glyph renderer: loaded font ";
  EXPECT_NE(glyph.run.err.find(loaded), std::string::npos);
  EXPECT_NE(upper.run.err.find(loaded), std::string::npos);
  EXPECT_EQ(flat.run.err.find(loaded), std::string::npos);
}

TEST(GlyphWindow, TheFontChainStartsWithTheMonospaceFaceThenPatchedFonts) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  fs::path mono;
  for (const auto& dir : theme::with_subfolders(theme::font_folders()))
    if (fs::is_regular_file(dir / "DejaVuSansMono.ttf")) {
      mono = dir / "DejaVuSansMono.ttf";
      break;
    }
  if (mono.empty()) GTEST_SKIP() << "DejaVuSansMono.ttf is not installed";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(xdg && *xdg);
  const fs::path nerd = fs::path(xdg) / "fonts" / "TestNerdFont-Regular.ttf";
  fs::create_directories(nerd.parent_path());
  fs::copy_file(mono, nerd, fs::copy_options::overwrite_existing);
  const auto s = shoot("log", {"WENDRIX_LOG=debug"});
  ASSERT_EQ(s.run.status, 0) << s.run.out << s.run.err;
  std::vector<std::string> loaded;
  static const std::regex re("glyph renderer: loaded font ([^\n]+)");
  for (std::sregex_iterator it(s.run.err.begin(), s.run.err.end(), re), end; it != end; ++it)
    loaded.push_back((*it)[1].str());
  ASSERT_GE(loaded.size(), 2u) << s.run.err;
  EXPECT_TRUE(loaded[0].ends_with("DejaVuSansMono.ttf")) << loaded[0];
  const auto at = std::find(loaded.begin(), loaded.end(), nerd.string());
  EXPECT_NE(at, loaded.end()) << s.run.err;
  EXPECT_NE(at, loaded.begin());
}

namespace {

// A simulated pane whose every row is "_—│gjpqy" four times, in a window of
// the size with the pane's body beginning at (x, y); the picture and layout.
Shot shoot_rows(const std::string& name, const std::string& at, const std::string& size,
                std::vector<std::string> env) {
  const fs::path text = test_support::sandbox() / "rows.txt";
  std::string rows;
  for (int r = 0; r < 24; ++r) rows += std::string(r ? "\n" : "") + "_—│gjpqy_—│gjpqy_—│gjpqy_—│gjpqy";
  test_support::write_file(text, rows);
  const fs::path png = test_support::sandbox() / (name + ".png");
  Shot s;
  s.run = test_support::run_program({test_support::fake_exe("pty_app").string(), "sim", text.string(), "1500",
                                     "--window", "--png", png.string(), "--at", at, "--window-size", size},
                                    env);
  static const std::regex re(R"(layout body=([-\d.]+),([-\d.]+),[-\d.]+,[-\d.]+ cell=([\d.]+)x([\d.]+))");
  std::smatch m;
  if (std::regex_search(s.run.out, m, re)) {
    s.x = std::stof(m[1]);
    s.y = std::stof(m[2]);
    s.cw = std::stof(m[3]);
    s.ch = std::stof(m[4]);
  }
  if (fs::exists(png)) {
    const std::string bytes = test_support::read_file(png);
    if (auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
      s.img = *img;
  }
  return s;
}

// How many pixels of the cell (its box grown by `below` pixels downwards)
// stand apart from the background.
int ink_in_cell(const Shot& s, int row, int col, int below, const std::uint8_t* bg) {
  const int x0 = int(std::ceil(s.x + 8 + col * s.cw)), x1 = int(std::floor(s.x + 8 + (col + 1) * s.cw));
  const int y0 = int(std::ceil(s.y + 6 + row * s.ch)), y1 = int(std::floor(s.y + 6 + (row + 1) * s.ch)) + below;
  int ink = 0;
  for (int y = y0; y < y1 && y < int(s.img.height); ++y)
    for (int x = x0; x < x1 && x < int(s.img.width); ++x) {
      const auto* p = s.img.rgba.data() + (std::size_t(y) * s.img.width + std::size_t(x)) * 4;
      ink += std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 90;
    }
  return ink;
}

}  // namespace

// Underscores, em dashes, box drawing and descenders on every row, whatever
// the pane's origin (whole or fractional) and size, with both renderers.
TEST(GlyphWindow, EveryRowShowsItsUnderscoresDashesAndDescenders) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  struct Place {
    const char* at;
    const char* size;
  };
  const Place places[] = {{"0,0", "800,520"}, {"13.5,7.25", "641,560"}, {"3.3,21.6", "900,610"}, {"0,0.5", "720,540"}};
  int n = 0;
  for (const char* renderer : {"glyph", "flat"}) {
    for (const auto& p : places) {
      std::vector<std::string> env{"WENDRIX_SHOTDUMP=glyph-rows"};
      if (std::string(renderer) == "flat") env.push_back("WENDRIX_RENDERER=flat");
      const std::string what = std::string(renderer) + " at " + p.at + " in " + p.size;
      const auto s = shoot_rows("rows-" + std::to_string(n++), p.at, p.size, env);
      ASSERT_EQ(s.run.status, 0) << what << "\n" << s.run.out << s.run.err;
      ASSERT_GT(s.img.width, 0u) << what << "\n" << s.run.out;
      ASSERT_GT(s.ch, 0) << what << "\n" << s.run.out;
      // The background: the middle of an empty cell of the first row.
      const int bx = int(s.x + 8 + 40.5f * s.cw), by = int(s.y + 6 + 0.5f * s.ch);
      const auto* bg = s.img.rgba.data() + (std::size_t(by) * s.img.width + std::size_t(bx)) * 4;
      std::string missing;
      for (int row = 0; row < 24; ++row) {
        for (int rep = 0; rep < 4; ++rep) {
          const int base = rep * 8;
          // '_' may reach a pixel below its cell; the others stay inside.
          const struct {
            int col;
            int below;
            const char* glyph;
          } cells[] = {{base, 2, "_"}, {base + 1, 0, "—"}, {base + 2, 0, "│"}, {base + 3, 0, "g"}, {base + 5, 0, "p"},
                       {base + 7, 0, "y"}};
          for (const auto& c : cells)
            if (ink_in_cell(s, row, c.col, c.below, bg) < 2)
              missing += "row " + std::to_string(row) + " col " + std::to_string(c.col) + " " + c.glyph + "; ";
        }
      }
      EXPECT_EQ(missing, "") << what;
    }
  }
}
