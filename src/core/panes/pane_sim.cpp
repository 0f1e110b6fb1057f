#include "panes/pane_sim.hpp"

#include <cstdlib>

#include "term/pane.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"

namespace pane_sim {

std::optional<SimulatedPane> SimulatedPane::make(agent_pty::Activity activity, agent_pty::Duration age,
                                                 std::string_view text) {
  if (std::getenv("WENDRIX_SHOTDUMP") == nullptr) return std::nullopt;
  // Answers of the grid go nowhere: the channel's reading side is dropped.
  auto replies = std::make_shared<term::ReplyChannel>();
  replies->close();
  SimulatedPane p;
  p.term_ = std::make_unique<term::Term>(term::Config{}, 96, 24, std::make_shared<term::ProxyListener>(replies));
  std::string fed;
  fed.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') fed += "\r\n";
    else fed += c;
  }
  term::Processor parser;
  parser.advance(*p.term_, fed);
  if (parser.sync_timeout()) parser.stop_sync(*p.term_);
  p.age_ = age;
  p.created_at_ = std::chrono::steady_clock::now();
  p.activity_ = activity;
  return p;
}

SimulatedPane::SimulatedPane(SimulatedPane&&) noexcept = default;
SimulatedPane& SimulatedPane::operator=(SimulatedPane&&) noexcept = default;
SimulatedPane::~SimulatedPane() = default;

std::optional<agent_pty::WallTime> SimulatedPane::last_output_at() const {
  auto since = std::chrono::steady_clock::now() - created_at_;
  return std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(since);
}

void SimulatedPane::clear_history() { pane::clear_term_history(*term_); }

std::string SimulatedPane::screen_text() const { return term::grid_to_text(*term_, 96, 24); }

}  // namespace pane_sim
