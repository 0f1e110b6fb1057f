#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "term/cell.hpp"

namespace term {

enum class ClearMode { Below, Above, All, Saved };
enum class LineClearMode { Right, Left, All };
enum class TabClearMode { Current, All };
enum class CursorShape : uint8_t { Block, Underline, Beam, HollowBlock, Hidden };
enum class Charset : uint8_t { Ascii, SpecialGraphics };

struct CursorStyle {
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
  bool operator==(const CursorStyle&) const = default;
};

// One SGR attribute.
struct Attr {
  enum class Kind : uint8_t {
    Reset, Bold, Dim, Italic, Underline, DoubleUnderline, Undercurl, DottedUnderline,
    DashedUnderline, Blink, Reverse, Hidden, Strike, CancelBold, CancelBoldDim, CancelItalic,
    CancelUnderline, CancelBlink, CancelReverse, CancelHidden, CancelStrike, Foreground,
    Background, UnderlineColor, ResetUnderlineColor,
  };
  Kind kind = Kind::Reset;
  Color color;
};

// The operations the escape-sequence processor drives. The terminal
// implements them all; a wrapper can pass them on and watch some of them.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual void set_title(std::optional<std::string> title) {}
  virtual void push_title() {}
  virtual void pop_title() {}
  virtual void set_working_directory(std::string uri) {}
  virtual void input(char32_t c) {}
  // A run of printable ASCII (0x20..0x7e), as `input` of each in turn.
  virtual void input_ascii(const char* text, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) input(static_cast<unsigned char>(text[i]));
  }
  virtual void repeat_last(std::size_t n) {}
  virtual void goto_(int line, std::size_t col) {}
  virtual void goto_line(int line) {}
  virtual void goto_col(std::size_t col) {}
  virtual void move_up(std::size_t n) {}
  virtual void move_down(std::size_t n) {}
  virtual void move_forward(std::size_t n) {}
  virtual void move_backward(std::size_t n) {}
  virtual void move_up_and_cr(std::size_t n) {}
  virtual void move_down_and_cr(std::size_t n) {}
  virtual void insert_blank(std::size_t n) {}
  virtual void identify_terminal(std::optional<char> intermediate) {}
  virtual void report_version() {}
  virtual void device_status(int arg, bool private_mode) {}
  virtual void put_tab(std::size_t n) {}
  virtual void move_backward_tabs(std::size_t n) {}
  virtual void backspace() {}
  virtual void carriage_return() {}
  virtual void linefeed() {}
  virtual void newline() {}
  virtual void bell() {}
  virtual void substitute() {}
  virtual void set_horizontal_tabstop() {}
  virtual void clear_tabs(TabClearMode mode) {}
  virtual void scroll_up(std::size_t n) {}
  virtual void scroll_down(std::size_t n) {}
  virtual void insert_blank_lines(std::size_t n) {}
  virtual void delete_lines(std::size_t n) {}
  virtual void erase_chars(std::size_t n) {}
  virtual void delete_chars(std::size_t n) {}
  virtual void save_cursor_position() {}
  virtual void restore_cursor_position() {}
  virtual void clear_line(LineClearMode mode) {}
  virtual void clear_screen(ClearMode mode) {}
  virtual void reset_state() {}
  virtual void soft_reset() {}
  virtual void reverse_index() {}
  virtual void terminal_attribute(Attr attr) {}
  virtual void set_mode(int mode) {}
  virtual void unset_mode(int mode) {}
  virtual void set_private_mode(int mode) {}
  virtual void unset_private_mode(int mode) {}
  virtual void report_mode(int mode, bool private_mode) {}
  virtual void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) {}
  virtual void set_keypad_application_mode() {}
  virtual void unset_keypad_application_mode() {}
  virtual void set_active_charset(int index) {}
  virtual void configure_charset(int index, Charset charset) {}
  virtual void set_color(std::size_t index, Rgb rgb) {}
  virtual void dynamic_color_sequence(std::string prefix, std::size_t index,
                                      std::string terminator) {}
  virtual void reset_color(std::size_t index) {}
  virtual void clipboard_store(char clipboard, std::string base64) {}
  virtual void clipboard_load(char clipboard, std::string terminator) {}
  virtual void decaln() {}
  virtual void set_hyperlink(std::optional<Hyperlink> link) {}
  virtual void set_cursor_style(std::optional<CursorStyle> style) {}
  virtual void text_area_size_pixels() {}
  virtual void text_area_size_chars() {}
};

}  // namespace term
