#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "term/cell.hpp"
#include "term/grid.hpp"
#include "term/handler.hpp"
#include "term/selection.hpp"

namespace term {

// What the terminal tells its owner.
struct Event {
  enum class Kind {
    PtyWrite,             // text: bytes to write back to the program
    Title,                // text: the new title
    ResetTitle,
    Bell,
    ColorRequest,         // index + format: answer a colour query
    ClipboardStore,       // clipboard + text (base64)
    ClipboardLoad,        // clipboard + format
    TextAreaSizeRequest,  // format: answer a pixel-size query
    CursorBlinkingChange,
    WorkingDirectory,     // text: the OSC 7 URI
  };
  Kind kind = Kind::Bell;
  std::string text;
  std::size_t index = 0;
  char clipboard = 'c';
  std::function<std::string(Rgb)> format;

  static Event of(Kind k) {
    Event e;
    e.kind = k;
    return e;
  }
};

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void send_event(Event event) {}
};

namespace mode {
inline constexpr uint32_t SHOW_CURSOR = 1u << 0;
inline constexpr uint32_t APP_CURSOR = 1u << 1;
inline constexpr uint32_t APP_KEYPAD = 1u << 2;
inline constexpr uint32_t MOUSE_REPORT_CLICK = 1u << 3;
inline constexpr uint32_t BRACKETED_PASTE = 1u << 4;
inline constexpr uint32_t SGR_MOUSE = 1u << 5;
inline constexpr uint32_t MOUSE_MOTION = 1u << 6;
inline constexpr uint32_t LINE_WRAP = 1u << 7;
inline constexpr uint32_t LINE_FEED_NEW_LINE = 1u << 8;
inline constexpr uint32_t ORIGIN = 1u << 9;
inline constexpr uint32_t INSERT = 1u << 10;
inline constexpr uint32_t FOCUS_IN_OUT = 1u << 11;
inline constexpr uint32_t ALT_SCREEN = 1u << 12;
inline constexpr uint32_t MOUSE_DRAG = 1u << 13;
inline constexpr uint32_t UTF8_MOUSE = 1u << 14;
inline constexpr uint32_t ALTERNATE_SCROLL = 1u << 15;
inline constexpr uint32_t URGENCY_HINTS = 1u << 16;
inline constexpr uint32_t MOUSE_MODE = MOUSE_REPORT_CLICK | MOUSE_DRAG | MOUSE_MOTION;
}  // namespace mode

struct Config {
  std::size_t scrolling_history = 10000;
  // Characters that end a word for semantic (double-click) selection.
  std::u32string semantic_escape_chars = U",│`|:\"' ()[]{}<>\t";
};

struct RenderableCursor {
  Point point;
  CursorShape shape = CursorShape::Block;
};

struct CursorState {
  Point point;  // line is a screen line
  Cell tmpl;
  bool input_needs_wrap = false;
  std::array<Charset, 4> charsets{};
  int active_charset = 0;
  // Pen parts kept apart so the cell extra can be rebuilt.
  std::shared_ptr<const Hyperlink> hyperlink;
  std::optional<Color> underline_color;
};

// The terminal: grid, scrollback, modes and the state machine that the
// escape-sequence processor drives.
class Term final : public Handler {
 public:
  Term(Config config, std::size_t columns, std::size_t screen_lines,
       std::shared_ptr<EventListener> listener = nullptr);

