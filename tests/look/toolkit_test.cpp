#include <gtest/gtest.h>
#include <imgui.h>

#include "support/gui_context.hpp"
#include "toolkit.hpp"

namespace {

class Toolkit : public ::testing::Test {
 protected:
  test_support::GuiContext gui_;
  ImGuiContext* ctx_ = gui_.ctx;
};

TEST(ToolkitMemory, TemporaryMemoryIsTypedAndGoesWithTheContext) {
  const toolkit::Id id = toolkit::make_id("note-bold-font");
  {
    test_support::GuiContext gui;
    EXPECT_EQ(toolkit::temp_get<bool>(gui.ctx, id), nullptr);
    toolkit::temp_insert(gui.ctx, id, true);
    ASSERT_NE(toolkit::temp_get<bool>(gui.ctx, id), nullptr);
    EXPECT_TRUE(*toolkit::temp_get<bool>(gui.ctx, id));
    EXPECT_EQ(toolkit::temp_get<int>(gui.ctx, id), nullptr);
  }
  test_support::GuiContext next;  // may reuse the address
  EXPECT_EQ(toolkit::temp_get<bool>(next.ctx, id), nullptr);
}

TEST_F(Toolkit, BoolAnimationMovesOverItsTime) {
  std::vector<double> asks;
  toolkit::set_repaint_hook(ctx_, [&](double s) { asks.push_back(s); });
  const toolkit::Id id = toolkit::make_id("cover");
  auto step = [&](float dt, bool v) { return gui_.frame(dt, [&] { return toolkit::animate_bool(ctx_, id, v, 0.25f); }); };
  EXPECT_EQ(step(0.01f, true), 1.0f);  // starts at its value
  EXPECT_NEAR(step(0.125f, false), 0.5f, 1e-4f);
  EXPECT_FALSE(asks.empty());
  asks.clear();
  EXPECT_EQ(step(0.2f, false), 0.0f);
  EXPECT_TRUE(asks.empty());
}

TEST_F(Toolkit, ConsumedKeyPressIsSeenOnce) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeysDown[27] = true;
  ImGui::NewFrame();
  EXPECT_TRUE(ImGui::IsKeyPressed(27));
  EXPECT_TRUE(toolkit::consume_key(ctx_, 27));
  EXPECT_FALSE(toolkit::consume_key(ctx_, 27));
  EXPECT_FALSE(ImGui::IsKeyPressed(27, false));
  ImGui::EndFrame();
  ImGui::NewFrame();  // still held: no new press
  EXPECT_FALSE(toolkit::consume_key(ctx_, 27));
  ImGui::EndFrame();
}

TEST_F(Toolkit, PassNumberCountsFrames) {
  const auto before = toolkit::pass_number(ctx_);
  ImGui::NewFrame();
  ImGui::EndFrame();
  EXPECT_EQ(toolkit::pass_number(ctx_), before + 1);
}

TEST_F(Toolkit, PaintSlotDrawsBelowWhatCameAfterIt) {
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->VtxBuffer.Size, before_idx = dl->IdxBuffer.Size;
  {
    toolkit::PaintSlot slot(dl);
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32(255, 0, 0, 255));
    slot.fill([](ImDrawList* l) { l->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32(0, 0, 255, 255)); });
  }
  ASSERT_EQ(dl->VtxBuffer.Size, before + 8);
  ASSERT_EQ(dl->IdxBuffer.Size, before_idx + 12);
  // In index (paint) order the slot's shape comes first.
  EXPECT_EQ(dl->VtxBuffer[dl->IdxBuffer[before_idx]].col, IM_COL32(0, 0, 255, 255));
  EXPECT_EQ(dl->VtxBuffer[dl->IdxBuffer[before_idx + 6]].col, IM_COL32(255, 0, 0, 255));
  ImGui::EndFrame();
}

TEST_F(Toolkit, PluginsSeeThePaintedShapesOnce) {
  int seen = 0;
  toolkit::add_plugin(ctx_, {"count", [&](toolkit::ShapeList& s) { seen += int(s.size()); }});
  toolkit::add_plugin(ctx_, {"count", [&](toolkit::ShapeList&) { seen += 100; }});  // same name: ignored
  ImGui::NewFrame();
  toolkit::RectShape r;
  r.max = {5, 5};
  r.fill = theme::Color32{10, 10, 10, 255};
  toolkit::paint(ImGui::GetForegroundDrawList(), {toolkit::Shape{r}, toolkit::Shape{r}});
  ImGui::EndFrame();
  EXPECT_EQ(seen, 2);
}

}  // namespace
