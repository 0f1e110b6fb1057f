#include "panes/pane.hpp"

#include "term/term.hpp"

namespace pane {

std::string AgentPane::screen_text() const {
  if (auto* t = std::get_if<std::unique_ptr<TermPaneView>>(&v_)) return (*t)->screen_text();
  return std::get<structured::StructuredPane>(v_).screen_text();
}

void clear_term_history(term::Term& grid) {
  grid.clear_screen(term::ClearMode::All);
  grid.clear_screen(term::ClearMode::Saved);
  grid.scroll_display(term::Scroll::bottom());
}

}  // namespace pane
