#include "frame/gpu_health.hpp"

#include <gtest/gtest.h>

#include "vitrel/windowing.hpp"

// The report list is process-wide: these tests run in one order and read
// only the tail they pushed.
TEST(GpuHealth, KeepsTheLast24) {
  for (int i = 1; i <= 25; ++i) gpu_health::push("  report " + std::to_string(i) + "\n");
  std::string s = *gpu_health::summary();
  EXPECT_EQ(s.rfind("gpu reports (newest last):\nreport 2\n", 0), 0u) << s;
  EXPECT_EQ(s.substr(s.size() - 9), "report 25");
}

TEST(GpuHealth, TruncatesAt300Characters) {
  gpu_health::push(std::string(300, 'a'));
  EXPECT_EQ(gpu_health::summary()->substr(gpu_health::summary()->size() - 301), "\n" + std::string(300, 'a'));
  std::string long_line = std::string(299, 'b') + "\xC3\xA9\xC3\xA9";  // 301 characters
  gpu_health::push(long_line);
  std::string s = *gpu_health::summary();
  EXPECT_EQ(s.substr(s.size() - 304), std::string(299, 'b') + "\xC3\xA9\xE2\x80\xA6");
}

TEST(GpuHealth, TraceChunksKeepGpuWarningsOnly) {
  gpu_health::note_trace_chunk(
      "2026-01-01T00:00:00Z  WARN vitrel::device: slow\r\n"
      "2026-01-01T00:00:00Z  WARN core::store: not gpu\n"
      "2026-01-01T00:00:00Z  INFO vitrel::device: fine\n"
      "2026-01-01T00:00:00Z ERROR glsl: bad shader");
  std::string s = *gpu_health::summary();
  EXPECT_NE(s.find("\n2026-01-01T00:00:00Z  WARN vitrel::device: slow\n2026-01-01T00:00:00Z ERROR glsl: bad shader"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("not gpu"), std::string::npos);
  EXPECT_EQ(s.find("fine"), std::string::npos);
}

TEST(GpuHealth, RendererPanicNeedsMainThreadAndRendererSources) {
  gpu_health::note_panic("/home/u/vitrel-0.1/src/render.cpp", std::string("worker"));
  gpu_health::note_panic("vitrel-0.1/x/src", std::nullopt);
  gpu_health::note_panic("src/vitrel-0.1/main.cpp", std::string("main"));
  EXPECT_FALSE(gpu_health::RENDERER_PANIC.load());
  gpu_health::note_panic("C:\\deps\\vitrel-0.1\\src\\render.cpp", std::string("main"));
  EXPECT_TRUE(gpu_health::RENDERER_PANIC.load());
  gpu_health::RENDERER_PANIC.store(false);
}

TEST(GpuHealth, RendererPanicInThisTreesRendererSources) {
  gpu_health::RENDERER_PANIC.store(false);
  gpu_health::note_panic("/build/wendrix/src/vitrel/renderer.cpp", std::string("worker"));
  gpu_health::note_panic("/build/wendrix/src/browser.cpp", std::string("main"));
  gpu_health::note_panic("/build/wendrix/vitrel/src.cpp", std::string("main"));
  EXPECT_FALSE(gpu_health::RENDERER_PANIC.load());
  gpu_health::note_panic("/build/wendrix/src/vitrel/renderer.cpp", std::string("main"));
  EXPECT_TRUE(gpu_health::RENDERER_PANIC.load());
  gpu_health::RENDERER_PANIC.store(false);
}

TEST(GpuHealth, RendererPanicInTheWindowLayersRendererSources) {
  gpu_health::RENDERER_PANIC.store(false);
  gpu_health::note_panic("/build/wendrix/src/window/browser/browser.cpp", std::string("main"));
  gpu_health::note_panic("/build/wendrix/src/core/vitrel/renderer.cpp", std::string("main"));
  EXPECT_FALSE(gpu_health::RENDERER_PANIC.load());
  gpu_health::note_panic("/build/wendrix/src/window/vitrel/renderer.cpp", std::string("main"));
  EXPECT_TRUE(gpu_health::RENDERER_PANIC.load());
  gpu_health::RENDERER_PANIC.store(false);
}

TEST(GpuHealth, DeviceLostHandlerPushesAReport) {
  vitrel::windowing::RenderState rs;
  gpu_health::install(rs);
  ASSERT_TRUE(*rs.device_lost);
  (*rs.device_lost)("Unknown", "the GL context was reset");
  auto s = gpu_health::summary();
  ASSERT_TRUE(s);
  EXPECT_NE(s->find("\nDEVICE LOST Unknown: the GL context was reset"), std::string::npos);
}
