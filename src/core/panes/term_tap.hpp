#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/handler.hpp"
#include "term/term.hpp"

// What a pane learns from its program's output outside the grid: the window
// title (OSC 0 and 2, caught while the grid handles them) and the working
// folder (OSC 7, found in the raw bytes before they reach the grid).
namespace term_tap {

// The title event of one feed.
struct TitleCapture {
  enum class Kind : std::uint8_t { NoEvent = 0, Cleared = 1, Set = 2 };
  Kind kind = Kind::NoEvent;
  std::string title;  // Set
};

// Control characters dropped, white space runs made one space between kept
// characters, at most 120 characters; none when nothing is left.
std::optional<std::string> sanitize_title(std::string_view title);

// Passes every operation to the grid and keeps a sanitised copy of titles.
class TitleTap final : public term::Handler {
 public:
  TitleTap(term::Term& grid, TitleCapture& capture) : grid_(grid), capture_(capture) {}

  void set_title(std::optional<std::string> title) override;
  void push_title() override { grid_.push_title(); }
  void pop_title() override { grid_.pop_title(); }
  void set_working_directory(std::string uri) override { grid_.set_working_directory(std::move(uri)); }
  void input(char32_t c) override { grid_.input(c); }
  void input_ascii(const char* text, std::size_t len) override { grid_.input_ascii(text, len); }
  void repeat_last(std::size_t n) override { grid_.repeat_last(n); }
  void goto_(int line, std::size_t col) override { grid_.goto_(line, col); }
  void goto_line(int line) override { grid_.goto_line(line); }
  void goto_col(std::size_t col) override { grid_.goto_col(col); }
  void move_up(std::size_t n) override { grid_.move_up(n); }
  void move_down(std::size_t n) override { grid_.move_down(n); }
  void move_forward(std::size_t n) override { grid_.move_forward(n); }
  void move_backward(std::size_t n) override { grid_.move_backward(n); }
  void move_up_and_cr(std::size_t n) override { grid_.move_up_and_cr(n); }
  void move_down_and_cr(std::size_t n) override { grid_.move_down_and_cr(n); }
  void insert_blank(std::size_t n) override { grid_.insert_blank(n); }
  void identify_terminal(std::optional<char> intermediate) override { grid_.identify_terminal(intermediate); }
  void report_version() override { grid_.report_version(); }
  void device_status(int arg, bool private_mode) override { grid_.device_status(arg, private_mode); }
  void put_tab(std::size_t n) override { grid_.put_tab(n); }
  void move_backward_tabs(std::size_t n) override { grid_.move_backward_tabs(n); }
  void backspace() override { grid_.backspace(); }
  void carriage_return() override { grid_.carriage_return(); }
  void linefeed() override { grid_.linefeed(); }
  void newline() override { grid_.newline(); }
  void bell() override { grid_.bell(); }
  void substitute() override { grid_.substitute(); }
  void set_horizontal_tabstop() override { grid_.set_horizontal_tabstop(); }
  void clear_tabs(term::TabClearMode mode) override { grid_.clear_tabs(mode); }
  void scroll_up(std::size_t n) override { grid_.scroll_up(n); }
  void scroll_down(std::size_t n) override { grid_.scroll_down(n); }
  void insert_blank_lines(std::size_t n) override { grid_.insert_blank_lines(n); }
  void delete_lines(std::size_t n) override { grid_.delete_lines(n); }
  void erase_chars(std::size_t n) override { grid_.erase_chars(n); }
  void delete_chars(std::size_t n) override { grid_.delete_chars(n); }
  void save_cursor_position() override { grid_.save_cursor_position(); }
  void restore_cursor_position() override { grid_.restore_cursor_position(); }
  void clear_line(term::LineClearMode mode) override { grid_.clear_line(mode); }
  void clear_screen(term::ClearMode mode) override { grid_.clear_screen(mode); }
  void reset_state() override { grid_.reset_state(); }
  void soft_reset() override { grid_.soft_reset(); }
  void reverse_index() override { grid_.reverse_index(); }
  void terminal_attribute(term::Attr attr) override { grid_.terminal_attribute(attr); }
  void set_mode(int mode) override { grid_.set_mode(mode); }
  void unset_mode(int mode) override { grid_.unset_mode(mode); }
  void set_private_mode(int mode) override { grid_.set_private_mode(mode); }
  void unset_private_mode(int mode) override { grid_.unset_private_mode(mode); }
  void report_mode(int mode, bool private_mode) override { grid_.report_mode(mode, private_mode); }
  void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) override {
    grid_.set_scrolling_region(top, bottom);
  }
  void set_keypad_application_mode() override { grid_.set_keypad_application_mode(); }
  void unset_keypad_application_mode() override { grid_.unset_keypad_application_mode(); }
  void set_active_charset(int index) override { grid_.set_active_charset(index); }
  void configure_charset(int index, term::Charset charset) override { grid_.configure_charset(index, charset); }
  void set_color(std::size_t index, term::Rgb rgb) override { grid_.set_color(index, rgb); }
  void dynamic_color_sequence(std::string prefix, std::size_t index, std::string terminator) override {
    grid_.dynamic_color_sequence(std::move(prefix), index, std::move(terminator));
  }
  void reset_color(std::size_t index) override { grid_.reset_color(index); }
  void clipboard_store(char clipboard, std::string base64) override {
    grid_.clipboard_store(clipboard, std::move(base64));
  }
  void clipboard_load(char clipboard, std::string terminator) override {
    grid_.clipboard_load(clipboard, std::move(terminator));
  }
  void decaln() override { grid_.decaln(); }
  void set_hyperlink(std::optional<term::Hyperlink> link) override { grid_.set_hyperlink(std::move(link)); }
  void set_cursor_style(std::optional<term::CursorStyle> style) override { grid_.set_cursor_style(style); }
  void text_area_size_pixels() override { grid_.text_area_size_pixels(); }
  void text_area_size_chars() override { grid_.text_area_size_chars(); }

 private:
  term::Term& grid_;
  TitleCapture& capture_;
};

// Finds OSC 7 working-folder reports in raw output, also across chunks.
class Osc7Scanner {
 public:
  // The last accepted folder of the chunk, or none.
  std::optional<std::string> scan(std::string_view bytes);

 private:
  std::string carry_;
};

namespace same_machine {
// The host name without a trailing ".local".
std::string bare(std::string_view host);
}  // namespace same_machine

// The local host name, found once per process.
std::optional<std::string> local_host();
// Tests replace the local host name.
void set_local_host_for_tests(std::optional<std::string> host);

}  // namespace term_tap
