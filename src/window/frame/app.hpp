#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "term/pane.hpp"
#include "termview/termview.hpp"
#include "frame/window_frame.hpp"

struct ImFont;

// The single-terminal window ("--term"): one interactive shell in one
// terminal grid, without agents, panels or the core client.
namespace app {

// Appends the bytes of one key press. While Control is held, a key whose
// name starts with an ASCII letter sends that letter's control byte (and
// nothing else); otherwise the arrows, Escape, Tab, Backspace and Enter send
// their terminal bytes and every other key sends nothing (printable
// characters arrive as text events).
void push_key(std::string& bytes, std::string_view key, const window_frame::Modifiers& mods);

// The shell of the window: $SHELL when set and not empty, else "/bin/sh".
std::string single_terminal_shell();

// The colours of the single terminal: the default theme, opaque.
termview::ViewColors single_terminal_colors();

class WxApp final : public window_frame::App {
 public:
  static constexpr std::uint16_t COLUMNS = 100;
  static constexpr std::uint16_t ROWS = 30;
  static constexpr float FONT_SIZE = 14.0f;
  static constexpr float DUMP_AFTER_SECONDS = 3.0f;

  // Starts the shell in `working_folder`; a failed start leaves the pane
  // without a PTY and sets the error text.
  WxApp(window_frame::CreationContext& cc, const std::string& working_folder);

  void update(window_frame::Frame& frame) override;
  std::array<float, 4> clear_color() const override;

  const term::TermPane& pane() const { return pane_; }
  const std::optional<std::string>& error() const { return error_; }
  bool dumped() const { return dumped_; }
  // Where the grid's top-left cell is drawn, and the cell size (points).
  std::array<float, 2> grid_origin() const { return {8.0f, 6.0f}; }
  termview::CellMetrics cell() const { return cell_; }

 private:
  void dump(window_frame::Frame& frame);
  void send_input(const window_frame::Frame& frame);
  void draw(window_frame::Frame& frame);

  term::TermPane pane_;
  std::optional<std::string> error_;
  std::chrono::steady_clock::time_point started_;
  bool dumped_ = false;
  ImFont* font_ = nullptr;
  termview::CellMetrics cell_;
  // The single terminal paints with the default theme, opaque.
  termview::ViewColors colors_ = single_terminal_colors();
};

// The window start-up's builder of this window.
std::unique_ptr<window_frame::App> build_single_terminal(window_frame::CreationContext& cc,
                                                         const std::string& working_folder);

}  // namespace app
