#include "code_view.hpp"

#include <algorithm>

namespace code_view {

std::string quote_terminal(std::string_view folder, std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out = "In: ";
  out += folder;
  out += "\nTerminal output\n\n";
  out += fence;
  out += '\n';
  out += text;
  if (text.empty() || text.back() != '\n') out += '\n';
  out += fence;
  return out;
}

}  // namespace code_view
