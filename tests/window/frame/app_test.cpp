// The single-terminal window's pure parts: the key table, the shell choice
// and the private grid dump file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "frame/app.hpp"
#include "frame/windump.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

window_frame::Modifiers ctrl() {
  window_frame::Modifiers m;
  m.ctrl = true;
  return m;
}

std::string keys(std::string_view key, window_frame::Modifiers mods = {}) {
  std::string out = "before";
  app::push_key(out, key, mods);
  return out.substr(6);
}

TEST(PushKey, TableOfKeysAndControlCombinations) {
  window_frame::Modifiers shift;
  shift.shift = true;
  window_frame::Modifiers alt;
  alt.alt = true;
  struct Case {
    std::string_view key;
    window_frame::Modifiers mods;
    std::string bytes;
  } cases[] = {
      {"Down", {}, "\x1b[B"},
      {"Left", {}, "\x1b[D"},
      {"Right", {}, "\x1b[C"},
      {"Up", {}, "\x1b[A"},
      {"Escape", {}, "\x1b"},
      {"Tab", {}, "\t"},
      {"Backspace", {}, "\x7f"},
      {"Enter", {}, "\r"},
      {"Up", shift, "\x1b[A"},  // only Control changes a key
      {"Enter", alt, "\r"},
      // Printable keys come as text events, never from the key table.
      {"A", {}, ""},
      {"Space", {}, ""},
      {"F1", {}, ""},
      {"1", {}, ""},
      {"Home", {}, ""},
      // Control: the first letter of the name, upper case, minus 64.
      {"A", ctrl(), "\x01"},
      {"C", ctrl(), "\x03"},
      {"Z", ctrl(), "\x1a"},
      {"Down", ctrl(), "\x04"},
      {"Left", ctrl(), "\x0c"},
      {"Right", ctrl(), "\x12"},
      {"Up", ctrl(), "\x15"},
      {"Escape", ctrl(), "\x05"},
      {"Tab", ctrl(), "\x14"},
      {"Backspace", ctrl(), "\x02"},
      {"Enter", ctrl(), "\x05"},
      {"Space", ctrl(), "\x13"},
      {"F7", ctrl(), "\x06"},
      {"1", ctrl(), ""},
      {"9", ctrl(), ""},
      {"", ctrl(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys(c.key, c.mods), c.bytes) << "key " << c.key << (c.mods.ctrl ? " with Control" : "");
  }
}

TEST(PushKey, AppendsToWhatTheFrameCollected) {
  std::string bytes = "ab";
  app::push_key(bytes, "Enter", {});
  app::push_key(bytes, "C", ctrl());
  EXPECT_EQ(bytes, "ab\r\x03");
}

TEST(KeyNames, GlfwKeysGetTheToolkitNames) {
  // GLFW key codes: letters and digits are their ASCII codes.
  EXPECT_EQ(window_frame::key_name('A'), "A");
  EXPECT_EQ(window_frame::key_name('Z'), "Z");
  EXPECT_EQ(window_frame::key_name('7'), "7");
  EXPECT_EQ(window_frame::key_name(257), "Enter");  // GLFW_KEY_ENTER
  EXPECT_EQ(window_frame::key_name(265), "Up");     // GLFW_KEY_UP
  EXPECT_EQ(window_frame::key_name(290), "F1");     // GLFW_KEY_F1
  EXPECT_EQ(window_frame::key_name(32), "Space");
  EXPECT_EQ(window_frame::key_name(45), "-");       // GLFW_KEY_MINUS
  EXPECT_EQ(keys("-", ctrl()), "");                 // the single terminal's table has no Control+minus
  EXPECT_EQ(window_frame::key_name(47, {false, true, false, false}), "?");  // Shift+slash
  EXPECT_EQ(window_frame::key_name(47, {true, false, false, false}), "/");
}

TEST(SingleTerminalShell, UsersShellElseBinSh) {
  ::setenv("SHELL", "/usr/bin/fish", 1);
  EXPECT_EQ(app::single_terminal_shell(), "/usr/bin/fish");
  ::setenv("SHELL", "", 1);
  EXPECT_EQ(app::single_terminal_shell(), "/bin/sh");
  ::unsetenv("SHELL");
  EXPECT_EQ(app::single_terminal_shell(), "/bin/sh");
}

TEST(WriteWindump, PrivateFolderAndFileEachTime) {
  const fs::path tmp = test_support::sandbox() / "tmp";
  auto first = windump::write(tmp, "wendrix_windump.txt", "line one\nline two");
  ASSERT_TRUE(first) << first.error();
  auto second = windump::write(tmp, "wendrix_windump.txt", "again");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->filename(), "wendrix_windump.txt");
  EXPECT_EQ(first->parent_path().parent_path(), tmp);
  EXPECT_EQ(test_support::read_file(*first), "line one\nline two");
  EXPECT_EQ(test_support::read_file(*second), "again");
  struct stat st{};
  ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteWindump, FailureIsAnErrorAndLeavesNothing) {
  const fs::path not_a_folder = test_support::sandbox() / "tmp" / "plain-file";
  test_support::write_file(not_a_folder, "x");
  auto r = windump::write(not_a_folder, "wendrix_windump.txt", "text");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("create a private folder in"), std::string::npos) << r.error();
  auto missing = windump::write(test_support::sandbox() / "no-such-folder", "wendrix_windump.txt", "text");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(test_support::sandbox() / "no-such-folder"));
}

}  // namespace
