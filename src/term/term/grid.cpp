#include "term/grid.hpp"

#include <algorithm>
#include <cstring>

namespace term {

namespace {

// Run header bits: which attributes differ from the previous run's.
constexpr uint8_t RUN_FG = 1 << 0;
constexpr uint8_t RUN_BG = 1 << 1;
constexpr uint8_t RUN_FLAGS = 1 << 2;
constexpr uint8_t RUN_EXTRA = 1 << 3;

constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::size_t POOL_KEEP = 2;
constexpr std::size_t CACHE_ROWS = 8;

inline uint8_t* put_varint(uint8_t* p, uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

inline uint32_t get_varint(const uint8_t*& p) {
  uint32_t v = *p++;
  if (v < 0x80) return v;
  v &= 0x7f;
  for (int shift = 7;; shift += 7) {
    uint32_t b = *p++;
    v |= (b & 0x7f) << shift;
    if (b < 0x80) return v;
  }
}

inline uint8_t* put_color(uint8_t* p, Color c) {
  p[0] = static_cast<uint8_t>(c.kind);
  p[1] = c.a;
  p[2] = c.b;
  p[3] = c.c;
  return p + 4;
}

inline Color get_color(const uint8_t*& p) {
  Color c{static_cast<ColorKind>(p[0]), p[1], p[2], p[3]};
  p += 4;
  return c;
}

inline bool is_default_blank(const Cell& c) {
  return c.c == U' ' && c.flags == 0 && !c.extra && c.fg == Color::named(named::FOREGROUND) &&
         c.bg == Color::named(named::BACKGROUND);
}

// The most a row of n cells can take: a run per cell with every field.
inline std::size_t worst_size(std::size_t n) { return 5 + n * (1 + 4 + 4 + 2 + 5 + 5 + 5); }

}  // namespace

// ---------------------------------------------------------------- History

History::~History() {
  for (Chunk* c : chunks_) delete c;
  for (Chunk* c : pool_) delete c;
}

History::Chunk* History::chunk_for(std::size_t need) {
  if (!chunks_.empty()) {
    Chunk* last = chunks_.back();
    if (last->cap - last->used >= need) return last;
  }
  Chunk* c = nullptr;
  while (!pool_.empty()) {
    Chunk* p = pool_.back();
    pool_.pop_back();
    if (p->cap >= need) {
      c = p;
      break;
    }
    delete p;
  }
  if (!c) {
    c = new Chunk;
    c->cap = std::max(CHUNK_BYTES, need);
    c->bytes.reset(new uint8_t[c->cap]);
  }
  c->used = 0;
  c->live = 0;
  chunks_.push_back(c);
  return c;
}

void History::release_empty_chunks() {
  // The chunk being written stays even when empty.
  while (chunks_.size() > 1 && chunks_.front()->live == 0) {
    Chunk* c = chunks_.front();
    chunks_.pop_front();
    c->extras.clear();
    c->used = 0;
    if (pool_.size() < POOL_KEEP) {
      pool_.push_back(c);
    } else {
      delete c;
    }
  }
}

void History::drop_oldest() {
  Line& l = lines_[zero_];
  l.chunk->live -= 1;
  l.chunk = nullptr;
  zero_ = zero_ + 1 == lines_.size() ? 0 : zero_ + 1;
  --len_;
}

void History::push(const Row& r) {
  if (max_ == 0) return;
  // Trailing default blanks are not stored.
  std::size_t n = r.cells.size();
  while (n > 0 && is_default_blank(r.cells[n - 1])) --n;

  if (len_ == max_) drop_oldest();
  Chunk* ch = chunk_for(worst_size(n));
  uint8_t* const begin = ch->bytes.get() + ch->used;
  uint8_t* p = put_varint(begin, static_cast<uint32_t>(n));
  Color fg = Color::named(named::FOREGROUND), bg = Color::named(named::BACKGROUND);
  uint16_t fl = 0;
  const Cell* cells = r.cells.data();
  std::size_t i = 0;
  while (i < n) {
    const Cell& first = cells[i];
    std::size_t j = i + 1;
    const CellExtra* fex = first.extra.get();
    while (j < n && cells[j].fg == first.fg && cells[j].bg == first.bg && cells[j].flags == first.flags &&
           cells[j].extra.get() == fex)
      ++j;
    uint8_t tag = 0;
    if (!(first.fg == fg)) tag |= RUN_FG;
    if (!(first.bg == bg)) tag |= RUN_BG;
    if (first.flags != fl) tag |= RUN_FLAGS;
    if (fex) tag |= RUN_EXTRA;
    *p++ = tag;
    if (tag & RUN_FG) p = put_color(p, fg = first.fg);
    if (tag & RUN_BG) p = put_color(p, bg = first.bg);
    if (tag & RUN_FLAGS) {
      fl = first.flags;
      p[0] = static_cast<uint8_t>(fl);
      p[1] = static_cast<uint8_t>(fl >> 8);
      p += 2;
    }
    if (fex) {
      p = put_varint(p, static_cast<uint32_t>(ch->extras.size()));
      ch->extras.push_back(first.extra);
    }
    p = put_varint(p, static_cast<uint32_t>(j - i));
    for (; i < j; ++i) p = put_varint(p, static_cast<uint32_t>(cells[i].c));
  }
  Line l;
  l.chunk = ch;
  l.offset = static_cast<uint32_t>(begin - ch->bytes.get());
  l.size = static_cast<uint32_t>(p - begin);
  l.wrapped = r.wrapped ? 1 : 0;
  ch->used += l.size;
  ch->live += 1;

  if (lines_.size() < max_ && zero_ == 0) {
    if (lines_.size() == lines_.capacity()) lines_.reserve(std::min(max_, std::max<std::size_t>(1024, lines_.size() * 2)));
    lines_.push_back(l);
  } else {
    std::size_t at = zero_ + len_;
    if (at >= lines_.size()) at -= lines_.size();
    lines_[at] = l;
  }
  ++len_;
  release_empty_chunks();
}

void History::decode(std::size_t i, std::size_t columns, Row& out) const {
  const Line& l = line(i);
  out.wrapped = l.wrapped != 0;
  const Chunk* ch = l.chunk;
  const uint8_t* p = ch->bytes.get() + l.offset;
  std::size_t n = get_varint(p);
  Cell blank;
  if (out.cells.size() != columns) out.cells.resize(columns);
  Cell* cells = out.cells.data();
  std::size_t stored = std::min(n, columns);
  Color fg = Color::named(named::FOREGROUND), bg = Color::named(named::BACKGROUND);
  uint16_t fl = 0;
  std::size_t k = 0;
  while (k < stored) {
    uint8_t tag = *p++;
    if (tag & RUN_FG) fg = get_color(p);
    if (tag & RUN_BG) bg = get_color(p);
    if (tag & RUN_FLAGS) {
      fl = static_cast<uint16_t>(p[0] | (p[1] << 8));
      p += 2;
    }
    const ExtraRef* ex = nullptr;
    if (tag & RUN_EXTRA) ex = &ch->extras[get_varint(p)];
    std::size_t count = get_varint(p);
    for (std::size_t e = k + count; k < e; ++k) {
      char32_t c = static_cast<char32_t>(get_varint(p));
      if (k >= stored) continue;
      Cell& d = cells[k];
      d.c = c;
      d.fg = fg;
      d.bg = bg;
      d.flags = fl;
      if (ex) {
        d.extra = *ex;
      } else if (d.extra) {
        d.extra.reset();
      }
    }
  }
  fill_cells(cells + stored, cells + columns, blank);
}

void History::clear() {
  while (len_ > 0) drop_oldest();
  lines_.clear();
  zero_ = 0;
  for (Chunk* c : chunks_) {
    c->extras.clear();
    if (pool_.size() < POOL_KEEP) {
      pool_.push_back(c);
    } else {
      delete c;
    }
  }
  chunks_.clear();
}

std::size_t History::footprint() const {
  std::size_t b = lines_.capacity() * sizeof(Line);
  for (const Chunk* c : chunks_) b += c->cap + c->extras.capacity() * sizeof(ExtraRef);
  for (const Chunk* c : pool_) b += c->cap;
  return b;
}

// ---------------------------------------------------------------- Grid

Grid::Grid(std::size_t columns, std::size_t screen_lines, std::size_t max_scrollback)
    : history_(max_scrollback),
      columns_(std::max<std::size_t>(columns, 1)),
      lines_(std::max<std::size_t>(screen_lines, 1)),
      max_scrollback_(max_scrollback) {
  Cell blank;
  screen_.resize(lines_);
  for (auto& r : screen_) reset_row(r, blank);
}

void Grid::reset_row(Row& r, const Cell& blank) const {
  r.wrapped = false;
  if (r.cells.size() != columns_) {
    r.cells.assign(columns_, blank);
    return;
  }
  fill_cells(r.cells.data(), r.cells.data() + r.cells.size(), blank);
}

Row& Grid::history_row(int line) const {
  const std::size_t h = static_cast<std::size_t>(static_cast<long>(history_.size()) + line);
  const uint64_t serial = first_serial_ + h;
  for (CachedRow& c : cache_)
    if (c.serial == serial && c.row.cells.size() == columns_) return c.row;
  if (cache_.size() < CACHE_ROWS) {
    cache_.reserve(CACHE_ROWS);  // rows handed out must not move
    cache_.emplace_back();
    cache_next_ = cache_.size() - 1;
  } else {
    cache_next_ = (cache_next_ + 1) % cache_.size();
  }
  CachedRow& slot = cache_[cache_next_];
  slot.serial = serial;
  history_.decode(h, columns_, slot.row);
  return slot.row;
}

void Grid::forget_cache() const {
  cache_.clear();
  cache_next_ = 0;
}

int Grid::scroll_display(Scroll s) {
  long old = static_cast<long>(display_offset_);
  long hist = static_cast<long>(history_size());
  long next = old;
  switch (s.kind) {
    case Scroll::Kind::Delta: next = old + s.delta; break;
    case Scroll::Kind::PageUp: next = old + static_cast<long>(lines_); break;
    case Scroll::Kind::PageDown: next = old - static_cast<long>(lines_); break;
    case Scroll::Kind::Top: next = hist; break;
    case Scroll::Kind::Bottom: next = 0; break;
  }
  next = std::clamp(next, 0L, hist);
  display_offset_ = static_cast<std::size_t>(next);
  return static_cast<int>(next - old);
}

void Grid::push_bottom_line(const Cell& blank) {
  Row& top = screen_[top_];
  if (history_.size() == max_scrollback_) ++first_serial_;
  history_.push(top);
  top_ = top_ + 1 == screen_.size() ? 0 : top_ + 1;
  // The old top row is the new bottom line.
  reset_row(top, blank);
  if (display_offset_ > 0) display_offset_ = std::min(display_offset_ + 1, history_size());
}

void Grid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank,
                     bool to_history) {
  bottom = std::min(bottom, lines_);
  if (top >= bottom || n == 0) return;
  n = std::min(n, bottom - top);
  if (to_history && top == 0 && bottom == lines_ && max_scrollback_ > 0) {
    for (std::size_t i = 0; i < n; ++i) push_bottom_line(blank);
    return;
  }
  for (std::size_t i = top; i + n < bottom; ++i)
    std::swap(row(static_cast<int>(i)), row(static_cast<int>(i + n)));
  for (std::size_t i = bottom - n; i < bottom; ++i) reset_row(row(static_cast<int>(i)), blank);
}

void Grid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n, const Cell& blank) {
  bottom = std::min(bottom, lines_);
  if (top >= bottom || n == 0) return;
  n = std::min(n, bottom - top);
  for (std::size_t i = bottom; i-- > top + n;)
    std::swap(row(static_cast<int>(i)), row(static_cast<int>(i - n)));
  for (std::size_t i = top; i < top + n; ++i) reset_row(row(static_cast<int>(i)), blank);
}

