// Stands in for the user's shell in the single-terminal window: draws a
// styled prompt (bold green, inverse, a secret that dumps must mask), then
// takes its terminal raw and shows every byte it receives as "<xx>".
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool put(const std::string& s) { return write(1, s.data(), s.size()) == ssize_t(s.size()); }

}  // namespace

int main() {
  termios t{};
  tcgetattr(0, &t);
  cfmakeraw(&t);
  tcsetattr(0, TCSANOW, &t);
  const std::string secret = "sk-ant-" + std::string(44, 'Q');
  if (!put("\x1b[1;32mWXPROMPT\x1b[0m plain \x1b[7mINVERSE\x1b[0m\r\n")) return 1;
  if (!put("see " + secret + "\r\n")) return 1;
  if (!put("WXREADY> ")) return 1;
  unsigned char c;
  while (read(0, &c, 1) == 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%02x>", c);
    if (!put(hex)) return 1;
  }
  return 0;
}
