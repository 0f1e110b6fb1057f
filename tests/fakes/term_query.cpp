// Asks the terminal for the cursor position and prints the answer it got.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  termios t{};
  tcgetattr(0, &t);
  cfmakeraw(&t);
  tcsetattr(0, TCSANOW, &t);
  const char q[] = "hello\x1b[6n";
  if (write(1, q, sizeof q - 1) < 0) return 1;
  std::string reply;
  char c;
  while (read(0, &c, 1) == 1) {
    reply.push_back(c);
    if (c == 'R') break;
  }
  std::string shown;
  for (char ch : reply) shown += ch == '\x1b' ? std::string("ESC") : std::string(1, ch);
  std::printf("\r\nreply:%s\r\n", shown.c_str());
  std::fflush(stdout);
  sleep(30);
  return 0;
}
