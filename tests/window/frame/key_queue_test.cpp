#include "frame/key_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using key_queue::KeyInput;
using key_queue::KeyQueue;

// Keys by a letter: "T" Tab and "E" Escape (focus keys), "a", "b" letters,
// "C" Control. A step is "+T" (press), "-T" (release) or "'x" (the
// character x).
constexpr int kTab = 1, kEsc = 2, kA = 3, kB = 4, kCtrl = 5;

int key_of(char c) {
  switch (c) {
    case 'T': return kTab;
    case 'E': return kEsc;
    case 'a': return kA;
    case 'b': return kB;
    default: return kCtrl;
  }
}

KeyInput step(const std::string& s) {
  KeyInput in;
  if (s[0] == '\'') {
    in.kind = KeyInput::Kind::Char;
    in.codepoint = static_cast<unsigned char>(s[1]);
    return in;
  }
  in.key = key_of(s[1]);
  in.down = s[0] == '+';
  in.ends_frame = s[1] == 'T' || s[1] == 'E';
  return in;
}

std::string text_of(const KeyInput& in) {
  if (in.kind == KeyInput::Kind::Char) return std::string("'") + char(in.codepoint);
  const char* names = "?TEabC";
  return std::string(in.down ? "+" : "-") + names[in.key];
}

// Every frame's inputs, frame by frame, until the queue is empty.
std::vector<std::string> frames_of(const std::vector<std::string>& steps) {
  KeyQueue q;
  for (const auto& s : steps) q.push(step(s));
  std::vector<std::string> frames;
  for (int guard = 0; !q.empty() && guard < 100; ++guard) {
    std::string f;
    for (const auto& in : q.take_frame()) f += (f.empty() ? "" : " ") + text_of(in);
    frames.push_back(f);
  }
  return frames;
}

using Frames = std::vector<std::string>;

TEST(KeyQueue, EachKeyChangesAtMostOncePerFrameAndNothingOvertakesAFocusPress) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    Frames frames;
  };
  const std::vector<Case> cases = {
      {"a tap inside one frame stays down for a frame", {"+E", "-E"}, {"+E", "-E"}},
      {"a held key changes once a frame", {"+a"}, {"+a"}},
      {"two taps of one key take four frames", {"+T", "-T", "+T", "-T"}, {"+T", "-T", "+T", "-T"}},
      {"typed text flows while letter releases wait",
       {"+a", "'a", "-a", "+b", "'b", "-b"},
       {"+a 'a 'b", "-a +b", "-b"}},
      {"text after a focus press waits for the next frame",
       {"'x", "+T", "-T", "+a", "'a", "-a"},
       {"'x +T", "-T", "+a 'a", "-a"}},
      {"a modifier release never overtakes the chord's key",
       {"+C", "+a", "-a", "-C"},
       {"+C +a", "-a -C"}},
      {"text after a waiting focus press waits behind it",
       {"+a", "-a", "+E", "'q"},
       {"+a", "-a +E", "'q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.steps), c.frames) << c.name;
}

}  // namespace
