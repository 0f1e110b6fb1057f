// The glyph renderer's frame steps, the atlas bookkeeping and the terminal
// font chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "termview/glyph_renderer.hpp"
#include "support/env.hpp"
#include "theme/fonts.hpp"

namespace fs = std::filesystem;
using namespace glyph_renderer;
using termview::PaintedCell;
using termview::PaintedGlyph;
using termview::PaintedRow;

namespace {

constexpr Color kBg{7, 10, 14, 255};
constexpr Color kRed{200, 0, 0, 255};
constexpr Color kBlue{0, 0, 200, 255};
constexpr Color kWhite{255, 255, 255, 255};

PaintedCell cell(char32_t c, Color bg = kBg) { return PaintedCell{PaintedGlyph::character(c), kWhite, bg, {}}; }

PaintedRow row_of(std::u32string_view text) {
  PaintedRow r;
  for (char32_t c : text) r.push_back(cell(c));
  return r;
}

PaneLayout layout() { return PaneLayout{{10, 20, 110, 80}, {8, 6}, 7, {10, 20}, 0, kBg, std::nullopt}; }

TermCallback callback(const std::vector<PaintedRow>& rows, CursorMark cursor = {}) {
  return TermCallback::build(layout(), rows, cursor, 1, 1.0f);
}

fs::path system_font(const std::string& name) {
  for (const auto& dir : theme::with_subfolders(std::vector<fs::path>{"/usr/share/fonts"})) {
    if (fs::is_regular_file(dir / name)) return dir / name;
  }
  return {};
}

}  // namespace

TEST(GlyphQueue, BlankCellsAreLeftOutAndOthersKept) {
  PaintedRow r = row_of(U"a  ");
  r[1].bg = kBlue;                                   // a background of its own
  r.push_back(cell(U'\0'));                          // NUL on the default background
  r.push_back(PaintedCell{PaintedGlyph::spacer(), kWhite, kBg, {}});
  r.push_back(PaintedCell{PaintedGlyph::character(U' '), kWhite, kBg, {kRed, false}});  // underlined
  r.push_back(PaintedCell{PaintedGlyph::cluster_of(" \u0301"), kWhite, kBg, {}});      // clusters stay
  const auto cb = callback({r});
  std::vector<std::uint16_t> cols;
  for (const auto& c : cb.cells) cols.push_back(c.col);
  EXPECT_EQ(cols, (std::vector<std::uint16_t>{0, 1, 5, 6}));
  EXPECT_EQ(cb.cols, 7);
  EXPECT_EQ(cb.rows, 1);
  EXPECT_EQ(cb.min, (std::array<float, 2>{10, 20}));
  EXPECT_EQ(cb.size, (std::array<float, 2>{100, 60}));
}

