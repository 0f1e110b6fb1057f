#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "support/env.hpp"
#include "support/gui_context.hpp"
#include "theme/apply.hpp"
#include "theme/fonts.hpp"
#include "toolkit.hpp"

namespace fs = std::filesystem;

namespace {

using namespace theme;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, "x");
}

std::vector<fs::path> two_folders(fs::path& a, fs::path& b) {
  a = test_support::sandbox() / "sys";
  b = test_support::sandbox() / "lib";
  fs::create_directories(a);
  fs::create_directories(b);
  return {a, b};
}

TEST(FindFont, CandidateOrderBeatsFolderOrder) {
  fs::path a, b;
  auto folders = two_folders(a, b);
  touch(a / "InterVariable-Roman.ttf");
  touch(b / "InterVariable.ttf");
  const std::string_view names[] = {"InterVariable.ttf", "InterVariable-Roman.ttf"};
  EXPECT_EQ(find_font_in(folders, names, "inter"), b / "InterVariable.ttf");
}

TEST(FindFont, SubfoldersAreSearched) {
  fs::path a, b;
  auto folders = two_folders(a, b);
  touch(b / "truetype" / "dejavu" / "DejaVuSans.ttf");
  const std::string_view names[] = {"Missing.ttf", "DejaVuSans.ttf"};
  EXPECT_EQ(find_font_in(folders, names, "nothing"), b / "truetype" / "dejavu" / "DejaVuSans.ttf");
}

TEST(FindFont, FallbackPrefersUnstyledThenLightBeforeThin) {
  fs::path a, b;
  auto folders = two_folders(a, b);
  const std::string_view none[] = {"Absent.ttf"};
  touch(a / "Inter-Thin.ttf");
  touch(a / "Inter-Light.ttf");
  EXPECT_EQ(find_font_in(folders, none, "inter"), a / "Inter-Light.ttf");
  touch(b / "InterDisplay.ttf");
  EXPECT_EQ(find_font_in(folders, none, "inter"), b / "InterDisplay.ttf");
}

TEST(FindFont, FallbackLowerCasesNamesAndTakesOnlyTtf) {
  fs::path a, b;
  auto folders = two_folders(a, b);
  const std::string_view none[] = {"Absent.ttf"};
  touch(a / "CASCADIACODE-X.TTF");
  touch(a / "cascadiacode.otf");
  touch(a / "cascadiacode.ttc");
  EXPECT_EQ(find_font_in(folders, none, "cascadiacode"), a / "CASCADIACODE-X.TTF");
  fs::remove(a / "CASCADIACODE-X.TTF");
  EXPECT_EQ(find_font_in(folders, none, "cascadiacode"), std::nullopt);
  // A ".ttc" is found by its exact name.
  touch(b / "Menlo.ttc");
  const std::string_view menlo[] = {"Menlo.ttc"};
  EXPECT_EQ(find_font_in(folders, menlo, "cascadiacode"), b / "Menlo.ttc");
}

TEST(FindFont, MissingFoldersAddNothing) {
  const std::vector<fs::path> folders = {test_support::sandbox() / "nope"};
  const std::string_view names[] = {"InterVariable.ttf"};
  EXPECT_EQ(find_font_in(folders, names, "inter"), std::nullopt);
}

TEST(FindFont, FoldersFollowXdgDataHome) {
  setenv("XDG_DATA_HOME", (test_support::sandbox() / "xdg").c_str(), 1);
  auto folders = font_folders();
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0], fs::path("/usr/share/fonts"));
  EXPECT_EQ(folders[1], fs::path("/usr/local/share/fonts"));
  EXPECT_EQ(folders[2], test_support::sandbox() / "xdg" / "fonts");
  EXPECT_EQ(folders[3], test_support::home_dir() / ".fonts");
}

TEST(ReadFontFile, RejectsFoldersAndBytesTheRasteriserCannotOpen) {
  std::string error;
  EXPECT_FALSE(read_font_file(test_support::sandbox(), &error));
  EXPECT_FALSE(error.empty());
  std::mt19937 rng(3);
  std::string junk(4096, '\0');
  for (char& c : junk) c = char(rng());
  const fs::path p = test_support::sandbox() / "junk.ttf";
  test_support::write_file(p, junk);
  error.clear();
  EXPECT_FALSE(read_font_file(p, &error));
  EXPECT_NE(error.find("rasteriser"), std::string::npos) << error;
}

using Context = test_support::GuiContext;

