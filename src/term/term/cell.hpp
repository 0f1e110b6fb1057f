#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace term {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Indices of the named colours: 0..15 ANSI, then the special slots. The
// dynamic colour table is indexed the same way (0..255 also serve indexed).
namespace named {
inline constexpr uint16_t BLACK = 0;
inline constexpr uint16_t RED = 1;
inline constexpr uint16_t WHITE = 7;
inline constexpr uint16_t BRIGHT_BLACK = 8;
inline constexpr uint16_t BRIGHT_WHITE = 15;
inline constexpr uint16_t FOREGROUND = 256;
inline constexpr uint16_t BACKGROUND = 257;
inline constexpr uint16_t CURSOR = 258;
inline constexpr uint16_t DIM_BLACK = 259;
inline constexpr uint16_t DIM_WHITE = 266;
inline constexpr uint16_t BRIGHT_FOREGROUND = 267;
inline constexpr uint16_t DIM_FOREGROUND = 268;
inline constexpr std::size_t COUNT = 269;
}  // namespace named

enum class ColorKind : uint8_t { Named, Indexed, Spec };

// A terminal colour packed in four bytes.
struct Color {
  ColorKind kind = ColorKind::Named;
  uint8_t a = 0, b = 0, c = 0;

  static constexpr Color named(uint16_t i) {
    return Color{ColorKind::Named, static_cast<uint8_t>(i & 0xff), static_cast<uint8_t>(i >> 8), 0};
  }
  static constexpr Color indexed(uint8_t i) { return Color{ColorKind::Indexed, i, 0, 0}; }
  static constexpr Color spec(Rgb rgb) { return Color{ColorKind::Spec, rgb.r, rgb.g, rgb.b}; }

  uint16_t named_index() const { return static_cast<uint16_t>(a | (b << 8)); }
  uint8_t index() const { return a; }
  Rgb rgb() const { return Rgb{a, b, c}; }
  bool is_named(uint16_t i) const { return kind == ColorKind::Named && named_index() == i; }
  bool operator==(const Color&) const = default;
};

namespace flags {
inline constexpr uint16_t INVERSE = 1 << 0;
inline constexpr uint16_t BOLD = 1 << 1;
inline constexpr uint16_t ITALIC = 1 << 2;
inline constexpr uint16_t UNDERLINE = 1 << 3;
inline constexpr uint16_t DOUBLE_UNDERLINE = 1 << 4;
inline constexpr uint16_t UNDERCURL = 1 << 5;
inline constexpr uint16_t DOTTED_UNDERLINE = 1 << 6;
inline constexpr uint16_t DASHED_UNDERLINE = 1 << 7;
inline constexpr uint16_t DIM = 1 << 8;
inline constexpr uint16_t HIDDEN = 1 << 9;
inline constexpr uint16_t STRIKEOUT = 1 << 10;
inline constexpr uint16_t WIDE_CHAR = 1 << 11;
inline constexpr uint16_t WIDE_CHAR_SPACER = 1 << 12;
inline constexpr uint16_t LEADING_WIDE_CHAR_SPACER = 1 << 13;
inline constexpr uint16_t BLINK = 1 << 14;
inline constexpr uint16_t ALL_UNDERLINES =
    UNDERLINE | DOUBLE_UNDERLINE | UNDERCURL | DOTTED_UNDERLINE | DASHED_UNDERLINE;
inline constexpr uint16_t SPACERS = WIDE_CHAR_SPACER | LEADING_WIDE_CHAR_SPACER;
}  // namespace flags

// An OSC 8 hyperlink. Links opened without an id get a generated one, so
// every link has an id that tells separate links with the same URI apart.
struct Hyperlink {
  std::string id;
  std::string uri;
  bool operator==(const Hyperlink&) const = default;
};

// The rarely used parts of a cell, shared between cells and copied on write.
struct CellExtra {
  std::vector<char32_t> zerowidth;
  std::shared_ptr<const Hyperlink> hyperlink;
  std::optional<Color> underline_color;

  bool empty() const { return zerowidth.empty() && !hyperlink && !underline_color; }
};

// A counted reference to a shared, immutable CellExtra in one pointer, so
// that a cell stays at 24 bytes (the grid holds millions of them).
class ExtraRef {
 public:
  ExtraRef() = default;
  static ExtraRef make(CellExtra value) {
    ExtraRef r;
    r.node_ = new Node{std::move(value), {1}};
    return r;
  }
  ExtraRef(const ExtraRef& o) noexcept : node_(o.node_) {
    if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ExtraRef(ExtraRef&& o) noexcept : node_(o.node_) { o.node_ = nullptr; }
  ExtraRef& operator=(const ExtraRef& o) noexcept {
    if (node_ != o.node_) {
      ExtraRef tmp(o);
      std::swap(node_, tmp.node_);
    }
    return *this;
  }
  ExtraRef& operator=(ExtraRef&& o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~ExtraRef() { reset(); }
  void reset() noexcept {
    if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
    node_ = nullptr;
  }
  const CellExtra* get() const { return node_ ? &node_->value : nullptr; }
  const CellExtra* operator->() const { return &node_->value; }
  const CellExtra& operator*() const { return node_->value; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  struct Node {
    CellExtra value;
    std::atomic<uint32_t> refs;
  };
  Node* node_ = nullptr;
};

struct Cell {
  char32_t c = U' ';
  Color fg = Color::named(named::FOREGROUND);
  Color bg = Color::named(named::BACKGROUND);
  uint16_t flags = 0;
  ExtraRef extra;

  bool has(uint16_t f) const { return (flags & f) != 0; }
  const std::vector<char32_t>* zerowidth() const {
    return extra && !extra->zerowidth.empty() ? &extra->zerowidth : nullptr;
  }
  const Hyperlink* hyperlink() const { return extra ? extra->hyperlink.get() : nullptr; }
  std::optional<Color> underline_color() const {
    return extra ? extra->underline_color : std::nullopt;
  }
  // A space with default background and nothing attached.
  bool is_empty() const {
    return (c == U' ' || c == 0) && (flags & ~(flags::BOLD | flags::ITALIC | flags::DIM | flags::BLINK)) == 0 &&
           bg.is_named(named::BACKGROUND) && (!extra || extra->empty());
  }
};

static_assert(sizeof(Cell) == 24, "the grid holds millions of cells");

// Sets [first, last) to `blank`: plain stores where neither side holds an
// extra, so erasing and scrolling do no reference counting.
inline void fill_cells(Cell* first, Cell* last, const Cell& blank) {
  if (blank.extra) {
    for (; first != last; ++first) *first = blank;
    return;
  }
  for (; first != last; ++first) {
    if (first->extra) first->extra.reset();
    first->c = blank.c;
    first->fg = blank.fg;
    first->bg = blank.bg;
    first->flags = blank.flags;
  }
}

// One grid line: its cells and whether its text runs on into the next line
// because it was wrapped automatically (soft wrap).
struct Row {
  std::vector<Cell> cells;
  bool wrapped = false;
};

}  // namespace term
