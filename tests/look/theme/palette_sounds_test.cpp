#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "theme/palette.hpp"
#include "theme/sounds.hpp"
#include "theme/stored_form.hpp"

namespace {

using namespace theme;

TEST(ThemePalette, DefaultHoldsTheGraphiteGlassColours) {
  const ThemePalette p;
  const std::pair<ThemeColor, std::uint32_t> fields[] = {
      {p.background, 0x05070b},       {p.background_top, 0x0b0f18},
      {p.surface, 0x12151c},          {p.surface_raised, 0x181c25},
      {p.border, 0x323742},           {p.text, 0xf5f7fb},
      {p.text_dim, 0xa1a9b8},         {p.text_muted, 0x697386},
      {p.accent, 0x78a7ff},           {p.accent_secondary, 0xa78bfa},
      {p.cyan, 0x5fd6ea},             {p.warning, 0xffc468},
      {p.success, 0x63e6ad},          {p.error, 0xff7f92},
      {p.terminal_background, 0x070a0e}, {p.terminal_foreground, 0xf5f7fb},
      {p.terminal_cursor, 0x78a7ff},  {p.terminal_selection_background, 0x3d5582},
      {p.terminal_selection_foreground, 0xf5f7fb},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(fields[i].first, rgb(fields[i].second)) << "field " << i + 1;
  }
  const std::uint32_t ansi[16] = {0x0f1319, 0xff7f92, 0x63e6ad, 0xffc468, 0x78a7ff, 0xa78bfa,
                                  0x5fd6ea, 0xa1a9b8, 0x697386, 0xfd9cab, 0x83eabe, 0xfdce85,
                                  0x96bafe, 0xbaa5fa, 0x80ddee, 0xf5f7fb};
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(p.terminal_ansi[i], rgb(ansi[i])) << "ansi " << i;
}

TEST(ThemePalette, DerivingIsStableAndReplacesEveryTerminalColour) {
  ThemePalette p;
  p.terminal_background = p.surface_raised = rgb(0x204060);
  p.accent = rgb(0x00ff00);
  p.terminal_cursor = rgb(0x123456);
  p.terminal_ansi[5] = rgb(0x010101);
  p.derive_terminal_palette();
  EXPECT_EQ(p.terminal_ansi[0], rgb(0x204060));
  EXPECT_EQ(p.terminal_cursor, rgb(0x00ff00));
  EXPECT_EQ(p.terminal_ansi[5], p.accent_secondary);
  EXPECT_EQ(p.terminal_background, rgb(0x204060));
  ThemePalette twice = p;
  twice.derive_terminal_palette();
  EXPECT_EQ(twice, p);

  ThemePalette other = p;
  other.terminal_ansi[15].b ^= 1;
  EXPECT_FALSE(other == p);
}

TEST(ThemePalette, BlendRoundsHalvesAwayAndClamps) {
  EXPECT_EQ(blend(rgb(0x000000), rgb(0xffffff), 0.5f), rgb(0x808080));  // 127.5 -> 128
  EXPECT_EQ(blend(rgb(0x070a0e), rgb(0x78a7ff), 0.48f), rgb(0x3d5582));
  EXPECT_EQ(blend(rgb(0x102030), rgb(0xffffff), 0.0f), rgb(0x102030));
  EXPECT_EQ(blend(rgb(0x102030), rgb(0xffffff), 1.0f), rgb(0xffffff));
}

TEST(ThemePalette, WrittenFormListsTwentyMembersInOrder) {
  const nlohmann::ordered_json j = stored_form::write(ThemePalette{});
  const char* order[] = {"background", "background_top", "surface", "surface_raised", "border",
                         "text", "text_dim", "text_muted", "accent", "accent_secondary", "cyan",
                         "warning", "success", "error", "terminal_background",
                         "terminal_foreground", "terminal_cursor",
                         "terminal_selection_background", "terminal_selection_foreground",
                         "terminal_ansi"};
  ASSERT_EQ(j.size(), 20u);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) EXPECT_EQ(it.key(), order[i]);
  EXPECT_EQ(stored_form::write_text(ThemePalette{}.accent), R"({"r":120,"g":167,"b":255})");
  EXPECT_EQ(j["terminal_ansi"].size(), 16u);
}

TEST(CustomSound, SafeNameRule) {
  const std::string max96(96, 'a');
  std::string three_byte_32, three_byte_33;
  for (int i = 0; i < 32; ++i) three_byte_32 += "\xE2\x82\xAC";  // U+20AC
  three_byte_33 = three_byte_32 + "\xE2\x82\xAC";
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {max96, true},
      {max96 + "a", false},
      {three_byte_32, true},
      {three_byte_33, false},
      {".", false},
      {"..", false},
      {"take..2.wav", false},
      {".chime.wav", true},
      {"chime", true},
      {"my chime.wav", true},
      {"a/b.wav", false},
      {"a\\b.wav", false},
      {"c:.wav", false},
      {"../x.wav", false},
      {"tab\there", false},
      {"line\nfeed", false},
      {"nel\xC2\x85", false},        // U+0085
      {"del\x7F", false},
      {"nbsp\xC2\xA0.wav", true},    // U+00A0
      {"caf\xC3\xA9.wav", true},
      {std::string("nul\0x", 5), false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(CustomSound::is_safe_name(name), safe) << name;
    EXPECT_EQ(CustomSound::create(name).has_value(), safe) << name;
  }
  EXPECT_EQ(CustomSound::create("chime.wav")->name(), "chime.wav");
}

struct Sounds {
  ActivitySound working_sound = ActivitySound::soft;
  ActivitySound update_sound = ActivitySound::soft;
  ActivitySound complete_sound = ActivitySound::soft;
  std::optional<CustomSound> custom_working_sound;
  std::optional<CustomSound> custom_update_sound;
  std::optional<CustomSound> custom_complete_sound;
  std::optional<ActivitySound> record_start_sound;
  std::optional<ActivitySound> record_stop_sound;
  std::optional<CustomSound> custom_record_start_sound;
  std::optional<CustomSound> custom_record_stop_sound;
};

TEST(ThemeSounds, RecordingCuesFallBackFromFamilyToFamily) {
  Sounds s;
  s.working_sound = ActivitySound::ember;
  s.complete_sound = ActivitySound::glass;
  s.custom_working_sound = CustomSound::create("mine.wav");
  EXPECT_EQ(choose_cue(s, SoundCue::recording_started), (CueChoice{ActivitySound::ember, std::nullopt}));
  EXPECT_EQ(choose_cue(s, SoundCue::working), (CueChoice{ActivitySound::ember, s.custom_working_sound}));
  EXPECT_EQ(choose_cue(s, SoundCue::recording_stopped).family, ActivitySound::glass);
  s.record_stop_sound = ActivitySound::tide;
  s.custom_record_stop_sound = CustomSound::create("stop.wav");
  EXPECT_EQ(choose_cue(s, SoundCue::recording_stopped),
            (CueChoice{ActivitySound::tide, s.custom_record_stop_sound}));
  EXPECT_EQ(choose_cue(s, SoundCue::tasks_updated).family, ActivitySound::soft);

  const auto& spec = enum_spec(ActivitySound{});
  EXPECT_EQ(spec.parse("whip"), static_cast<std::uint8_t>(ActivitySound::whip));
  EXPECT_FALSE(spec.parse("Soft").has_value());
  EXPECT_FALSE(spec.parse("bell").has_value());
  EXPECT_EQ(spec.wire.size(), 9u);
}

}  // namespace