std::optional<fs::path> system_face(const char* name) {
  for (fs::recursive_directory_iterator it("/usr/share/fonts"), end; it != end; ++it) {
    if (it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

TEST(InstallFonts, UserFolderFacesBecomeUiAndMono) {
  auto sans = system_face("DejaVuSans.ttf");
  auto mono = system_face("DejaVuSansMono.ttf");
  ASSERT_TRUE(sans && mono) << "needs fonts-dejavu-core";
  if (system_face("InterVariable.ttf") || system_face("CascadiaCode.ttf")) GTEST_SKIP() << "system has its own faces";
  const fs::path fonts = test_support::sandbox() / "xdg" / "fonts";
  setenv("XDG_DATA_HOME", (test_support::sandbox() / "xdg").c_str(), 1);
  fs::create_directories(fonts);
  fs::copy_file(*sans, fonts / "InterVariable.ttf");
  fs::copy_file(*mono, fonts / "CascadiaCode.ttf");
  Context c;
  install_fonts(c.ctx);
  auto defs = installed_font_definitions(c.ctx);
  ASSERT_TRUE(defs);
  EXPECT_EQ(defs->font_data.at("Wendrix UI").path, (fonts / "InterVariable.ttf").string());
  EXPECT_EQ(defs->font_data.at("Wendrix Mono").path, (fonts / "CascadiaCode.ttf").string());
  EXPECT_EQ(defs->families.at("proportional").front(), "Wendrix UI");
  EXPECT_EQ(defs->families.at("monospace").front(), "Wendrix Mono");
  // The stock bold face heads the note family, then the proportional list.
  EXPECT_EQ(note_font_family(c.ctx), "Wendrix Note Bold");
  const auto& note = defs->families.at("Wendrix Note Bold");
  ASSERT_GE(note.size(), 2u);
  EXPECT_EQ(note[0], "Wendrix Note Bold");
  EXPECT_EQ(note[1], "Wendrix UI");
}

TEST(InstallFonts, UnreadableChoiceIsSkippedAndTheStartGoesOn) {
  if (system_face("InterVariable.ttf")) GTEST_SKIP() << "system has its own InterVariable.ttf";
  const fs::path fonts = test_support::sandbox() / "xdg" / "fonts";
  setenv("XDG_DATA_HOME", (test_support::sandbox() / "xdg").c_str(), 1);
  fs::create_directories(fonts / "InterVariable.ttf");  // a folder under a candidate name
  Context c;
  install_fonts(c.ctx);
  auto defs = installed_font_definitions(c.ctx);
  ASSERT_TRUE(defs);
  EXPECT_EQ(defs->font_data.count("Wendrix UI"), 0u);
  EXPECT_TRUE(prepare_fonts(c.ctx, 1.0f));
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
}

TEST(NoteFontFamily, ProportionalWithoutApply) {
  Context c;
  EXPECT_EQ(note_font_family(c.ctx), "proportional");
}

TEST(Apply, TwiceGivesIdenticalFontsAndStyle) {
  Context c;
  apply(c.ctx);
  const auto defs = installed_font_definitions(c.ctx);
  ImGuiStyle first = ImGui::GetStyle();
  apply(c.ctx);
  EXPECT_EQ(installed_font_definitions(c.ctx), defs);
  const ImGuiStyle& second = ImGui::GetStyle();
  EXPECT_EQ(std::memcmp(first.Colors, second.Colors, sizeof(first.Colors)), 0);
  EXPECT_EQ(first.WindowRounding, second.WindowRounding);
  EXPECT_EQ(first.ItemSpacing.x, second.ItemSpacing.x);
  EXPECT_EQ(first.FramePadding.y, second.FramePadding.y);
  EXPECT_EQ(first.ScrollbarSize, second.ScrollbarSize);
  EXPECT_TRUE(toolkit::has_plugin(c.ctx, "wendrix-soft-shadow"));
}

TEST(Apply, TextStylesAreBuiltAtTheirSizesAndDrawTheFixedCharacters) {
  Context c;
  apply(c.ctx);
  ASSERT_TRUE(prepare_fonts(c.ctx, 2.0f));
  EXPECT_FALSE(prepare_fonts(c.ctx, 2.0f));  // nothing changed
  for (TextStyle s : {TextStyle::Heading, TextStyle::Body, TextStyle::Button, TextStyle::Small, TextStyle::Monospace}) {
    ImFont* f = text_font(s);
    ASSERT_NE(f, nullptr);
    // Rasterised at twice the size, drawn at the style's size in points.
    EXPECT_FLOAT_EQ(f->FontSize * f->Scale, text_style_size(s));
    EXPECT_FLOAT_EQ(f->FontSize, 2 * text_style_size(s));
    for (char32_t ch : fixed_text_characters()) {
      EXPECT_NE(f->FindGlyphNoFallback(ImWchar(ch)), nullptr) << "U+" << std::hex << unsigned(ch);
    }
  }
  // A size nobody asked for yet comes with the next rebuild.
  ImGui::SetCurrentContext(c.ctx);
  font_of("proportional", 17);
  EXPECT_TRUE(prepare_fonts(c.ctx, 2.0f));
  EXPECT_FLOAT_EQ(font_of("proportional", 17)->FontSize, 34);
}

TEST(Apply, VisualsFromThePalette) {
  ThemeDefinition t;
  t.material = GlassMaterial::solid;
  t.palette.border = rgb(0x000000);
  t.palette.text = rgb(0x646464);
  t.palette.accent = rgb(0xff0000);
  const RuntimePalette p = RuntimePalette::from_definition(t);
  const Visuals v = visuals_for(t, p);
  EXPECT_EQ(v.window_fill, p.surface_raised);  // solid: themed 244 is opaque
  EXPECT_EQ(v.selection_bg, (Color32{56, 0, 0, 56}));
  EXPECT_EQ(v.faint_bg, (Color32{8, 8, 8, 8}));
  EXPECT_EQ(v.panel_fill, Color32{});
  // Border 18 % towards text: 100 x 0.18 = 18, at alpha 152.
  EXPECT_EQ(v.hovered.bg_stroke, alpha(Color32{18, 18, 18, 255}, 152));
  EXPECT_EQ(v.open, v.hovered);
  EXPECT_EQ(v.active.bg_fill, (Color32{45, 0, 0, 45}));
}

}  // namespace
