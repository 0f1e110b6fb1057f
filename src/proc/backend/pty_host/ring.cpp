#include "backend/pty_host/ring.hpp"

#include <algorithm>

namespace backend::pty_host::ring {

void PaneBuffer::step(unsigned char b) {
  switch (scan_) {
    case Scan::Ground:
      if (b == 0x1B) scan_ = Scan::Escape;
      else if (b >= 0xC0 && b <= 0xDF) scan_ = Scan::Utf8, utf8_remaining_ = 1;
      else if (b >= 0xE0 && b <= 0xEF) scan_ = Scan::Utf8, utf8_remaining_ = 2;
      else if (b >= 0xF0 && b <= 0xF7) scan_ = Scan::Utf8, utf8_remaining_ = 3;
      break;
    case Scan::Escape:
      if (b == 0x50 || b == 0x58 || b == 0x5D || b == 0x5E || b == 0x5F) scan_ = Scan::ControlString;
      else if (b == 0x5B) scan_ = Scan::Csi;
      else if (b >= 0x20 && b <= 0x2F) scan_ = Scan::Escape;
      else scan_ = Scan::Ground;
      break;
    case Scan::Csi:
      if (b >= 0x40 && b <= 0x7E) scan_ = Scan::Ground;
      break;
    case Scan::ControlString:
      if (b == 0x07) scan_ = Scan::Ground;
      else if (b == 0x1B) scan_ = Scan::ControlStringEsc;
      break;
    case Scan::ControlStringEsc:
      scan_ = b == 0x5C ? Scan::Ground : Scan::ControlString;
      break;
    case Scan::Utf8:
      if (utf8_remaining_ <= 1) {
        scan_ = Scan::Ground;
        utf8_remaining_ = 0;
      } else {
        --utf8_remaining_;
      }
      break;
  }
}

void PaneBuffer::append(std::string_view piece) {
  if (piece.empty()) return;
  bool clean = scan_ == Scan::Ground;
  for (char c : piece) step(static_cast<unsigned char>(c));
  chunks_.push_back(Chunk{std::string(piece), total_, clean});
  total_ += piece.size();
}

std::string PaneBuffer::replay() const {
  std::size_t len = 0;
  for (const auto& c : chunks_) len += c.bytes.size();
  std::string out;
  out.reserve(len);
  for (const auto& c : chunks_) out.append(c.bytes);
  return out;
}

void PaneBuffer::acknowledge(std::uint64_t delivered) {
  acked_ = std::max(acked_, std::min(delivered, total_));
  while (chunks_.size() > 1) {
    const Chunk& f = chunks_.front();
    if (f.start + f.bytes.size() > acked_) break;
    if (acked_ - f.start <= KEEP_ACKED) break;
    if (!chunks_[1].clean) break;
    chunks_.pop_front();
  }
}

}  // namespace backend::pty_host::ring
