#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/gui_context.hpp"
#include "theme/shadow.hpp"

namespace {

using namespace theme;
using toolkit::MeshShape;
using toolkit::RectShape;
using toolkit::Shape;
using toolkit::ShapeList;

RectShape blurred(float w, float h, float blur, float radius = 4) {
  RectShape r;
  r.min = {100, 50};
  r.max = {100 + w, 50 + h};
  r.corner_radius = toolkit::CornerRadius::same(radius);
  r.fill = Color32{0, 0, 0, 128};
  r.blur_width = blur;
  return r;
}

struct Box {
  float min_x, min_y, max_x, max_y;
};

// The bounding box of one ring's 32 points.
Box ring_box(const MeshShape& m, int ring) {
  Box b{1e9f, 1e9f, -1e9f, -1e9f};
  for (int k = 0; k < 32; ++k) {
    const auto& p = m.vertices[std::size_t(ring * 32 + k)].pos;
    b = {std::min(b.min_x, p.x), std::min(b.min_y, p.y), std::max(b.max_x, p.x), std::max(b.max_y, p.y)};
  }
  return b;
}

void expect_box(const Box& b, float min_x, float min_y, float max_x, float max_y) {
  EXPECT_NEAR(b.min_x, min_x, 1e-3f);
  EXPECT_NEAR(b.min_y, min_y, 1e-3f);
  EXPECT_NEAR(b.max_x, max_x, 1e-3f);
  EXPECT_NEAR(b.max_y, max_y, 1e-3f);
}

TEST(SoftShadow, BlurThresholdAndDisqualifiers) {
  struct Case {
    const char* what;
    RectShape rect;
    bool rewritten;
  };
  RectShape stroked = blurred(50, 50, 20);
  stroked.stroke_width = 1;
  stroked.stroke_color = Color32{255, 255, 255, 255};
  RectShape invisible_stroke = stroked;
  invisible_stroke.stroke_color = Color32{};
  RectShape textured = blurred(50, 50, 20);
  textured.textured = true;
  RectShape clear = blurred(50, 50, 20);
  clear.fill = Color32{};
  RectShape empty = blurred(0, 50, 20);
  RectShape infinite = blurred(50, 50, 20);
  infinite.max.x = INFINITY;
  const Case cases[] = {
      {"blur 1.25", blurred(50, 50, 1.25f), false},
      {"blur 1.26", blurred(50, 50, 1.26f), true},
      {"visible stroke", stroked, false},
      {"stroke without alpha", invisible_stroke, true},
      {"texture", textured, false},
      {"transparent fill", clear, false},
      {"no width", empty, false},
      {"infinite corner", infinite, false},
  };
  for (const Case& c : cases) {
    Shape s{c.rect};
    rewrite_blurred_rect_shape(s);
    EXPECT_EQ(std::holds_alternative<MeshShape>(s.v), c.rewritten) << c.what;
  }
}

TEST(SoftShadow, WindowShadowRings) {
  Shape s{blurred(400, 300, 38)};
  rewrite_blurred_rect_shape(s);
  const auto& m = std::get<MeshShape>(s.v);
  ASSERT_EQ(m.vertices.size(), 160u);
  ASSERT_EQ(m.indices.size(), 858u);
  // Ring 0: shrunk by 19 with square corners.
  expect_box(ring_box(m, 0), 119, 69, 481, 331);
  EXPECT_NEAR(m.vertices[0].pos.x, 481, 1e-3f);  // the south-east corner point, radius 0
  EXPECT_NEAR(m.vertices[0].pos.y, 331, 1e-3f);
  EXPECT_EQ(m.vertices[0].color, (Color32{0, 0, 0, 128}));
  // Ring 4: grown by 19, corner radius 23, alpha 0.
  expect_box(ring_box(m, 4), 81, 31, 519, 369);
  const auto& first = m.vertices[4 * 32].pos;  // angle 0 of the south-east corner
  EXPECT_NEAR(first.x, 519, 1e-3f);
  EXPECT_NEAR(first.y, 369 - 23, 1e-3f);
  EXPECT_EQ(m.vertices[4 * 32].color, (Color32{}));
  // Ring alphas fall 128, 105, 64, 26, 0.
  const std::uint8_t alphas[] = {128, 105, 64, 26, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.vertices[std::size_t(i * 32)].color.a, alphas[i]) << i;
  for (const auto& v : m.vertices) EXPECT_EQ(v.uv, (toolkit::Pos2{0, 0}));
  // The core fan, then two triangles per ring segment.
  EXPECT_EQ((std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 3)), (std::vector<std::uint32_t>{0, 1, 2}));
  const std::size_t band = 30 * 3;
  EXPECT_EQ((std::vector<std::uint32_t>(m.indices.begin() + band, m.indices.begin() + band + 6)),
            (std::vector<std::uint32_t>{0, 32, 1, 1, 32, 33}));
  for (std::uint32_t i : m.indices) EXPECT_LT(i, 160u);
}

TEST(SoftShadow, SmallRectangleRings) {
  Shape s{blurred(10, 4, 20, 0)};
  rewrite_blurred_rect_shape(s);
  const auto& m = std::get<MeshShape>(s.v);
  expect_box(ring_box(m, 0), 101.5f, 51.5f, 108.5f, 52.5f);  // 7 x 1
  expect_box(ring_box(m, 4), 90, 40, 120, 64);
}