  // --- reading ---
  const Grid& grid() const { return *grid_; }
  Grid& grid_mut() { return *grid_; }
  std::size_t columns() const { return grid_->columns(); }
  std::size_t screen_lines() const { return grid_->screen_lines(); }
  uint32_t mode() const { return mode_; }
  bool has_mode(uint32_t m) const { return (mode_ & m) != 0; }
  const CursorState& cursor() const { return cursor_; }
  RenderableCursor renderable_cursor() const;
  CursorStyle cursor_style() const { return cursor_style_.value_or(default_cursor_style_); }
  const std::array<std::optional<Rgb>, named::COUNT>& colors() const { return colors_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::string& working_directory() const { return working_directory_; }

  // --- view and size ---
  void scroll_display(Scroll s);
  void resize(std::size_t columns, std::size_t screen_lines);

  // --- selection ---
  std::optional<Selection> selection;
  std::optional<std::string> selection_to_string() const;
  // Word boundaries for semantic selection.
  Point semantic_search_left(Point p) const;
  Point semantic_search_right(Point p) const;
  Point line_search_left(Point p) const;
  Point line_search_right(Point p) const;
  // Text of [start, end] inclusive, wrapped lines joined.
  std::string bounds_to_string(Point start, Point end) const;

  // --- Handler ---
  void set_title(std::optional<std::string> title) override;
  void push_title() override;
  void pop_title() override;
  void set_working_directory(std::string uri) override;
  void input(char32_t c) override;
  void input_ascii(const char* text, std::size_t len) override;
  void repeat_last(std::size_t n) override;
  void goto_(int line, std::size_t col) override;
  void goto_line(int line) override;
  void goto_col(std::size_t col) override;
  void move_up(std::size_t n) override;
  void move_down(std::size_t n) override;
  void move_forward(std::size_t n) override;
  void move_backward(std::size_t n) override;
  void move_up_and_cr(std::size_t n) override;
  void move_down_and_cr(std::size_t n) override;
  void insert_blank(std::size_t n) override;
  void identify_terminal(std::optional<char> intermediate) override;
  void report_version() override;
  void device_status(int arg, bool private_mode) override;
  void put_tab(std::size_t n) override;
  void move_backward_tabs(std::size_t n) override;
  void backspace() override;
  void carriage_return() override;
  void linefeed() override;
  void newline() override;
  void bell() override;
  void substitute() override;
  void set_horizontal_tabstop() override;
  void clear_tabs(TabClearMode mode) override;
  void scroll_up(std::size_t n) override;
  void scroll_down(std::size_t n) override;
  void insert_blank_lines(std::size_t n) override;
  void delete_lines(std::size_t n) override;
  void erase_chars(std::size_t n) override;
  void delete_chars(std::size_t n) override;
  void save_cursor_position() override;
  void restore_cursor_position() override;
  void clear_line(LineClearMode mode) override;
  void clear_screen(ClearMode mode) override;
  void reset_state() override;
  void soft_reset() override;
  void reverse_index() override;
  void terminal_attribute(Attr attr) override;
  void set_mode(int mode) override;
  void unset_mode(int mode) override;
  void set_private_mode(int mode) override;
  void unset_private_mode(int mode) override;
  void report_mode(int mode, bool private_mode) override;
  void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) override;
  void set_keypad_application_mode() override;
  void unset_keypad_application_mode() override;
  void set_active_charset(int index) override;
  void configure_charset(int index, Charset charset) override;
  void set_color(std::size_t index, Rgb rgb) override;
  void dynamic_color_sequence(std::string prefix, std::size_t index,
                              std::string terminator) override;
  void reset_color(std::size_t index) override;
  void clipboard_store(char clipboard, std::string base64) override;
  void clipboard_load(char clipboard, std::string terminator) override;
  void decaln() override;
  void set_hyperlink(std::optional<Hyperlink> link) override;
  void set_cursor_style(std::optional<CursorStyle> style) override;
  void text_area_size_pixels() override;
  void text_area_size_chars() override;

 private:
  void emit(Event e) {
    if (listener_) listener_->send_event(std::move(e));
  }
  void write_back(std::string text) {
    Event e;
    e.kind = Event::Kind::PtyWrite;
    e.text = std::move(text);
    emit(std::move(e));
  }
  Cell blank() const;  // an erased cell: current background only
  void refresh_pen();
  void wrapline();
  void scroll_region_up(std::size_t n);
  void scroll_region_down(std::size_t n);
  void clear_wide_at(int line, std::size_t col);
  void fix_wide_edges(int line, std::size_t start, std::size_t end);
  void swap_alt();
  void set_private(int mode, bool on);
  void reset_tabs();
  void reflow(std::vector<Row>& lines, std::size_t old_cols, std::size_t cols,
              std::size_t& cursor_abs, std::size_t& cursor_col);
  Cell& cursor_cell() { return grid_->cell(cursor_.point.line, cursor_.point.column); }

  Config config_;
  std::shared_ptr<EventListener> listener_;
  std::unique_ptr<Grid> grid_;
  std::unique_ptr<Grid> inactive_grid_;
  CursorState cursor_;
  CursorState saved_cursor_[2];  // primary, alternate
  uint32_t mode_ = 0;
  std::size_t region_top_ = 0;
  std::size_t region_bottom_ = 0;  // exclusive
  std::vector<bool> tabs_;
  std::array<std::optional<Rgb>, named::COUNT> colors_{};
  std::optional<CursorStyle> cursor_style_;
  CursorStyle default_cursor_style_;
  std::optional<std::string> title_;
  std::vector<std::optional<std::string>> title_stack_;
  std::string working_directory_;
  char32_t last_char_ = 0;
  uint64_t next_link_id_ = 0;
  std::size_t resize_history_ = 0;  // lines a shrink pushed into the scrollback
};

// The visible screen as plain text: `rows` lines of at most `cols` cells,
// zero-width characters after their cell, trailing white space removed.
std::string grid_to_text(const Term& term, uint16_t cols, uint16_t rows);

}  // namespace term
