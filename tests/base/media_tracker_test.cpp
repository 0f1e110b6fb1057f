// The media tracker's kind table and the declared lists that agents hand it.
#include <gtest/gtest.h>

#include "media_tracker.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using media_tracker::MediaKind;

TEST(MediaTracker, KindByExtension) {
  const std::pair<const char*, MediaKind> cases[] = {
      {"/a/shot.PNG", MediaKind::Image},  {"x.jfif", MediaKind::Image},     {"x.Heic", MediaKind::Image},
      {"clip.mp4", MediaKind::Video},     {"clip.M2TS", MediaKind::Video},  {"x.prores", MediaKind::Video},
      {"notes.txt", MediaKind::Other},    {"png", MediaKind::Other},        {".png", MediaKind::Other},
      {"dir.png/readme", MediaKind::Other}, {"x.", MediaKind::Other},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(media_tracker::kind_of(path), want) << path;
}

TEST(MediaTracker, DeclaredListsKeepImagesAndVideos) {
  const fs::path dir = test_support::sandbox() / "out";
  test_support::write_file(dir / "a.png", "png bytes");
  test_support::write_file(dir / "notes.txt", "text");
  const fs::path missing = dir / "gone.mov";

  EXPECT_EQ(media_tracker::replace_declared("a1", {dir / "a.png", dir / "notes.txt", missing}), 2u);
  auto kept = media_tracker::declared_of("a1");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, dir / "a.png");
  ASSERT_TRUE(kept[0].facts);
  EXPECT_EQ(kept[0].facts->size, 9u);
  EXPECT_EQ(kept[0].facts->modified, fs::last_write_time(dir / "a.png"));
  EXPECT_FALSE(kept[1].facts) << "a file that cannot be examined records nothing";

  // Only other kinds: the list goes.
  EXPECT_EQ(media_tracker::replace_declared("a1", {dir / "notes.txt"}), 0u);
  EXPECT_TRUE(media_tracker::declared_of("a1").empty());

  std::vector<fs::path> many;
  for (int i = 0; i < 250; ++i) many.push_back(dir / ("f" + std::to_string(i) + ".jpg"));
  EXPECT_EQ(media_tracker::replace_declared("a1", many), 200u);
  EXPECT_EQ(media_tracker::declared_of("a1").back().path, dir / "f199.jpg");

  // Switching the declaration off drops every list.
  media_tracker::set_declared_enabled(true);
  media_tracker::set_declared_enabled(false);
  EXPECT_TRUE(media_tracker::declared_of("a1").empty());
}

}  // namespace