TEST(GlyphQueue, CellsOutsideTheShownPartAreLeftOutWithAMarginOfOne) {
  const std::vector<PaintedRow> rows(6, row_of(U"abcdefghijkl"));
  EXPECT_EQ(callback(rows).cells.size(), 72u);
  // Cells start at x 18 + 10 c and y 26 + 20 r; the card shows 40..70 by 50..80.
  PaneLayout l = layout();
  l.visible = vitrel::renderer::Rect{40, 50, 70, 80};
  const auto cb = TermCallback::build(l, rows, {}, 1, 1.0f);
  std::set<std::uint16_t> cols, rows_kept;
  for (const auto& c : cb.cells) cols.insert(c.col), rows_kept.insert(c.row);
  EXPECT_EQ(cols, (std::set<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rows_kept, (std::set<std::uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(cb.cols, 12);
  EXPECT_EQ(cb.rows, 6);
  // Nothing shows: nothing is kept.
  l.visible = vitrel::renderer::Rect{500, 500, 600, 600};
  EXPECT_TRUE(TermCallback::build(l, rows, {}, 1, 1.0f).cells.empty());
}

TEST(GlyphQueue, TheLayerTransformScalesThePane) {
  const auto cb = TermCallback::build(layout(), std::vector<PaintedRow>{row_of(U"a")}, {}, 3, 2.0f, 2.0f, {5, 7}, true);
  EXPECT_EQ(cb.min, (std::array<float, 2>{25, 47}));
  EXPECT_EQ(cb.size, (std::array<float, 2>{200, 120}));
  EXPECT_EQ(cb.cell, (std::array<float, 2>{20, 40}));
  EXPECT_EQ(cb.origin, (std::array<float, 2>{16, 12}));
  EXPECT_TRUE(cb.transformed);
  EXPECT_EQ(cb.pass, 3u);
}

TEST(GlyphFrame, APaneWithoutRowsDrawsOnlyTopAndBottomPadding) {
  const auto cb = callback({});
  EXPECT_EQ(cb.cols, 0);
  EXPECT_EQ(cb.rows, 0);
  const auto quads = pane_padding_quads(cb);
  // The side bands have no height.
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0], (BgQuad{0, 0, 100, 6, kBg}));
  EXPECT_EQ(quads[1], (BgQuad{0, 6, 100, 60, kBg}));
  EXPECT_TRUE(background_runs(cb).empty());
}

TEST(GlyphFrame, BackgroundRunsMergeAndSplit) {
  struct Case {
    const char* name;
    std::vector<PaintedRow> rows;
    std::vector<BgRun> runs;
  };
  PaintedRow middle = row_of(U"     ");
  middle[2].bg = kBlue;
  PaintedRow two = row_of(U"    ");
  two[1].bg = kRed;
  two[2].bg = kRed;
  PaintedRow longer = row_of(U"  ");
  longer.push_back(cell(U' ', kBlue));  // beyond the first row's width
  const std::vector<Case> cases = {
      {"default spaces", {row_of(U"     ")}, {{kBg, 0, 0, 5}}},
      {"one cell splits the row", {middle}, {{kBg, 0, 0, 2}, {kBlue, 0, 2, 1}, {kBg, 0, 3, 2}}},
      {"equal neighbours merge", {two}, {{kBg, 0, 0, 1}, {kRed, 0, 1, 2}, {kBg, 0, 3, 1}}},
      {"text keeps its row's run", {row_of(U"ab"), row_of(U"  "), row_of(U"  ")},
       {{kBg, 0, 0, 2}, {kBg, 1, 0, 2}, {kBg, 2, 0, 2}}},
      {"cells past the first row's width get no run", {row_of(U"  "), longer}, {{kBg, 0, 0, 2}, {kBg, 1, 0, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_runs(callback(c.rows)), c.runs) << c.name;
  }
  // The long row's extra cell still counts for glyphs and marks.
  longer[2].marks.strike = true;
  const auto cb = callback({row_of(U"  "), longer});
  ASSERT_EQ(line_marks(cb).size(), 1u);
  EXPECT_EQ(line_marks(cb)[0], (LineMark{kWhite, 1, 2, 1, true}));
}

TEST(GlyphFrame, RunsBecomeQuadsAtTheCellGrid) {
  PaintedRow r = row_of(U"   ");
  r[1].bg = kBlue;
  auto cb = callback({r, row_of(U"   ")});
  cb.scroll_offset = -5;
  const auto quads = background_quads(cb, background_runs(cb));
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[1], (BgQuad{18, 1, 28, 21, kBlue}));
  EXPECT_EQ(quads[3], (BgQuad{8, 21, 38, 41, kBg}));
}

TEST(GlyphFrame, LineMarksMergeByKindAndColour) {
  PaintedRow r = row_of(U"abcd");
  r[0].marks.underline = kRed;
  r[1].marks.underline = kRed;
  r[2].marks.underline = kBlue;
  r[0].marks.strike = true;
  r[1].marks.strike = true;
  const auto cb = callback({r});
  const auto marks = line_marks(cb);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0], (LineMark{kRed, 0, 0, 2, false}));
  EXPECT_EQ(marks[1], (LineMark{kBlue, 0, 2, 1, false}));
  EXPECT_EQ(marks[2], (LineMark{kWhite, 0, 0, 2, true}));
  const auto quads = line_mark_quads(cb, marks);
  // Thickness max(20 × 0.0625, 1) = 1.25.
  EXPECT_FLOAT_EQ(quads[0].y0, 6 + 17);
  EXPECT_FLOAT_EQ(quads[0].y1, 6 + 17 + 1.25f);
  EXPECT_FLOAT_EQ(quads[2].y0, 6 + 10 - 0.625f);
  EXPECT_FLOAT_EQ(quads[0].x1, 28);
}