TEST(SoftShadow, NestedListsKeepTheirOrder) {
  toolkit::RectShape plain = blurred(10, 10, 0);
  ShapeList inner{Shape{blurred(50, 50, 20)}, Shape{plain}};
  Shape s{ShapeList{Shape{plain}, Shape{std::move(inner)}}};
  rewrite_blurred_rect_shape(s);
  const auto& outer = std::get<ShapeList>(s.v);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RectShape>(outer[0].v));
  const auto& nested = std::get<ShapeList>(outer[1].v);
  EXPECT_TRUE(std::holds_alternative<MeshShape>(nested[0].v));
  EXPECT_TRUE(std::holds_alternative<RectShape>(nested[1].v));
}

TEST(SoftShadow, RotationTurnsTheMeshAboutTheCentre) {
  RectShape r = blurred(40, 20, 10, 0);
  Shape flat{r};
  r.angle = float(M_PI / 2);
  Shape turned{r};
  rewrite_blurred_rect_shape(flat);
  rewrite_blurred_rect_shape(turned);
  const auto& a = std::get<MeshShape>(flat.v);
  const auto& b = std::get<MeshShape>(turned.v);
  const float cx = 120, cy = 60;
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    const float dx = a.vertices[i].pos.x - cx, dy = a.vertices[i].pos.y - cy;
    EXPECT_NEAR(b.vertices[i].pos.x, cx - dy, 1e-3f);
    EXPECT_NEAR(b.vertices[i].pos.y, cy + dx, 1e-3f);
  }
}

TEST(SoftShadow, QuadrantPoints) {
  std::vector<toolkit::Pos2> pts;
  add_rounded_rect_quadrant(pts, 10, 20, 4, 0);
  ASSERT_EQ(pts.size(), 8u);
  EXPECT_NEAR(pts[0].x, 14, 1e-5f);
  EXPECT_NEAR(pts[0].y, 20, 1e-5f);
  // Quadrant 0 runs from the right side towards the bottom.
  EXPECT_GT(pts[7].y, pts[1].y);
  EXPECT_NEAR(pts[4].x, 10 + 4 * std::cos(float(M_PI) / 4), 1e-5f);
}

TEST(WindowShadow, FloatingWindowsGetTheRingsUnderThemAndFullWindowsNone) {
  test_support::GuiContext gui;
  SoftShadowPlugin::register_with(gui.ctx);
  install_window_shadows(gui.ctx);
  install_window_shadows(gui.ctx);  // again: no effect
  ImGui::GetIO().DeltaTime = 0.016f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(800, 600));
  ImGui::Begin("full", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::End();
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(200, 150));
  ImGui::Begin("floating", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::End();
  ImGui::Render();
  ImDrawList* floating = ImGui::FindWindowByName("floating")->DrawList;
  ImDrawList* full = ImGui::FindWindowByName("full")->DrawList;
  // The core ring comes first, in black at alpha 128, below the window's own fill.
  ASSERT_GE(floating->IdxBuffer.Size, 858);
  const ImDrawCmd& first = floating->CmdBuffer[0];
  EXPECT_EQ(first.ElemCount, 858u);
  const ImDrawVert& core = floating->VtxBuffer[int(first.VtxOffset) + floating->IdxBuffer[0]];
  EXPECT_EQ(core.col, IM_COL32(0, 0, 0, 128));
  EXPECT_NEAR(core.pos.y, 100 + 150 + 18 - 19, 1e-3f);
  for (const ImDrawCmd& c : full->CmdBuffer) EXPECT_NE(c.ElemCount, 858u);
  int total = 0;
  for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i) total += ImGui::GetDrawData()->CmdLists[i]->IdxBuffer.Size;
  EXPECT_EQ(ImGui::GetDrawData()->TotalIdxCount, total);
}

}  // namespace

namespace {

TEST(SoftShadow, TheSameShapeAgainGivesTheSameMeshAndAMovedOneItsOwn) {
  Shape a{blurred(400, 300, 38)};
  Shape b{blurred(400, 300, 38)};
  rewrite_blurred_rect_shape(a);
  rewrite_blurred_rect_shape(b);  // from the cache
  const auto& ma = std::get<MeshShape>(a.v);
  const auto& mb = std::get<MeshShape>(b.v);
  EXPECT_EQ(ma.vertices, mb.vertices);
  EXPECT_EQ(ma.indices, mb.indices);

  RectShape moved = blurred(400, 300, 38);
  moved.min.x += 10;
  moved.max.x += 10;
  Shape c{moved};
  rewrite_blurred_rect_shape(c);
  expect_box(ring_box(std::get<MeshShape>(c.v), 0), 129, 69, 491, 331);
  RectShape fainter = blurred(400, 300, 38);
  fainter.fill = Color32{0, 0, 0, 64};
  Shape d{fainter};
  rewrite_blurred_rect_shape(d);
  EXPECT_EQ(std::get<MeshShape>(d.v).vertices[0].color, (Color32{0, 0, 0, 64}));
}

}  // namespace
