#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// A pane's output inside the PTY host: everything appended, trimmed down to
// a short acknowledged tail, replayed from a clean escape-sequence boundary.
namespace backend::pty_host::ring {

inline constexpr std::uint64_t KEEP_ACKED = 262144;

struct Chunk {
  std::string bytes;
  std::uint64_t start = 0;
  bool clean = false;  // starts outside any escape, control string or UTF-8 sequence
};

enum class Scan : std::uint8_t { Ground, Escape, Csi, ControlString, ControlStringEsc, Utf8 };

class PaneBuffer {
 public:
  void append(std::string_view piece);
  std::string replay() const;
  void acknowledge(std::uint64_t delivered);

  std::uint64_t replay_offset() const { return chunks_.empty() ? total_ : chunks_.front().start; }
  std::uint64_t unacknowledged() const { return total_ - acked_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t acked() const { return acked_; }
  const std::deque<Chunk>& chunks() const { return chunks_; }
  Scan scan_state() const { return scan_; }

 private:
  void step(unsigned char b);
  std::deque<Chunk> chunks_;
  std::uint64_t total_ = 0;
  std::uint64_t acked_ = 0;
  Scan scan_ = Scan::Ground;
  std::uint8_t utf8_remaining_ = 0;
};

}  // namespace backend::pty_host::ring