TEST(GlyphFrame, CursorShapes) {
  const CursorMark base{Color{200, 100, 50, 255}, 1, 2, 0};
  struct Case {
    std::uint8_t shape;
    float ppp;
    std::optional<BgQuad> quad;
  };
  const std::vector<Case> cases = {
      {0, 1, BgQuad{28, 26, 38, 46, Color{110, 55, 28, 140}}},  // block at 55 %
      {1, 1, BgQuad{28, 26, 30, 46, base.color}},               // bar, two pixels
      {2, 2, BgQuad{28, 45, 38, 46, base.color}},               // underline, two pixels at 2x
      {7, 0.1f, BgQuad{28, 26, 38, 46, base.color}},            // other: bar, never wider than the cell
      {255, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    CursorMark m = base;
    m.shape = c.shape;
    auto cb = TermCallback::build(layout(), std::vector<PaintedRow>{row_of(U"   "), row_of(U"   ")}, m, 1, c.ppp);
    EXPECT_EQ(cursor_quad(cb), c.quad) << int(c.shape);
  }
}

TEST(GlyphFrame, RasterSizes) {
  auto cb = callback({row_of(U"a")});
  // Shown size, with or without a transform: a line of 60 units at 48 is
  // the cell's 20 pixels, so the raster is 16 units of 48.
  EXPECT_EQ(raster_size(cb, 60).first, 16);
  EXPECT_FLOAT_EQ(raster_size(cb, 60).second, 16.0f / 48);
  cb.transformed = true;
  EXPECT_EQ(raster_size(cb, 48).first, 20);
  cb.cell[1] = 1000;
  EXPECT_EQ(raster_size(cb, 48).first, 256);
  cb.cell[1] = 0.5f;
  EXPECT_EQ(raster_size(cb, 48).first, 4);
  EXPECT_FLOAT_EQ(raster_size(cb, 48).second, 4.0f / 48);
}

TEST(GlyphFrame, InstancesInOrderInClipSpace) {
  AtlasPacker packer;
  GlyphRegion region;
  region.uv_min = {0.5f, 0.25f};
  region.uv_max = {0.75f, 0.5f};
  region.size = {24, 30};
  region.offset = {2, -30};
  packer.regions.emplace(GlyphKey::at_size(PaintedGlyph::character(U'a'), 20), region);
  PaintedRow r = row_of(U"ab");
  r[0].fg = Color{255, 0, 0, 255};
  auto cb = callback({r}, CursorMark{kWhite, 0, 1, 1});
  const InstanceContext ctx{&packer, 36, 48, false, {1.0f / 512, 1.0f / 512}};
  const auto inst = build_instances(cb, vitrel::renderer::ScreenMetrics{200, 100, 1.0f}, ctx);
  // 4 padding bands, 1 run, 1 glyph ('b' has no region), the cursor.
  ASSERT_EQ(inst.size(), 7u);
  EXPECT_EQ(inst[0].dither, 1.0f);
  EXPECT_EQ(inst[0].a, (std::array<float, 2>{2.0f * 10 / 200 - 1, 1 - 2.0f * 20 / 100}));
  EXPECT_EQ(inst[4].dither, 1.0f);
  const Instance& g = inst[5];
  EXPECT_EQ(g.dither, 0.0f);
  EXPECT_EQ(g.uv_min, region.uv_min);
  // Rastered at the cell's 20 pixels (scale 20 / 48); baseline 6 + 36 × 20 / 48
  // = 21; the corner on whole pixels: x 8 + 2 × 20 / 48 → 9, y 21 - 30 × 20 / 48
  // = 8.5 → 9 (the pane's top is at 20).
  EXPECT_FLOAT_EQ(g.a[0], 2.0f * (10 + 9) / 200 - 1);
  EXPECT_FLOAT_EQ(g.a[1], 1 - 2.0f * (20 + 9) / 100);
  EXPECT_EQ(g.color, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(inst[6].uv_min, ctx.solid_uv);
}

TEST(GlyphFrame, TheGammaPathKeepsColoursAndSrgbLinearises) {
  TargetFormatCell unset;
  EXPECT_FALSE(unset.is_set());
  EXPECT_EQ(unset.get(), vitrel::renderer::TargetFormat::Rgba8Unorm);
  EXPECT_FALSE(vitrel::renderer::is_srgb(unset.get()));
  unset.set(vitrel::renderer::TargetFormat::Bgra8UnormSrgb);
  unset.set(vitrel::renderer::TargetFormat::Rgba8Unorm);  // only the first counts
  EXPECT_TRUE(vitrel::renderer::is_srgb(unset.get()));

  auto cb = callback({});
  cb.default_bg = Color{128, 10, 255, 128};
  InstanceContext ctx;
  const auto gamma = build_instances(cb, vitrel::renderer::ScreenMetrics{200, 100, 1.0f}, ctx);
  EXPECT_FLOAT_EQ(gamma[0].color[0], 128.0f / 255);
  EXPECT_FLOAT_EQ(gamma[0].color[3], 128.0f / 255);
  ctx.srgb_target = true;
  const auto linear = build_instances(cb, vitrel::renderer::ScreenMetrics{200, 100, 1.0f}, ctx);
  EXPECT_NEAR(linear[0].color[0], 0.2158605f, 1e-5);
  EXPECT_NEAR(linear[0].color[1], 10.0f / 255 / 12.92f, 1e-6);
  EXPECT_FLOAT_EQ(linear[0].color[2], 1.0f);
  EXPECT_FLOAT_EQ(linear[0].color[3], 128.0f / 255);
}

TEST(GlyphFrame, BuffersGrowToPowersOfTwoAndArePrunedLate) {
  EXPECT_EQ(grown_buffer_size(0, 0), std::optional<std::size_t>(4096));
  EXPECT_EQ(grown_buffer_size(0, 70), std::optional<std::size_t>(4096));
  EXPECT_EQ(grown_buffer_size(4096, 70), std::nullopt);
  EXPECT_EQ(grown_buffer_size(4096, 100), std::optional<std::size_t>(8192));
  EXPECT_EQ(grown_buffer_size(8192, 0), std::nullopt);
  EXPECT_FALSE(prune_due(1000, 1536));
  EXPECT_TRUE(prune_due(1000, 2048));
  EXPECT_FALSE(prune_due(0, 512));
}

TEST(GlyphAtlas, ShelfEdges) {
  AtlasPacker p;
  EXPECT_EQ(p.place(10, 10), (std::array<std::uint32_t, 2>{16, 0}));  // right of the solid block
  p = AtlasPacker{};
  p.cursor_x = 2007;
  p.shelf_height = 20;
  EXPECT_EQ(p.place(40, 10), (std::array<std::uint32_t, 2>{2007, 0}));
  EXPECT_EQ(p.cursor_x, 2048u);
  p = AtlasPacker{};
  p.cursor_x = 2008;
  p.shelf_height = 20;
  EXPECT_EQ(p.place(40, 10), (std::array<std::uint32_t, 2>{0, 21}));
  p = AtlasPacker{};
  p.shelf_y = 1992;
  EXPECT_EQ(p.place(10, 56), (std::array<std::uint32_t, 2>{16, 1992}));
  EXPECT_FALSE(p.full);
  p = AtlasPacker{};
  p.shelf_y = 1993;
  EXPECT_EQ(p.place(10, 56), std::nullopt);
  EXPECT_TRUE(p.full);
}

TEST(GlyphAtlas, WipesBackOffAndResetAfterQuietTime) {
  using namespace std::chrono_literals;
  AtlasPacker p;
  const Clock::time_point t0{};
  EXPECT_FALSE(p.wipe_if_due(t0));  // not full
  auto overflow = [&] {
    p.regions.emplace(GlyphKey::at_size(PaintedGlyph::character(U'a'), 48), std::nullopt);
    p.cursor_x = 500;
    p.full = true;
  };
  overflow();
  ASSERT_TRUE(p.wipe_if_due(t0));
  EXPECT_EQ(p.backoff, Clock::duration(750ms));
  EXPECT_EQ(p.generation, 1u);
  EXPECT_TRUE(p.regions.empty());
  EXPECT_EQ(p.place(1, 1), (std::array<std::uint32_t, 2>{16, 0}));  // first glyph after a wipe
  overflow();
  EXPECT_FALSE(p.wipe_if_due(t0 + 200ms));  // deferred, not cancelled
  EXPECT_TRUE(p.full);
  ASSERT_TRUE(p.wipe_if_due(t0 + 750ms));
  EXPECT_EQ(p.backoff, Clock::duration(1500ms));
  Clock::time_point t = t0 + 750ms;
  for (auto want : {3000ms, 6000ms, 6000ms}) {
    overflow();
    t += p.backoff;
    ASSERT_TRUE(p.wipe_if_due(t));
    EXPECT_EQ(p.backoff, Clock::duration(want));
  }
  overflow();
  ASSERT_TRUE(p.wipe_if_due(t + 30s));
  EXPECT_EQ(p.backoff, Clock::duration(750ms));
}

TEST(GlyphAtlas, ClustersAreKeyedByTheirFirstCharacter) {
  EXPECT_EQ(GlyphKey::at_size(PaintedGlyph::cluster_of("e\u0301"), 48),
            GlyphKey::at_size(PaintedGlyph::character(U'e'), 48));
  EXPECT_EQ(GlyphKey::at_size(PaintedGlyph::cluster_of(" \u0301"), 48).ch, U' ');
  EXPECT_EQ(GlyphKey::at_size(PaintedGlyph::cluster_of(""), 48).ch, U' ');
  EXPECT_EQ(GlyphKey::at_size(PaintedGlyph::cluster_of("\u00e9x"), 48).ch, U'\u00e9');
  const auto sized = GlyphKey::at_size(PaintedGlyph::character(U'e'), 20);
  EXPECT_EQ(sized.kind, GlyphKey::Kind::Sized);
  EXPECT_NE(sized, GlyphKey::at_size(PaintedGlyph::character(U'e'), 48));
}

TEST(GlyphFonts, PathKeysAndDuplicates) {
  EXPECT_EQ(path_key("C:\\Fonts\\DejaVu.TTF"), "c:/fonts/dejavu.ttf");
  const fs::path a = test_support::sandbox() / "a", b = test_support::sandbox() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  test_support::write_file(a / "One.ttf", "x");
  test_support::write_file(b / "One.ttf", "x");
  fs::create_directories(a / "Two.ttf");  // a folder is not a font
  std::vector<fs::path> paths;
  const std::vector<fs::path> folders{a, a / ".." / "a", b, a};
  const std::string_view names[] = {"One.ttf", "Two.ttf"};
  append_named_fonts(paths, folders, names);
  // a/One.ttf and a/../a/One.ttf differ as text; the repeated folder adds nothing.
  EXPECT_EQ(paths, (std::vector<fs::path>{a / "One.ttf", a / ".." / "a" / "One.ttf", b / "One.ttf"}));
}

TEST(GlyphFonts, ChainOrderPrimaryThenPatchedThenSymbols) {
  const fs::path mono = system_font("DejaVuSansMono.ttf");
  if (mono.empty()) GTEST_SKIP() << "DejaVuSansMono.ttf is not installed";
  const fs::path dir = test_support::sandbox() / "fonts";
  fs::create_directories(dir / "sub");
  fs::copy_file(mono, dir / "sub" / "DejaVuSansMono.ttf");
  fs::copy_file(mono, dir / "ZedNerdFont-Regular.ttf");
  fs::copy_file(mono, dir / "APowerline.OTF");
  fs::copy_file(mono, dir / "NotoSansSymbols-Regular.ttf");
  test_support::write_file(dir / "broken nerd font.ttf", "not a font");
  test_support::write_file(dir / "notes-nerdfont.txt", "not a font either");
  const auto folders = theme::with_subfolders(std::vector<fs::path>{dir});
  const auto candidates = font_candidates(folders);
  EXPECT_EQ(candidates, (std::vector<fs::path>{dir / "sub" / "DejaVuSansMono.ttf", dir / "APowerline.OTF",
                                               dir / "broken nerd font.ttf", dir / "ZedNerdFont-Regular.ttf",
                                               dir / "NotoSansSymbols-Regular.ttf"}));
  const auto chain = load_fonts_from(folders);
  ASSERT_EQ(chain.size(), 4u);  // the broken file is skipped
  EXPECT_EQ(chain[0]->path(), dir / "sub" / "DejaVuSansMono.ttf");
  EXPECT_LT(chain[0]->descent(), 0);
}

TEST(GlyphFonts, LaterFontsFillGapsAndBitmapFreeGlyphsHaveBounds) {
  const fs::path mono = system_font("DejaVuSansMono.ttf");
  const fs::path symbols = system_font("NotoSansSymbols2-Regular.ttf");
  if (mono.empty() || symbols.empty()) GTEST_SKIP() << "DejaVu Sans Mono or Noto Sans Symbols 2 is not installed";
  FontChain chain{Font::load(mono), Font::load(symbols)};
  ASSERT_TRUE(chain[0] && chain[1]);
  // A character the monospace face lacks and the symbol face has.
  char32_t only_later = 0;
  for (char32_t c = 0x2600; c < 0x1FB00 && !only_later; ++c) {
    if (chain[0]->glyph_id(c) == 0 && chain[1]->glyph_id(c) != 0 && chain[1]->outline_bounds(chain[1]->glyph_id(c)))
      only_later = c;
  }
  ASSERT_NE(only_later, 0u);
  const auto found = outlined_glyph_from_fonts(chain, only_later, 48, 48);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 1u);
  const auto m = outlined_glyph_from_fonts(chain, U'M', 48, 48);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, 0u);
  EXPECT_GT(m->second.right - m->second.left, 10);
  EXPECT_LT(m->second.top, 0);  // above the baseline
  const auto coverage = chain[0]->rasterize(m->second.glyph_id, m->second.fx, m->second.fy, m->second.left,
                                            m->second.top, m->second.right - m->second.left,
                                            m->second.bottom - m->second.top);
  EXPECT_NE(std::count(coverage.begin(), coverage.end(), 255), 0);
  EXPECT_FALSE(outlined_glyph_from_fonts(chain, U'\U0010FFFD', 48, 48));
}

