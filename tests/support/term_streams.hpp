#pragma once

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

// The synthetic output streams that the terminal benchmark measures and the
// differential tests check against tmux: the same bytes for both.
namespace term_streams {

// The size of each stream in a full benchmark run.
inline constexpr std::size_t BENCH_BYTES = 16u << 20;

// Build-log-like text: words, lines of 20..200 characters (some wrap).
inline std::string plain(std::size_t bytes) {
  std::mt19937 rng(7);
  static const char* words[] = {"the",    "terminal", "grid",  "scrollback", "parser", "build",
                                "passed", "warning:", "src/",  "main.cpp",   "error",  "1234",
                                "done",   "compiling", "test", "ok"};
  std::string s;
  s.reserve(bytes + 256);
  while (s.size() < bytes) {
    std::size_t len = 20 + rng() % 180;
    std::size_t start = s.size();
    while (s.size() - start < len) {
      s += words[rng() % 16];
      s.push_back(' ');
    }
    s += "\r\n";
  }
  return s;
}

// Cursor moves over a cols x rows screen, 256-colour, true-colour and
// attribute changes, line erases and short text between them.
inline std::string escape_heavy(std::size_t bytes, unsigned cols, unsigned rows) {
  std::mt19937 rng(9);
  std::string s;
  s.reserve(bytes + 256);
  char buf[64];
  while (s.size() < bytes) {
    switch (rng() % 8) {
      case 0: std::snprintf(buf, sizeof buf, "\x1b[%u;%uH", unsigned(1 + rng() % rows), unsigned(1 + rng() % cols)); break;
      case 1: std::snprintf(buf, sizeof buf, "\x1b[38;5;%um", unsigned(rng() % 256)); break;
      case 2: {
        unsigned r = rng() % 256, g = rng() % 256, b = rng() % 256;
        std::snprintf(buf, sizeof buf, "\x1b[48;2;%u;%u;%um", r, g, b);
        break;
      }
      case 3: {
        unsigned attr = 1 + rng() % 9, fg = 30 + rng() % 8;
        std::snprintf(buf, sizeof buf, "\x1b[%u;%um", attr, fg);
        break;
      }
      case 4: std::snprintf(buf, sizeof buf, "\x1b[K"); break;
      case 5: std::snprintf(buf, sizeof buf, "\x1b[0m\r\n"); break;
      default: std::snprintf(buf, sizeof buf, "cell%u", unsigned(rng() % 100)); break;
    }
    s += buf;
    s += "ab";
  }
  return s;
}

// A recorded stream repeated until it holds at least `bytes`.
inline std::string looped(const std::string& recording, std::size_t bytes) {
  std::string s;
  if (recording.empty()) return s;
  s.reserve(bytes + recording.size());
  while (s.size() < bytes) s += recording;
  return s;
}

}  // namespace term_streams
