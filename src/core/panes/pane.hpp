#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "panes/agent_pty.hpp"
#include "panes/scroll_track.hpp"
#include "panes/structured.hpp"

namespace term {
class Term;
}

// The one interface through which views and the window reach a terminal
// pane, whether a live agent terminal or a screenshot fixture. Engine
// specific answers live in the pane, so no view tests engine names.
namespace pane {

enum class WheelPreference : std::uint8_t { Standard = 0, AltScreenLineKeys = 1 };
enum class CursorPreference : std::uint8_t { Standard = 0, AsReported = 1 };

class TermPaneView {
 public:
  virtual ~TermPaneView() = default;

  virtual const term::Term& term() const = 0;
  virtual term::Term& term_mut() = 0;
  virtual std::uint16_t cols() const = 0;
  virtual std::uint16_t rows() const = 0;
  virtual std::optional<std::string> session_generation() const = 0;
  virtual void sweep_survival(bool core_busy, agent_pty::Instant now) = 0;
  virtual agent_pty::Activity activity() const = 0;
  virtual bool resume_hint_active() = 0;
  virtual WheelPreference wheel_preference() const = 0;
  virtual unsigned wheel_reports_per_notch() const = 0;
  virtual bool caret_marks_insertion_point() const = 0;
  virtual bool captures_wheel_while_hovered() const = 0;
  virtual bool scrolls_unselected() const = 0;
  virtual bool host_scrollback_bar() const = 0;
  virtual const scroll_track::ForwardedScroll* forwarded_scroll() const = 0;
  virtual scroll_track::ForwardedScroll* forwarded_scroll_mut() = 0;
  virtual bool shows_scrollback_bar() const = 0;
  virtual CursorPreference cursor_preference() const = 0;
  virtual bool is_alive() const = 0;
  virtual agent_pty::Duration output_quiet_for() const = 0;
  virtual std::optional<agent_pty::Duration> output_gap() const = 0;
  virtual std::optional<agent_pty::WallTime> last_output_at() const = 0;
  virtual std::optional<agent_pty::Duration> completion_age() const = 0;
  virtual std::optional<agent_pty::Duration> input_recent_for() const = 0;
  virtual std::optional<agent_pty::Duration> sync_update_wait() const = 0;
  virtual bool pending_output() const = 0;
  virtual void clear_history() = 0;
  virtual void pump() = 0;
  virtual void send_user(std::string_view bytes) = 0;
  virtual std::optional<std::string> write_fault() = 0;
  virtual std::optional<std::string_view> native_image_paste_sequence() const = 0;
  virtual bool resize(std::uint16_t cols, std::uint16_t rows) = 0;
  virtual std::string screen_text() const = 0;
  virtual std::optional<std::filesystem::path> workdir() const = 0;
  virtual std::optional<std::string> provider_session_id() const = 0;
  virtual std::optional<std::filesystem::path> current_dir() const = 0;
  virtual std::optional<std::string> host_agent_id() const = 0;
};

// An agent's pane as the window keeps it: a terminal behind the interface,
// or a structured pane.
class AgentPane {
 public:
  explicit AgentPane(std::unique_ptr<TermPaneView> terminal) : v_(std::move(terminal)) {}
  explicit AgentPane(structured::StructuredPane structured) : v_(std::move(structured)) {}

  TermPaneView* terminal() {
    auto* t = std::get_if<std::unique_ptr<TermPaneView>>(&v_);
    return t ? t->get() : nullptr;
  }
  structured::StructuredPane* structured() { return std::get_if<structured::StructuredPane>(&v_); }
  std::string screen_text() const;

 private:
  std::variant<std::unique_ptr<TermPaneView>, structured::StructuredPane> v_;
};

// Empties screen and scrollback and brings the view back to the bottom.
void clear_term_history(term::Term& grid);

}  // namespace pane
