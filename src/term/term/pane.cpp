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

bool TermPane::pump() {
  bool open = pty.has_value();
  if (pty) {
    while (true) {
      auto got = pty->output().try_recv();
      auto* chunk = std::get_if<std::string>(&got);
      if (!chunk) {
        open = !std::holds_alternative<pty_flow::Disconnected>(got);
        break;
      }
      parser.advance(term, *chunk);
    }
  }
  if (parser.sync_expired()) parser.stop_sync(term);
  while (auto reply = replies->try_recv()) {
    if (!pty) continue;
    (void)pty->write(std::string_view(reinterpret_cast<const char*>(reply->data()), reply->size()));
    (void)pty->flush();
  }
  return open;
}

}  // namespace term
