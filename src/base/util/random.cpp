#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace util::random {

void fill(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the system random source failed\n", stderr);
      std::abort();
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

namespace {
constexpr char HEX[] = "0123456789abcdef";
}

std::string hex_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  fill(raw.data(), raw.size());
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += HEX[c >> 4];
    out += HEX[c & 0xF];
  }
  return out;
}

std::string uuid_v4() {
  unsigned char b[16];
  fill(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 0xF];
  }
  return out;
}

std::uint64_t u64() {
  std::uint64_t v;
  fill(&v, sizeof v);
  return v;
}

}  // namespace util::random
