#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pty.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"
#include "util/channel.hpp"

namespace term {

using ReplyChannel = util::channel::Channel<std::vector<uint8_t>>;

// The listener every grid gets: the grid's answers to terminal queries go
// on the reply channel; every other event is dropped.
class ProxyListener final : public EventListener {
 public:
  explicit ProxyListener(std::shared_ptr<ReplyChannel> replies) : replies_(std::move(replies)) {}
  void send_event(Event event) override;

 private:
  std::shared_ptr<ReplyChannel> replies_;
};

// A plain pairing of a PTY and a grid: no budget, roles or taps; its pump
// drains everything.
struct TermPane {
  TermPane(uint16_t cols, uint16_t rows, Processor::Clock clock = {});

  std::shared_ptr<ReplyChannel> replies;
  Term term;
  std::optional<pty::PtyHandle> pty;
  Processor parser;

  // Feeds all queued output into the grid, ends an expired synchronized
  // update and writes the grid's answers to the PTY (errors ignored).
  // False once the program's output has ended and all of it is in the grid.
  bool pump();
};

}  // namespace term