TEST(GlyphFonts, NoFontMeansNoRendererState) {
  const fs::path empty = test_support::sandbox() / "no-fonts";
  fs::create_directories(empty);
  test_support::write_file(empty / "DejaVuSansMono.ttf", "not a font");
  const std::vector<fs::path> folders{empty, test_support::sandbox() / "missing"};
  EXPECT_TRUE(load_fonts_from(folders).empty());
  const auto state = GlyphState::create({});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "wendrix glyph renderer: no monospace font found");
}

TEST(PaneReuse, AFrameShowingTheSameKeepsTheBuiltInstances) {
  const vitrel::renderer::ScreenMetrics screen{800, 600, 1.0f};
  const std::vector<PaintedRow> rows{row_of(U"ab c"), row_of(U"xyz")};
  TermCallback first = callback(rows, CursorMark{kRed, 1, 2, 0});
  const std::optional<PaneInputs> built = inputs_of(first, screen, 4);
  EXPECT_TRUE(first.cells.empty());  // taken by the record

  // The next pass of the same pane, unchanged: reused.
  auto next = [&](const std::vector<PaintedRow>& r, CursorMark cursor = {kRed, 1, 2, 0}) {
    TermCallback cb = callback(r, cursor);
    cb.pass = 2;
    return cb;
  };
  EXPECT_TRUE(same_inputs(built, next(rows), screen, 4));
  EXPECT_FALSE(same_inputs(std::nullopt, next(rows), screen, 4));  // never built

  // Anything that changes what the instances hold builds them again.
  std::vector<PaintedRow> changed = rows;
  changed[1][0].fg = kBlue;
  EXPECT_FALSE(same_inputs(built, next(changed), screen, 4));
  EXPECT_FALSE(same_inputs(built, next(rows, CursorMark{kRed, 1, 3, 0}), screen, 4));  // the cursor moved (a blink too)
  EXPECT_FALSE(same_inputs(built, next(rows), screen, 5));                             // the atlas was wiped
  EXPECT_FALSE(same_inputs(built, next(rows), {800, 601, 1.0f}, 4));                  // the window resized
  TermCallback scrolled = next(rows);
  scrolled.scroll_offset = 3;
  EXPECT_FALSE(same_inputs(built, scrolled, screen, 4));
  TermCallback moved = next(rows);
  moved.min[0] += 1;
  EXPECT_FALSE(same_inputs(built, moved, screen, 4));
}
