#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Drives a private tmux server as the reference terminal: the same byte
// stream is shown in a tmux pane and its screen is read back.
namespace tmux_peer {

struct Part {
  std::filesystem::path file;
  int cols = 0;
  int rows = 0;
};

struct Screen {
  std::vector<std::string> text;   // capture-pane -p
  std::vector<std::string> styled; // capture-pane -p -e
  int cursor_x = 0;
  int cursor_y = 0;
  std::string flags;  // alternate, cursor, keypad cursor, mouse, sgr mouse, insert, wrap, origin
};

bool available();

// Plays the parts (resizing between them) and returns the final screen.
Screen play(const std::vector<Part>& parts, const std::filesystem::path& work);

// Runs a shell command, returns its standard output.
std::string run(const std::string& cmd);

}  // namespace tmux_peer
