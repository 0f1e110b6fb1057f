#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "panes/agent_pty.hpp"
#include "backend/process.hpp"
#include "backend/pty_host/policy.hpp"
#include "model/launch_spec.hpp"
#include "panes/pane.hpp"
#include "panes/scroll_track.hpp"
#include "term/pane.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"
#include "panes/term_tap.hpp"

// One agent's terminal pane: its command-line program in a pseudo-terminal
// (in this process or in the PTY host), the grid its output is drawn into,
// and the shared slots through which the rest of the process sees it.
namespace agent_pty {

// Start a new child with a survival policy, or rejoin a surviving hosted pane.
struct PaneOrigin {
  enum class Kind : std::uint8_t { Adopt = 0, Fresh = 1 };
  Kind kind = Kind::Fresh;
  std::string pane_id;  // Adopt
  backend::pty_host::policy::SurvivalPolicy policy = backend::pty_host::policy::SurvivalPolicy::Off;  // Fresh

  static PaneOrigin adopt(std::string pane_id) { return {Kind::Adopt, std::move(pane_id), {}}; }
  static PaneOrigin fresh(backend::pty_host::policy::SurvivalPolicy p) { return {Kind::Fresh, {}, p}; }
};

enum class TurnRole : std::uint8_t { User = 0, Assistant = 1 };

// The OSC 8 marker that gives the cells printed after it a turn role.
std::string_view role_marker(TurnRole role);

// The echo matcher: waiting for the echo of a submitted line, inside the
// echoed line, or idle.
struct EchoState {
  enum class Kind : std::uint8_t { Idle = 0, Pending = 1, EchoLine = 2 };
  Kind kind = Kind::Idle;
  std::string needle;  // Pending
  std::size_t pos = 0;  // Pending: needle bytes matched so far
};

// Feeds one output chunk into the grid through the title tap, with a role
// marker in front of every stretch whose role differs from the last one.
void feed_segmented(term::Processor& parser, term::Term& grid, EchoState& echo,
                    std::optional<TurnRole>& applied_role, term_tap::TitleCapture& capture, std::string_view bytes);

// The UI thread's stall probe for the resize's two steps (grid reflow 29,
// PTY resize 30); the window installs it at start, until then nothing.
void set_section_probe(void (*probe)(std::uint32_t section));

// Publishes a feed's title event into the pane's title slot.
void publish_title(Shared<std::optional<std::string>>& slot, const term_tap::TitleCapture& capture);

class LocalAgentTerm final : public pane::TermPaneView {
 public:
  // Starts (or rejoins) the agent's program; call off the UI thread. wake
  // asks for a repaint; it may run on any thread, also shortly after the
  // pane is gone, so it must not refer to anything the pane outlives.
  static tl::expected<std::unique_ptr<LocalAgentTerm>, std::string> connect_with(
      std::string agent_id, model::LaunchSpec spec, std::uint16_t cols, std::uint16_t rows,
      std::function<void()> wake, PaneOrigin origin, ClockPtr clock = system_clock());

  // Ends the pane: unregistered, watchdog stopped, child killed.
  ~LocalAgentTerm() override;
  LocalAgentTerm(const LocalAgentTerm&) = delete;
  LocalAgentTerm& operator=(const LocalAgentTerm&) = delete;

  // ---- the pane interface ----
  const term::Term& term() const override { return grid_; }
  term::Term& term_mut() override { return grid_; }
  std::uint16_t cols() const override { return cols_; }
  std::uint16_t rows() const override { return rows_; }
  // None for a launch without one (an empty generation).
  std::optional<std::string> session_generation() const override {
    if (session_generation_.empty()) return std::nullopt;
    return session_generation_;
  }
  void sweep_survival(bool core_busy, Instant now) override;
  Activity activity() const override;
  bool resume_hint_active() override;
  pane::WheelPreference wheel_preference() const override;
  unsigned wheel_reports_per_notch() const override;
  bool caret_marks_insertion_point() const override;
  bool captures_wheel_while_hovered() const override { return true; }
  bool scrolls_unselected() const override { return true; }
  bool host_scrollback_bar() const override { return scrollback_bar_; }
  const scroll_track::ForwardedScroll* forwarded_scroll() const override;
  scroll_track::ForwardedScroll* forwarded_scroll_mut() override;
  bool shows_scrollback_bar() const override { return scrollback_bar_; }
  pane::CursorPreference cursor_preference() const override;
  bool is_alive() const override { return alive_->load(std::memory_order_acquire); }
  Duration output_quiet_for() const override;
  std::optional<Duration> output_gap() const override { return output_gap_->get(); }
  std::optional<WallTime> last_output_at() const override { return slots_.last_output_at->get(); }
  std::optional<Duration> completion_age() const override;
  std::optional<Duration> input_recent_for() const override;
  std::optional<Duration> sync_update_wait() const override;
  bool pending_output() const override { return output_pending_; }
  void clear_history() override { pane::clear_term_history(grid_); }
  // Moves pending output into the grid under the frame's budget, writes the
  // grid's answers and the injected bytes back.
  void pump() override;
  void send_user(std::string_view bytes) override;
  std::optional<std::string> write_fault() override;
  std::optional<std::string_view> native_image_paste_sequence() const override;
  // True while the request is held back by the debounce.
  bool resize(std::uint16_t cols, std::uint16_t rows) override;
  std::string screen_text() const override;
  std::optional<std::filesystem::path> workdir() const override { return workdir_; }
  std::optional<std::string> provider_session_id() const override { return provider_session_id_; }
  std::optional<std::filesystem::path> current_dir() const override;
  std::optional<std::string> host_agent_id() const override { return agent_id_; }

