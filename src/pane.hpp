#pragma once

#include <memory>
#include <optional>
#include <string>

#include "term/pane.hpp"

// One agent's pane as the main window owns it.
namespace pane {

// A terminal pane: the agent's program in a PTY with its grid, and the
// session generation of the launch that started it.
class TermPaneView {
 public:
  TermPaneView(std::unique_ptr<term::TermPane> pane, std::optional<std::string> generation)
      : pane_(std::move(pane)), generation_(std::move(generation)) {}

  // The pane's program still runs.
  bool is_alive() const { return pane_->pty && pane_->pty->alive(); }
  const std::optional<std::string>& session_generation() const { return generation_; }
  // Takes the output that arrived; false once it has all been taken.
  bool pump() { return pane_->pump(); }
  term::TermPane& terminal() { return *pane_; }

 private:
  std::unique_ptr<term::TermPane> pane_;
  std::optional<std::string> generation_;
};

// Structured panes (a conversation driven over a protocol) join this type
// with their own kind when they are built.
class AgentPane {
 public:
  explicit AgentPane(TermPaneView term) : term_(std::make_unique<TermPaneView>(std::move(term))) {}
  TermPaneView* term_view() { return term_.get(); }
  const TermPaneView* term_view() const { return term_.get(); }

 private:
  std::unique_ptr<TermPaneView> term_;
};

}  // namespace pane
