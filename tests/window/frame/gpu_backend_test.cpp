#include "frame/gpu_backend.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "vitrel/windowing.hpp"

using gpu_backend::GraphicsBackend;
using gpu_backend::Note;
using nlohmann::ordered_json;

TEST(GpuBackend, ReadsStringAndSingleMemberObjectForms) {
  struct Case {
    const char* json;
    std::optional<GraphicsBackend> want;
  };
  const Case cases[] = {
      {R"("vulkan")", GraphicsBackend::Vulkan},
      {R"("opengl")", GraphicsBackend::OpenGl},
      {R"("automatic")", GraphicsBackend::Automatic},
      {R"({"opengl": null})", GraphicsBackend::OpenGl},
      {R"({"dx12": null})", GraphicsBackend::Dx12},
      {R"({"opengl": 1})", std::nullopt},
      {R"({"vulkan": null, "dx12": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("Vulkan")", std::nullopt},
      {R"(3)", std::nullopt},
      {R"(["vulkan"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_backend::from_json(ordered_json::parse(c.json)), c.want) << c.json;
}

TEST(GpuBackend, Verdicts) {
  using R = gpu_backend::Resolved;
  // Automatic is used as asked, whatever the marker says.
  EXPECT_EQ(gpu_backend::resolve(GraphicsBackend::Automatic, GraphicsBackend::OpenGl),
            (R{Note::None, GraphicsBackend::Automatic, GraphicsBackend::Automatic}));
  // Backends this build lacks fall back first, before the marker is looked at.
  EXPECT_EQ(gpu_backend::resolve(GraphicsBackend::Vulkan, GraphicsBackend::Vulkan),
            (R{Note::NotInBuild, GraphicsBackend::Vulkan, GraphicsBackend::Automatic}));
  EXPECT_EQ(gpu_backend::resolve(GraphicsBackend::Dx12, std::nullopt),
            (R{Note::NotInBuild, GraphicsBackend::Dx12, GraphicsBackend::Automatic}));
  // OpenGL is in this build: used, unless the last launch with it drew no frame.
  EXPECT_EQ(gpu_backend::resolve(GraphicsBackend::OpenGl, std::nullopt),
            (R{Note::None, GraphicsBackend::OpenGl, GraphicsBackend::OpenGl}));
  EXPECT_EQ(gpu_backend::resolve(GraphicsBackend::OpenGl, GraphicsBackend::OpenGl),
            (R{Note::DidNotReachFrame, GraphicsBackend::OpenGl, GraphicsBackend::Automatic}));

  EXPECT_EQ(*gpu_backend::warning_for(gpu_backend::resolve(GraphicsBackend::Vulkan, std::nullopt)),
            "graphics backend Vulkan is not in this build; using Automatic");
  EXPECT_EQ(*gpu_backend::warning_for(gpu_backend::resolve(GraphicsBackend::OpenGl, GraphicsBackend::OpenGl)),
            "graphics backend OpenGl did not reach a frame last launch; using Automatic");
  EXPECT_FALSE(gpu_backend::warning_for(gpu_backend::resolve(GraphicsBackend::OpenGl, std::nullopt)));
}

TEST(GpuBackend, MarkerFileIsTheCompactStoredForm) {
  auto marker = test_support::app_data_dir() / "Wendrix" / "gpu-backend.attempt";
  gpu_backend::mark_attempt(marker, GraphicsBackend::OpenGl);
  EXPECT_EQ(test_support::read_file(marker), "\"opengl\"");
  EXPECT_EQ(gpu_backend::read_attempt(marker), GraphicsBackend::OpenGl);
  test_support::write_file(marker, "  {\"vulkan\": null}\n");
  EXPECT_EQ(gpu_backend::read_attempt(marker), GraphicsBackend::Vulkan);
  test_support::write_file(marker, "garbage");
  EXPECT_FALSE(gpu_backend::read_attempt(marker));
  gpu_backend::mark_attempt(marker, GraphicsBackend::Automatic);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(gpu_backend::read_attempt(marker));
}

TEST(GpuBackend, StartupResolutionMarksAndFirstFrameClears) {
  // One process-wide resolution: the first call wins, so this test owns it.
  auto marker = test_support::app_data_dir() / "Wendrix" / "gpu-backend.attempt";
  auto r = gpu_backend::resolve_at_startup(ordered_json("opengl"), marker);
  EXPECT_EQ(r.in_use, GraphicsBackend::OpenGl);
  EXPECT_EQ(test_support::read_file(marker), "\"opengl\"");
  EXPECT_EQ(gpu_backend::resolved(), r);
  gpu_backend::note_first_frame();
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Later frames delete nothing.
  test_support::write_file(marker, "\"opengl\"");
  gpu_backend::note_first_frame();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(GpuBackend, AdapterText) {
  vitrel::windowing::AdapterInfo a;
  a.backend = vitrel::windowing::Backend::Gl;
  a.name = "  llvmpipe (LLVM 15)  ";
  EXPECT_EQ(gpu_backend::adapter_text(a), "OpenGL \u00b7 llvmpipe (LLVM 15)");
  a.name = "   ";
  a.backend = vitrel::windowing::Backend::Metal;
  EXPECT_EQ(gpu_backend::adapter_text(a), "Metal");
}
