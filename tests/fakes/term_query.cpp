// Asks the terminal for the cursor position and prints the answer it got.
//   term_query          then sleeps 30 s
//   term_query watch    then, for 60 s, prints "winch <rows> <cols>" on every
//                       size change and "input:<bytes>" for every input read
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile sig_atomic_t g_winch = 0;

void on_winch(int) { g_winch = 1; }

std::string shown(const std::string& bytes) {
  std::string s;
  for (char ch : bytes) s += ch == '\x1b' ? std::string("ESC") : std::string(1, ch);
  return s;
}

void watch() {
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, nullptr);
  const time_t end = time(nullptr) + 60;
  while (time(nullptr) < end) {
    struct pollfd pfd{0, POLLIN, 0};
    int n = poll(&pfd, 1, 50);
    if (g_winch) {
      g_winch = 0;
      struct winsize ws {};
      ioctl(0, TIOCGWINSZ, &ws);
      std::printf("winch %u %u\r\n", ws.ws_row, ws.ws_col);
      std::fflush(stdout);
    }
    if (n > 0 && (pfd.revents & POLLIN)) {
      char buf[256];
      ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) return;
      std::printf("input:%s\r\n", shown(std::string(buf, static_cast<std::size_t>(got))).c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  std::printf("\r\nreply:%s\r\n", shown(reply).c_str());
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "watch") == 0) {
    watch();
    return 0;
  }
  sleep(30);
  return 0;
}
