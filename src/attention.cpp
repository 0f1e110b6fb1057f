#include "attention.hpp"

#include "util/utf8.hpp"

namespace attention {

std::string_view label(AttentionBucket b) {
  switch (b) {
    case AttentionBucket::NeedsYou: return "Needs you";
    case AttentionBucket::Working: return "Working";
    case AttentionBucket::Done: return "Done";
    case AttentionBucket::Idle: return "Idle";
  }
  return "Idle";
}

std::optional<std::string> flatten_untrusted(std::string_view text, std::size_t max_chars) {
  const std::string in = util::utf8::lossy(text);
  std::string out;
  std::size_t count = 0;
  bool pending_blank = false;
  // Writes one character; false once the limit stops the walk.
  auto put = [&](char32_t c) {
    if (count >= max_chars) {
      out += "\u2026";
      return false;
    }
    util::utf8::append(out, c);
    ++count;
    return true;
  };
  for (std::size_t i = 0; i < in.size();) {
    const char32_t c = util::utf8::next(in, i);
    if (util::utf8::is_space(c)) {
      pending_blank = count > 0;
      continue;
    }
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    if (pending_blank) {
      pending_blank = false;
      if (!put(U' ')) break;
    }
    if (!put(c)) break;
  }
  std::string trimmed(util::utf8::trim(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace attention
