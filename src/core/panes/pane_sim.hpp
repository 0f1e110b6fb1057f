#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panes/pane.hpp"

namespace term {
class Term;
class Processor;
}  // namespace term

// A fixed terminal pane for the screenshot fixtures: a 96 x 24 grid showing
// a text, a fixed activity and an output age. Only made while
// "WENDRIX_SHOTDUMP" is present, so it never shows in a normal run.
namespace pane_sim {

class SimulatedPane final : public pane::TermPaneView {
 public:
  static std::optional<SimulatedPane> make(agent_pty::Activity activity, agent_pty::Duration age, std::string_view text);

  SimulatedPane(SimulatedPane&&) noexcept;
  SimulatedPane& operator=(SimulatedPane&&) noexcept;
  ~SimulatedPane() override;

  const term::Term& term() const override { return *term_; }
  term::Term& term_mut() override { return *term_; }
  std::uint16_t cols() const override { return 96; }
  std::uint16_t rows() const override { return 24; }
  std::optional<std::string> session_generation() const override { return std::nullopt; }
  void sweep_survival(bool, agent_pty::Instant) override {}
  agent_pty::Activity activity() const override { return activity_; }
  bool resume_hint_active() override { return false; }
  pane::WheelPreference wheel_preference() const override { return pane::WheelPreference::Standard; }
  unsigned wheel_reports_per_notch() const override { return 1; }
  bool caret_marks_insertion_point() const override { return false; }
  bool captures_wheel_while_hovered() const override { return false; }
  bool scrolls_unselected() const override { return false; }
  bool host_scrollback_bar() const override { return false; }
  const scroll_track::ForwardedScroll* forwarded_scroll() const override { return nullptr; }
  scroll_track::ForwardedScroll* forwarded_scroll_mut() override { return nullptr; }
  bool shows_scrollback_bar() const override { return true; }
  pane::CursorPreference cursor_preference() const override { return pane::CursorPreference::Standard; }
  bool is_alive() const override { return activity_ != agent_pty::Activity::Offline; }
  agent_pty::Duration output_quiet_for() const override { return age_; }
  std::optional<agent_pty::Duration> output_gap() const override { return std::nullopt; }
  std::optional<agent_pty::WallTime> last_output_at() const override;
  std::optional<agent_pty::Duration> completion_age() const override { return age_; }
  std::optional<agent_pty::Duration> input_recent_for() const override { return std::nullopt; }
  std::optional<agent_pty::Duration> sync_update_wait() const override { return std::nullopt; }
  bool pending_output() const override { return false; }
  void clear_history() override;
  void pump() override {}
  void send_user(std::string_view) override {}
  std::optional<std::string> write_fault() override { return std::nullopt; }
  std::optional<std::string_view> native_image_paste_sequence() const override { return std::nullopt; }
  bool resize(std::uint16_t, std::uint16_t) override { return false; }
  std::string screen_text() const override;
  std::optional<std::filesystem::path> workdir() const override { return std::nullopt; }
  std::optional<std::string> provider_session_id() const override { return std::nullopt; }
  std::optional<std::filesystem::path> current_dir() const override { return std::nullopt; }
  std::optional<std::string> host_agent_id() const override { return std::nullopt; }

 private:
  SimulatedPane() = default;
  std::unique_ptr<term::Term> term_;
  agent_pty::Duration age_{};
  agent_pty::Instant created_at_{};
  agent_pty::Activity activity_ = agent_pty::Activity::Waiting;
};

}  // namespace pane_sim
