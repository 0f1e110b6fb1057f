#include "term/pane.hpp"

namespace term {

void ProxyListener::send_event(Event event) {
  if (event.kind != Event::Kind::PtyWrite) return;
  replies_->send(std::vector<uint8_t>(event.text.begin(), event.text.end()));
}

TermPane::TermPane(uint16_t cols, uint16_t rows, Processor::Clock clock)
    : replies(std::make_shared<ReplyChannel>()),
      term(Config{}, cols, rows, std::make_shared<ProxyListener>(replies)),
      parser(std::move(clock)) {}

void TermPane::pump() {
  if (pty && pty->output) {
    while (auto chunk = pty->output->try_recv()) parser.advance(term, chunk->data(), chunk->size());
  }
  if (parser.sync_expired()) parser.stop_sync(term);
  while (auto reply = replies->try_recv()) {
    if (!pty) continue;
    (void)pty->write(reply->data(), reply->size());
    (void)pty->flush();
  }
}

}  // namespace term
