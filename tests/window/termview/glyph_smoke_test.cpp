// "wendrix --glyph-smoke" from the command line, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/env.hpp"
#include "support/run.hpp"
#include "util/png.hpp"

namespace fs = std::filesystem;

namespace {

test_support::RunResult run_smoke(const fs::path& tmp) {
  // No display at all: the test runs on a windowless context.
  return test_support::run_program({test_support::wendrix_exe().string(), "--glyph-smoke"},
                                   {"DISPLAY=", "WAYLAND_DISPLAY=", "TMPDIR=" + tmp.string()}, {},
                                   std::chrono::seconds(120));
}

std::string png_path(const std::string& out) {
  static const std::regex re("glyph-smoke PNG written to (.+)\n");
  std::smatch m;
  return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

}  // namespace

TEST(GlyphSmoke, PassesWithoutADisplayAndWritesAPrivatePng) {
  const fs::path tmp = test_support::sandbox() / "tmp";
  fs::create_directories(tmp);
  // A planted link at the old fixed name must not be followed.
  const fs::path victim = test_support::sandbox() / "victim.txt";
  test_support::write_file(victim, "untouched");
  fs::create_symlink(victim, tmp / "wendrix_glyph_smoke.png");

  const auto r = run_smoke(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("GLYPH SMOKE FAIL:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("glyph-smoke adapter: "), std::string::npos) << r.out;
  static const std::regex pixel(R"(glyph-smoke: 248x144px, (\d+) non-bg px; reddish glyph pixel at \((\d+),(\d+)\) = rgb\((\d+),(\d+),(\d+)\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, pixel)) << r.out;
  const int x = std::stoi(m[2]), y = std::stoi(m[3]), red = std::stoi(m[4]);
  EXPECT_TRUE(x >= 4 && x < 16 && y >= 75 && y < 97 && red > 120) << m[0];
  EXPECT_NE(r.out.find("glyph-smoke: atlas held "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("glyph-smoke: a working set the atlas cannot hold deferred its second wipe by 750ms instead of "
                       "thrashing, then took it (generation 2)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::string("GLYPH SMOKE OK\n").size()), "GLYPH SMOKE OK\n") << r.out;

  EXPECT_EQ(test_support::read_file(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(tmp / "wendrix_glyph_smoke.png"));
  const fs::path png = png_path(r.out);
  ASSERT_FALSE(png.empty()) << r.out;
  EXPECT_EQ(png.filename(), "wendrix_glyph_smoke.png");
  EXPECT_EQ(png.parent_path().parent_path(), tmp);
  struct stat st {};
  ASSERT_EQ(::stat(png.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string bytes = test_support::read_file(png);
  auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 248u);
  ASSERT_EQ(img->height, 144u);
  for (std::size_t i = 0; i < std::size_t(248) * 72; ++i) {
    ASSERT_EQ(img->rgba[i * 4] | img->rgba[i * 4 + 1] | img->rgba[i * 4 + 2], 0) << "pixel " << i;
  }
  bool reddish = false;
  for (std::uint32_t yy = 75; yy < 97; ++yy)
    for (std::uint32_t xx = 4; xx < 16; ++xx) {
      const auto* p = &img->rgba[(std::size_t(yy) * 248 + xx) * 4];
      reddish |= p[0] > 120 && p[0] - p[1] > 40 && p[0] - p[2] > 40;
    }
  EXPECT_TRUE(reddish);
}

TEST(GlyphSmoke, TwoRunsLeaveTwoSeparatePictures) {
  const fs::path tmp = test_support::sandbox() / "tmp";
  fs::create_directories(tmp);
  const auto a = run_smoke(tmp);
  const auto b = run_smoke(tmp);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_NE(png_path(a.out), png_path(b.out));
  EXPECT_TRUE(fs::exists(png_path(a.out)));
  EXPECT_TRUE(fs::exists(png_path(b.out)));
}
