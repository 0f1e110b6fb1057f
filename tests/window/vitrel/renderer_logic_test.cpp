#include <gtest/gtest.h>

#include "vitrel/capture.hpp"
#include "vitrel/renderer.hpp"
#include "vitrel/windowing.hpp"

using namespace vitrel::renderer;

TEST(RendererLogic, BuffersGrowByDoublingOrToTheNeed) {
  // 5000 indices need 20000 bytes: the 12288-byte buffer doubles to 24576.
  EXPECT_EQ(grown_capacity(12288, 20000), 24576u);
  // A later need of 100000 bytes jumps straight to it.
  EXPECT_EQ(grown_capacity(24576, 100000), 100000u);
  // Enough room: no change, never shrinks.
  EXPECT_EQ(grown_capacity(24576, 100), 24576u);
}

TEST(RendererLogic, ScissorRoundsClampsAndEmptiesClips) {
  struct Case {
    Rect clip;
    float ppp;
    std::array<std::uint32_t, 4> want;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, 1.0f, {10, 20, 100, 50}},
      {{10, 20, 110, 70}, 2.0f, {20, 40, 200, 100}},
      {{0.5f, 0.5f, 10.4f, 10.5f}, 1.0f, {1, 1, 9, 10}},       // halves away from zero
      {{-50, -50, 20, 20}, 1.0f, {0, 0, 20, 20}},               // negative becomes 0
      {{900, 500, 2000, 2000}, 1.0f, {800, 500, 0, 100}},       // right of the target: zero wide
      {{50, 50, 40, 40}, 1.0f, {50, 50, 0, 0}},                 // max below min
      {{790, 590, 900, 900}, 1.0f, {790, 590, 10, 10}},         // cut at the target's edge
  };
  for (const auto& c : cases) EXPECT_EQ(scissor_px(c.clip, c.ppp, 800, 600), c.want);
}

TEST(RendererLogic, ExtraClipIntersects) {
  Rect clip{0, 0, 100, 100};
  EXPECT_EQ(intersect_clip(clip, std::nullopt), clip);
  EXPECT_EQ(intersect_clip(clip, Rect{50, -10, 200, 40}), (Rect{50, 0, 100, 40}));
  // Disjoint clips give an empty rectangle, which the scissor turns into zero size.
  Rect empty = intersect_clip(clip, Rect{200, 200, 300, 300});
  auto sc = scissor_px(empty, 1.0f, 800, 600);
  EXPECT_TRUE(sc[2] == 0 || sc[3] == 0);
}

TEST(RendererLogic, TextureIdsRoundTripThroughTheToolkitHandle) {
  for (auto id : {TextureId{TextureId::Kind::Managed, 0}, TextureId{TextureId::Kind::User, 1},
                  TextureId{TextureId::Kind::User, 123456}, TextureId{TextureId::Kind::Managed, 7}}) {
    EXPECT_NE(to_im_texture(id), nullptr);
    EXPECT_EQ(from_im_texture(to_im_texture(id)), id);
  }
  EXPECT_EQ((TextureId{TextureId::Kind::User, 3}).debug_text(), "User(3)");
}

TEST(RendererLogic, CallbackViewportStaysInsideTheScreen) {
  CallbackPaintInfo info{Rect{-10, 5, 50.4f, 700}, Rect{0, 0, 100, 100}, 2.0f, {100, 600}};
  EXPECT_EQ(info.viewport_px(), (std::array<std::int32_t, 4>{0, 10, 100, 590}));
}

TEST(Capture, RowsArePaddedTo256Bytes) {
  EXPECT_EQ(vitrel::capture::padded_bytes_per_row(100), 512u);  // 400 rounded up
  EXPECT_EQ(vitrel::capture::unpadded_bytes_per_row(100), 400u);
  EXPECT_EQ(vitrel::capture::padded_bytes_per_row(64), 256u);
  EXPECT_EQ(vitrel::capture::padded_bytes_per_row(1), 256u);
}

TEST(Capture, ImageFromReadbackDropsPaddingFlipsRowsAndSwapsBgra) {
  // 2 x 2 pixels, rows padded to 256 bytes, bottom row first as GL hands them.
  std::vector<std::uint8_t> bytes(2 * 256, 0xEE);
  auto put = [&](int row, int x, std::array<std::uint8_t, 4> p) {
    std::copy(p.begin(), p.end(), bytes.begin() + row * 256 + x * 4);
  };
  put(0, 0, {1, 2, 3, 4});  // bottom-left
  put(0, 1, {5, 6, 7, 8});
  put(1, 0, {9, 10, 11, 12});  // top-left
  put(1, 1, {13, 14, 15, 16});
  auto img = vitrel::capture::image_from_readback(bytes, 2, 2, 256, TargetFormat::Rgba8Unorm, true);
  EXPECT_EQ(img.rgba, (std::vector<std::uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto bgra = vitrel::capture::image_from_readback(bytes, 2, 2, 256, TargetFormat::Bgra8Unorm, false);
  EXPECT_EQ(std::vector<std::uint8_t>(bgra.rgba.begin(), bgra.rgba.begin() + 4), (std::vector<std::uint8_t>{3, 2, 1, 4}));
  EXPECT_FALSE(vitrel::capture::readable_format(TargetFormat::Rgba8UnormSrgb));
}

TEST(Windowing, SurfaceErrorPolicyAndFormatChoice) {
  using namespace vitrel::windowing;
  EXPECT_EQ(default_surface_error_handler(SurfaceError::Occluded), SurfaceErrorAction::SkipFrame);
  EXPECT_EQ(default_surface_error_handler(SurfaceError::Outdated), SurfaceErrorAction::Reconfigure);
  EXPECT_EQ(default_surface_error_handler(SurfaceError::Lost), SurfaceErrorAction::Recreate);
  EXPECT_EQ(default_surface_error_handler(SurfaceError::Timeout), SurfaceErrorAction::SkipFrame);
  EXPECT_EQ(default_surface_error_handler(SurfaceError::Validation), SurfaceErrorAction::SkipFrame);

  const TargetFormat srgb_first[] = {TargetFormat::Rgba8UnormSrgb, TargetFormat::Bgra8Unorm};
  EXPECT_EQ(*preferred_framebuffer_format(srgb_first), TargetFormat::Bgra8Unorm);
  const TargetFormat only_srgb[] = {TargetFormat::Bgra8UnormSrgb};
  EXPECT_EQ(*preferred_framebuffer_format(only_srgb), TargetFormat::Bgra8UnormSrgb);
  auto none = preferred_framebuffer_format({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "There was no valid format for the surface at all.");
}

TEST(Windowing, AdapterSummaries) {
  using namespace vitrel::windowing;
  EXPECT_EQ(describe_adapters({}), "(none)");
  AdapterInfo a;
  a.name = "llvmpipe";
  a.driver = "Mesa";
  a.device_type = DeviceType::Cpu;
  a.vendor = 0x10005;
  a.device = 0xab;
  EXPECT_EQ(adapter_info_summary(a),
            "backend: Gl, device_type: Cpu, name: \"llvmpipe\", driver: \"Mesa\", vendor: Mesa (0x10005), device: "
            "0xAB, transient_saves_memory: false");
  AdapterInfo b;
  b.vendor = 0x1234;
  b.subgroup_min = 8;
  b.subgroup_max = 64;
  const AdapterInfo two[] = {a, b};
  EXPECT_EQ(describe_adapters(two), adapter_info_summary(a) + ", " +
                                        "backend: Gl, device_type: Other, vendor: Unknown (0x1234), subgroup_size: "
                                        "8..=64, transient_saves_memory: false");
}