void Grid::clear_history() {
  first_serial_ += history_.size() + 1;
  history_.clear();
  forget_cache();
  display_offset_ = 0;
}

std::vector<Row> Grid::take_lines() {
  std::vector<Row> out;
  const std::size_t hist = history_.size();
  out.reserve(hist + lines_);
  for (std::size_t h = 0; h < hist; ++h) {
    Row r;
    history_.decode(h, columns_, r);
    out.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < lines_; ++i) out.push_back(std::move(screen_[screen_index(static_cast<int>(i))]));
  first_serial_ += hist + 1;
  history_.clear();
  forget_cache();
  screen_.clear();
  top_ = 0;
  return out;
}

void Grid::put_lines(std::vector<Row> lines, std::size_t columns, std::size_t screen_lines) {
  columns_ = std::max<std::size_t>(columns, 1);
  lines_ = std::max<std::size_t>(screen_lines, 1);
  Cell blank;
  while (lines.size() < lines_) {
    Row r;
    reset_row(r, blank);
    lines.push_back(std::move(r));
  }
  std::size_t drop = 0;
  if (lines.size() > lines_ + max_scrollback_) drop = lines.size() - lines_ - max_scrollback_;
  first_serial_ += history_.size() + 1;
  history_.clear();
  forget_cache();
  screen_.clear();
  screen_.reserve(lines_);
  top_ = 0;
  const std::size_t screen_from = lines.size() - lines_;
  for (std::size_t i = drop; i < lines.size(); ++i) {
    Row& r = lines[i];
    if (r.cells.size() != columns_) r.cells.resize(columns_, blank);
    if (i < screen_from) {
      history_.push(r);
      Row().cells.swap(r.cells);  // free as we go
    } else {
      screen_.push_back(std::move(r));
    }
  }
  display_offset_ = std::min(display_offset_, history_size());
}

}  // namespace term