  // A new handle sharing this pane's channel and slots.
  AgentInjectHandle inject_handle() const;

  const std::string& agent_id() const { return agent_id_; }
  const std::string& engine() const { return engine_; }
  bool resumed() const { return resumed_; }
  bool hosted() { return process_.hosted() != nullptr; }
  std::optional<std::uint32_t> child_pid() const { return child_pid_; }
  backend::pty_host::policy::SurvivalPolicy survival() const { return survival_; }
  bool resize_debounced() const { return resize_debounce_; }
  Instant created_at() const { return created_at_; }
  std::uint64_t replay_remaining() const { return replay_remaining_; }
  // When the user started typing the line not yet submitted.
  std::optional<Instant> composing_since() const { return composing_since_->get(); }
  // The child's output has ended and all of it is in the grid.
  bool output_closed() const { return output_closed_; }
  backend::process::PtyProc& process() { return process_; }

 private:
  LocalAgentTerm(backend::process::PtyProc process, std::uint16_t cols, std::uint16_t rows, ClockPtr clock);
  void chunk_step(std::string_view chunk, bool& had_output, std::string* frame_output);
  void codex_trust_rule(std::string_view frame_output);
  void activity_rules(std::string_view frame_output, Instant at);
  // Writes bytes to the child; a refusal is logged and recorded under context.
  bool write_to_child(std::string_view bytes, std::string_view context, std::string_view log_what,
                      std::optional<backend::pty_writer::WriteReceipt>* receipt);
  Instant now() const { return clock_->now(); }

  // Identity and launch.
  std::string agent_id_;
  std::string engine_;
  std::filesystem::path workdir_;
  std::string session_generation_;
  std::optional<std::string> provider_session_id_;
  bool resumed_ = false;
  bool scrollback_bar_ = true;
  backend::pty_host::policy::SurvivalPolicy survival_ = backend::pty_host::policy::SurvivalPolicy::Off;
  Instant created_at_{};
  std::optional<std::uint32_t> child_pid_;
  ClockPtr clock_;

  // Process and grid.
  backend::process::PtyProc process_;
  std::shared_ptr<term::ReplyChannel> replies_;
  term::Term grid_;
  term::Processor parser_;
  std::uint16_t cols_ = 80;
  std::uint16_t rows_ = 24;
  scroll_track::ForwardedScroll forwarded_scroll_;

  // Channels.
  std::shared_ptr<TerminalChannel> inject_sender_;
  std::shared_ptr<OutputChannel> inject_write_queue_;

  // Shared slots.
  PaneSlots slots_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> repaint_requested_;
  std::shared_ptr<std::atomic<bool>> watchdog_stop_;
  std::shared_ptr<Shared<std::optional<Duration>>> output_gap_;
  std::shared_ptr<Shared<std::optional<Instant>>> last_input_at_;
  std::shared_ptr<Shared<std::optional<Instant>>> composing_since_;
  PtyWriteFault write_fault_;

  // Pump and input state.
  std::uint64_t replay_remaining_ = 0;
  bool resize_nudge_pending_ = false;
  bool resize_debounce_ = false;
  std::uint64_t budget_carry_ = 0;
  bool output_pending_ = false;
  bool output_closed_ = false;
  struct PendingResize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    Instant since{};
  };
  std::optional<PendingResize> pending_resize_;
  std::optional<Instant> last_resize_at_;
  std::optional<backend::pty_writer::WriteReceipt> first_reply_receipt_;
  bool output_since_reply_ = false;
  std::optional<Instant> survival_idle_since_;
  // What the output and the keys teach the pane.
  term_tap::Osc7Scanner osc7_;
  EchoState echo_;
  std::optional<Instant> echo_deadline_;
  std::string typed_line_;
  std::optional<std::string> last_submitted_line_;
  std::optional<TurnRole> requested_role_ = TurnRole::Assistant;
  std::optional<TurnRole> applied_role_;
  bool trust_answered_ = false;
  // A line was submitted or a message typed into the pane: a Codex session
  // is past its start, so its folder-trust question is no longer answered.
  bool turn_seen_ = false;
  std::string trust_tail_;
  std::string progress_carry_;
  std::atomic<bool> resume_hint_expired_{false};
};

// The per-frame limits of the pump.
inline constexpr std::uint64_t PUMP_BYTE_BUDGET = 1024 * 1024;
inline constexpr std::uint64_t PUMP_MIN_BYTE_BUDGET = 64 * 1024;
inline constexpr std::chrono::milliseconds PUMP_TIME_BUDGET{6};

}  // namespace agent_pty
