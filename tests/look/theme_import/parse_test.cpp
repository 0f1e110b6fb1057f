#include <gtest/gtest.h>

#include "support/env.hpp"
#include "theme_import/parse.hpp"

namespace {

using namespace theme_import;
using theme::rgb;
using theme::ThemeColor;

tl::expected<ImportedTheme, ParseFailure> parse_text(const std::string& file_name, const std::string& text,
                                                     ImportSource source, const Clock& now = system_clock()) {
  const auto path = test_support::sandbox() / file_name;
  test_support::write_file(path, text);
  return parse_candidate(Candidate{path, file_name, source}, now);
}

ImportedTheme ghostty_ok(const std::string& text) {
  auto r = parse_text("config", text, ImportSource::Ghostty);
  EXPECT_TRUE(r.has_value()) << (r ? "" : std::string(message(r.error())));
  return r ? *r : ImportedTheme{};
}

ImportedTheme warp_ok(const std::string& text, const std::string& file = "theme.yaml") {
  auto r = parse_text(file, text, ImportSource::Warp);
  EXPECT_TRUE(r.has_value()) << (r ? "" : std::string(message(r.error())));
  return r ? *r : ImportedTheme{};
}

ParseFailure failure(const std::string& text, ImportSource source) {
  auto r = parse_text(source == ImportSource::Warp ? "t.yaml" : "config", text, source);
  EXPECT_FALSE(r.has_value());
  return r ? ParseFailure::Unreadable : r.error();
}

TEST(ParseHex, Forms) {
  const std::pair<const char*, std::optional<ThemeColor>> cases[] = {
      {"#fff", rgb(0xffffff)},      {"abc", rgb(0xaabbcc)},         {"#ABC", rgb(0xaabbcc)},
      {"#12aB9f", rgb(0x12ab9f)},   {"12ab9f", rgb(0x12ab9f)},      {" '#102030' ", rgb(0x102030)},
      {"\"#0a0b0c\"", rgb(0x0a0b0c)}, {"#12345678", std::nullopt},  {"#12", std::nullopt},
      {"0x123456", std::nullopt},   {"red", std::nullopt},          {"", std::nullopt},
      {"##123", std::nullopt},      {"#12 456", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_hex(text), want) << text;
}

TEST(ParseHelpers, InlineCommentsAndNames) {
  EXPECT_EQ(strip_inline_comment("#ff0000 # red"), "#ff0000");
  EXPECT_EQ(strip_inline_comment("#ff0000\t# red"), "#ff0000");
  EXPECT_EQ(strip_inline_comment("a#b"), "a#b");
  EXPECT_EQ(strip_inline_comment("\"a # b\" # c"), "\"a # b\"");
  EXPECT_EQ(strip_inline_comment("' x # y '"), "' x # y '");
  EXPECT_EQ(strip_inline_comment("key: v  "), "key: v  ");
  EXPECT_EQ(clamp_name(std::string(100, 'n')), std::string(80, 'n'));
  EXPECT_EQ(clamp_name("\x01\x02\x7f"), "Imported theme");
  EXPECT_EQ(clamp_name("  Solar\x01ized  "), "Solarized");
  EXPECT_EQ(clamp_name("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
}

TEST(Ghostty, BackgroundAndForegroundAreEnough) {
  const ImportedTheme t = ghostty_ok("background = #101010\nforeground = eeeeee\n");
  EXPECT_EQ(t.name, "config");
  EXPECT_EQ(t.label, "config");
  EXPECT_EQ(t.source, ImportSource::Ghostty);
  EXPECT_TRUE(t.notes.empty());
  EXPECT_EQ(t.theme.id, "custom-theme");
  EXPECT_EQ(t.theme.name, "config");
  const auto& p = t.theme.palette;
  EXPECT_EQ(p.background, rgb(0x101010));
  EXPECT_EQ(p.text, rgb(0xeeeeee));
  EXPECT_EQ(p.terminal_background, rgb(0x101010));
  EXPECT_EQ(p.accent, theme::ThemePalette{}.accent);
  EXPECT_EQ(p.background_top, theme::blend(rgb(0x101010), rgb(0xeeeeee), 0.06f));
  theme::ThemePalette derived = p;
  derived.derive_terminal_palette();
  EXPECT_EQ(p.terminal_ansi, derived.terminal_ansi);
  EXPECT_EQ(t.theme, t.theme.sanitized());
}

TEST(Ghostty, AcceptanceAndFailures) {
  EXPECT_EQ(failure("font-size = 13\n", ImportSource::Ghostty), ParseFailure::NoColours);
  EXPECT_EQ(failure("just words\n# comment = x\n", ImportSource::Ghostty), ParseFailure::NotThemeFile);
  EXPECT_EQ(failure("", ImportSource::Ghostty), ParseFailure::NotThemeFile);
  const std::string three = "palette = 0=#000000\npalette = 1=#110000\npalette = 2=#001100\n";
  EXPECT_EQ(failure(three + "background = #000000\n", ImportSource::Ghostty), ParseFailure::NoColours);
  const ImportedTheme four = ghostty_ok(three + "palette = +3=#111100\n");
  EXPECT_EQ(four.theme.palette.terminal_ansi[3], rgb(0x111100));
  EXPECT_EQ(four.theme.palette.warning, rgb(0x111100));
  // Index 16, negative and non-numeric indices do not count.
  EXPECT_EQ(failure(three + "palette = 16=#111111\npalette = -4=#111111\npalette = x=#111111\n"
                            "palette = 4\n",
                    ImportSource::Ghostty),
            ParseFailure::NoColours);
}

TEST(Ghostty, LinesCommentsAndLastWins) {
  const ImportedTheme t = ghostty_ok(
      "theme = \"Night Owl\" # my pick\n"
      "background = #000000 # comment\n"
      "foreground = #ffffff\n"
      "foreground = nonsense\n"
      "palette = 4 = #0000aa\n"  // the " #" starts a comment: no colour
      "palette = 4=#0000aa\n"
      "palette = 5=\"#aa00aa\"\n"
      "palette = 0=#000000\npalette = 1=#110000\n"
      "selection-background = #333333\r\n"
      "Background = #ff0000\n");
  EXPECT_EQ(t.name, "Night Owl");
  EXPECT_EQ(t.theme.palette.background, rgb(0x000000));
  EXPECT_EQ(t.theme.palette.text, theme::ThemePalette{}.text);  // later bad line removed it
  EXPECT_EQ(t.theme.palette.accent, rgb(0x0000aa));              // from ANSI 4
  EXPECT_EQ(t.theme.palette.accent_secondary, rgb(0xaa00aa));
  EXPECT_EQ(t.theme.palette.terminal_selection_background, rgb(0x333333));
  // A value that starts with "#" keeps it; "#" inside quotes is text.
  const ImportedTheme c = ghostty_ok("background = #123456\nforeground=#654321\ncursor-color = \"#a#bcdef\"\n"
                                     "palette = 0=#000000 #zero\n");
  EXPECT_EQ(c.theme.palette.terminal_cursor, c.theme.palette.accent);
  const ImportedTheme cur = ghostty_ok("background = #123456\nforeground=#654321\ncursor-color = #abcdef\n");
  EXPECT_EQ(cur.theme.palette.accent, rgb(0xabcdef));
  EXPECT_EQ(cur.theme.palette.terminal_cursor, rgb(0xabcdef));
}

TEST(Warp, CommentsQuotesAndMappings) {
  const ImportedTheme t = warp_ok(
      "---\n"
      "name: 'Dusk'\n"
      "accent: #ff00ff\n"                       // unquoted: a comment, opens a mapping
      "background: '#0a0a0a'\n"
      "foreground: \"#f0f0f0\" # trailing\n"
      "details: darker\n"
      "terminal_colors:\n"
      "  normal:\n"
      "    black: '#000001'\n"
      "    red: '#aa0000'\n"
      "  bright:\n"
      "    white: '#fffffe'\n"
      "- list item: '#123456'\n");
  EXPECT_EQ(t.name, "Dusk");
  EXPECT_EQ(t.label, "theme.yaml");
  const auto& p = t.theme.palette;
  EXPECT_EQ(p.background, rgb(0x0a0a0a));
  EXPECT_EQ(p.text, rgb(0xf0f0f0));
  EXPECT_EQ(p.accent, theme::ThemePalette{}.accent);
  EXPECT_EQ(p.terminal_ansi[0], rgb(0x000001));
  EXPECT_EQ(p.terminal_ansi[1], rgb(0xaa0000));
  EXPECT_EQ(p.error, rgb(0xaa0000));
  EXPECT_EQ(p.terminal_ansi[15], rgb(0xfffffe));
  EXPECT_TRUE(t.notes.empty());
}

TEST(Warp, GradientsAndBackgroundImage) {
  const ImportedTheme nested = warp_ok(
      "background: '#111111'\nforeground: '#eeeeee'\n"
      "accent:\n  top: '#ff0000'\n  bottom: '#00ff00'\n"
      "background_image:\n  path: sky.png\n");
  EXPECT_EQ(nested.theme.palette.accent, rgb(0xff0000));
  EXPECT_EQ(nested.notes, (std::vector<std::string>{"Accent gradient flattened to its first stop.",
                                                     "Background image not imported."}));
  const ImportedTheme inline_map = warp_ok(
      "background: { left: '#222222', right: '#333333' }\nforeground: '#eeeeee'\n"
      "accent: {left: \"#0000ff\", right: '#00ffff'}\n");
  EXPECT_EQ(inline_map.theme.palette.background, rgb(0x222222));
  EXPECT_EQ(inline_map.theme.palette.accent, rgb(0x0000ff));
  EXPECT_EQ(inline_map.notes, (std::vector<std::string>{"Background gradient flattened to its first stop.",
                                                         "Accent gradient flattened to its first stop."}));
}

TEST(Warp, NamesDepthAndKeys) {
  const std::string colours = "background: '#111111'\nforeground: '#eeeeee'\n";
  EXPECT_EQ(warp_ok("name: '   '\n" + colours, "stem.name.yml").name, "stem.name");
  EXPECT_EQ(warp_ok("name: " + std::string(100, 'x') + "\n" + colours).name, std::string(80, 'x'));
  EXPECT_EQ(warp_ok("name: \"\x01\x02\"\n" + colours).name, "Imported theme");

  // Five nested headers: the fifth level's children sit under the first four.
  const ImportedTheme deep = warp_ok(
      "terminal_colors:\n"
      "  normal:\n"
      "    black: '#010101'\n"
      "    red: '#020202'\n"
      "    green: '#030303'\n"
      "    extra:\n"
      "      more:\n"
      "        yellow: '#040404'\n"
      "    yellow: '#050505'\n");
  EXPECT_EQ(deep.theme.palette.terminal_ansi[3], rgb(0x050505));
  const ImportedTheme four_deep = warp_ok(
      "terminal_colors:\n  normal:\n    black: '#010101'\n    red: '#020202'\n    green: '#030303'\n"
      "    yellow: '#040404'\n"
      "a:\n b:\n  c:\n   d:\n    e:\n     f: '#999999'\n");
  EXPECT_EQ(four_deep.theme.palette.terminal_ansi[0], rgb(0x010101));

  // A key past 256 bytes and a line starting with "-" are passed over.
  EXPECT_EQ(failure(std::string(257, 'k') + ": x\n- a: b\n", ImportSource::Warp), ParseFailure::NotThemeFile);
  EXPECT_EQ(failure(std::string(256, 'k') + ": x\n", ImportSource::Warp), ParseFailure::NoColours);
}

TEST(ParseLimits, SizeLinesAndDeadline) {
  // Exactly 512 KiB is read; one byte more is too large.
  std::string text = "background: '#111111'\nforeground: '#eeeeee'\n";
  text += std::string(524288 - text.size(), '#');
  ASSERT_EQ(text.size(), 524288u);
  EXPECT_TRUE(parse_text("big.yaml", text, ImportSource::Warp).has_value());
  EXPECT_EQ(parse_text("big.yaml", text + "#", ImportSource::Warp).error(), ParseFailure::TooLarge);

  // Only the first 20000 lines count.
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "x = 1\n";
  lines += "background = #000000\nforeground = #ffffff\n";
  for (int i = 0; i < 4998; ++i) lines += "y = 2\n";
  EXPECT_EQ(parse_text("config", lines, ImportSource::Ghostty).error(), ParseFailure::NoColours);

  // The deadline is tested at line 0 and every 256th line.
  int calls = 0;
  auto base = std::chrono::steady_clock::now();
  Clock counting = [&] {
    ++calls;
    return base;
  };
  std::string small = "background = #000000\nforeground = #ffffff\n";
  for (int i = 0; i < 254; ++i) small += "z = 1\n";
  ASSERT_TRUE(parse_text("config", small, ImportSource::Ghostty, counting).has_value());
  EXPECT_EQ(calls, 2);  // the deadline itself, then line 0
  Clock late = [&, n = 0]() mutable {
    return base + std::chrono::seconds(++n == 1 ? 0 : 2);
  };
  EXPECT_EQ(parse_text("config", small, ImportSource::Ghostty, late).error(), ParseFailure::TimedOut);
}

TEST(ParseLimits, OnlyRegularFilesAreRead) {
  EXPECT_EQ(parse_candidate(Candidate{test_support::sandbox() / "missing", "missing", ImportSource::Ghostty})
                .error(),
            ParseFailure::Unreadable);
  EXPECT_EQ(parse_candidate(Candidate{"/dev/zero", "zero", ImportSource::Ghostty}).error(),
            ParseFailure::Unreadable);
  EXPECT_EQ(parse_candidate(Candidate{test_support::sandbox(), "dir", ImportSource::Warp}).error(),
            ParseFailure::Unreadable);
}

}  // namespace
