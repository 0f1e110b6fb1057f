// Writes 20000 bytes at once and exits.
#include <unistd.h>

#include <string>

int main() {
  std::string s(20000, 'x');
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(1, s.data() + done, s.size() - done);
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
