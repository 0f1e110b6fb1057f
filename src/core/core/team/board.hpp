#pragma once

#include <filesystem>
#include <string>

// The team board: ".wendrix_board.md" in a workspace folder, to which agents
// and the conductor add dated lines.
namespace core::board {

inline constexpr const char* BOARD_FILE = ".wendrix_board.md";

// The board's text; empty when it cannot be read (or does not exist).
std::string read_board(const std::filesystem::path& workspace_folder);

// Adds "- [author @ HH:MM] note" with secrets in the note redacted. A new
// board starts with a header line naming the workspace. A board that exists
// but cannot be read is left alone. Appends in this process are serialised
// so that concurrent notes all survive.
void board_append(const std::filesystem::path& workspace_folder, const std::string& workspace_name,
                  const std::string& author, const std::string& text);

}  // namespace core::board
