#include "term/processor.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace term {
namespace {

constexpr std::size_t MAX_CSI_PARAMS = 16;  // the parser's own limit
constexpr std::size_t MAX_STRING = 1 << 20;
constexpr std::string_view SYNC_END = "\x1b[?2026l";

Processor* self(void* user) { return static_cast<Processor*>(user); }

int cb_text(const char* b, size_t n, void* u) { return self(u)->on_text(b, n); }
int cb_control(unsigned char c, void* u) { return self(u)->on_control(c); }
int cb_escape(const char* b, size_t n, void* u) { return self(u)->on_escape(b, n); }
int cb_csi(const char* l, const long a[], int n, const char* im, char cmd, void* u) {
  return self(u)->on_csi(l, a, n, im, cmd);
}
int cb_osc(const char* c, size_t n, void* u) { return self(u)->on_osc(c, n); }
int cb_dcs(const char* c, size_t n, void* u) { return self(u)->on_dcs(c, n); }

const VTermParserCallbacks CALLBACKS = {cb_text, cb_control, cb_escape, cb_csi,
                                        cb_osc,  cb_dcs,     nullptr};

// Parameters as groups of colon-separated sub-parameters; -1 = missing.
// The parser hands over at most 16 values, so fixed storage serves.
struct Group {
  const long* p;  // left unset in Params: only the first `count` are used
  std::size_t n;
  std::size_t size() const { return n; }
  bool empty() const { return n == 0; }
  long operator[](std::size_t i) const { return p[i]; }
};

struct Params {
  long vals[32];
  Group groups[32];
  std::size_t count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const Group& operator[](std::size_t i) const { return groups[i]; }
  const Group* begin() const { return groups; }
  const Group* end() const { return groups + count; }
};

void group_params(const long args[], int argc, Params& out) {
  out.count = 0;
  std::size_t nv = 0, start = 0;
  int limit = std::min(argc, 32);
  for (int i = 0; i < limit; ++i) {
    long raw = args[i];
    out.vals[nv++] = CSI_ARG_IS_MISSING(raw) ? -1 : std::min<long>(CSI_ARG(raw), 1 << 30);
    if (!CSI_ARG_HAS_MORE(raw)) {
      out.groups[out.count++] = Group{out.vals + start, nv - start};
      start = nv;
    }
  }
  if (nv > start) out.groups[out.count++] = Group{out.vals + start, nv - start};
}

long param(const Params& p, std::size_t i, long def) {
  if (i >= p.size() || p[i].empty() || p[i][0] < 0) return def;
  return p[i][0];
}
// Counts where 0 means 1.
std::size_t count(const Params& p, std::size_t i) {
  long v = param(p, i, 1);
  return static_cast<std::size_t>(v <= 0 ? 1 : std::min<long>(v, 65535));
}

std::optional<Color> parse_sgr_color(const Group& v, std::size_t from) {
  // v[from] is 5 or 2 (after 38/48/58).
  if (from >= v.size()) return std::nullopt;
  long kind = v[from];
  if (kind == 5) {
    if (from + 1 >= v.size() || v[from + 1] < 0 || v[from + 1] > 255) return std::nullopt;
    return Color::indexed(static_cast<uint8_t>(v[from + 1]));
  }
  if (kind == 2) {
    // 38:2:r:g:b or 38:2:colourspace:r:g:b
    std::size_t rest = v.size() - from - 1;
    std::size_t at = rest >= 4 ? from + 2 : from + 1;
    if (v.size() < at + 3) return std::nullopt;
    auto ch = [&](long x) { return static_cast<uint8_t>(std::clamp<long>(x < 0 ? 0 : x, 0, 255)); };
    if (v[at] > 255 || v[at + 1] > 255 || v[at + 2] > 255) return std::nullopt;
    return Color::spec(Rgb{ch(v[at]), ch(v[at + 1]), ch(v[at + 2])});
  }
  return std::nullopt;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rgb:r/g/b" with 1 to 4 hex digits per channel, or "#rgb" forms.
std::optional<Rgb> parse_color_spec(std::string_view s) {
  auto scale = [](std::string_view h) -> std::optional<uint8_t> {
    if (h.empty() || h.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : h) {
      int x = hexval(c);
      if (x < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(x);
    }
    unsigned max = (1u << (4 * h.size())) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  if (s.substr(0, 4) == "rgb:") {
    s.remove_prefix(4);
    std::size_t a = s.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    std::size_t b = s.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto r = scale(s.substr(0, a)), g = scale(s.substr(a + 1, b - a - 1)), bl = scale(s.substr(b + 1));
    if (!r || !g || !bl) return std::nullopt;
    return Rgb{*r, *g, *bl};
  }
  if (!s.empty() && s[0] == '#') {
    s.remove_prefix(1);
    if (s.empty() || s.size() % 3 != 0 || s.size() > 12) return std::nullopt;
    std::size_t w = s.size() / 3;
    // "#rgb" forms keep the given digits as the high bits.
    auto chan = [&](std::size_t i) -> std::optional<uint8_t> {
      unsigned v = 0;
      for (std::size_t k = 0; k < w; ++k) {
        int x = hexval(s[i * w + k]);
        if (x < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(x);
      }
      if (w == 1) return static_cast<uint8_t>(v << 4);
      return static_cast<uint8_t>(v >> (4 * (w - 2)));
    };
    auto r = chan(0), g = chan(1), b = chan(2);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

long parse_num(std::string_view s) {
  if (s.empty() || s.size() > 9) return -1;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

void sgr(Handler& h, const Params& p) {
  if (p.empty()) {
    h.terminal_attribute(Attr{Attr::Kind::Reset, {}});
    return;
  }
  using K = Attr::Kind;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& g = p[i];
    long v = g.empty() || g[0] < 0 ? 0 : g[0];
    auto attr = [&](K k) { h.terminal_attribute(Attr{k, {}}); };
    switch (v) {
      case 0: attr(K::Reset); break;
      case 1: attr(K::Bold); break;
      case 2: attr(K::Dim); break;
      case 3: attr(K::Italic); break;
      case 4: {
        long style = g.size() > 1 ? (g[1] < 0 ? 0 : g[1]) : 1;
        switch (style) {
          case 0: attr(K::CancelUnderline); break;
          case 2: attr(K::DoubleUnderline); break;
          case 3: attr(K::Undercurl); break;
          case 4: attr(K::DottedUnderline); break;
          case 5: attr(K::DashedUnderline); break;
          default: attr(K::Underline); break;
        }
        break;
      }
      case 5:
      case 6: attr(K::Blink); break;
      case 7: attr(K::Reverse); break;
      case 8: attr(K::Hidden); break;
      case 9: attr(K::Strike); break;
      case 21: attr(K::DoubleUnderline); break;
      case 22: attr(K::CancelBoldDim); break;
      case 23: attr(K::CancelItalic); break;
      case 24: attr(K::CancelUnderline); break;
      case 25: attr(K::CancelBlink); break;
      case 27: attr(K::CancelReverse); break;
      case 28: attr(K::CancelHidden); break;
      case 29: attr(K::CancelStrike); break;
      case 39: h.terminal_attribute(Attr{K::Foreground, Color::named(named::FOREGROUND)}); break;
      case 49: h.terminal_attribute(Attr{K::Background, Color::named(named::BACKGROUND)}); break;
      case 59: attr(K::ResetUnderlineColor); break;
      case 38:
      case 48:
      case 58: {
        std::optional<Color> c;
        if (g.size() > 1) {
          c = parse_sgr_color(g, 1);
        } else {
          // Semicolon form: the colour takes the following parameters.
          long flat[5] = {v, 0, 0, 0, 0};
          std::size_t nflat = 1;
          std::size_t j = i + 1;
          long kind = param(p, j, -1);
          std::size_t need = kind == 5 ? 2 : kind == 2 ? 4 : 1;
          for (std::size_t k = 0; k < need && j + k < p.size(); ++k) flat[nflat++] = param(p, j + k, 0);
          i += std::min(need, p.size() - j);
          c = parse_sgr_color(Group{flat, nflat}, 1);
        }
        if (c) {
          K k = v == 38 ? K::Foreground : v == 48 ? K::Background : K::UnderlineColor;
          h.terminal_attribute(Attr{k, *c});
        }
        break;
      }
      default:
        if (v >= 30 && v <= 37) {
          h.terminal_attribute(Attr{K::Foreground, Color::named(static_cast<uint16_t>(v - 30))});
        } else if (v >= 40 && v <= 47) {
          h.terminal_attribute(Attr{K::Background, Color::named(static_cast<uint16_t>(v - 40))});
        } else if (v >= 90 && v <= 97) {
          h.terminal_attribute(Attr{K::Foreground, Color::named(static_cast<uint16_t>(v - 90 + 8))});
        } else if (v >= 100 && v <= 107) {
          h.terminal_attribute(Attr{K::Background, Color::named(static_cast<uint16_t>(v - 100 + 8))});
        }
        break;
    }
  }
}

}  // namespace

Processor::Processor(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  vt_ = vterm_new(24, 80);
  vterm_set_utf8(vt_, 1);
  vterm_parser_set_callbacks(vt_, &CALLBACKS, this);
}

Processor::~Processor() {
  if (vt_) vterm_free(vt_);
}

std::optional<std::chrono::steady_clock::time_point> Processor::sync_timeout() const {
  if (!sync_) return std::nullopt;
  return sync_deadline_;
}

void Processor::advance(Handler& handler, const uint8_t* bytes, std::size_t len) {
  handler_ = &handler;
  if (len == 0) return;
  if (sync_) {
    hold(bytes, len);
    return;
  }
  if (!carry_.empty()) {
    std::vector<uint8_t> buf;
    buf.swap(carry_);
    buf.insert(buf.end(), bytes, bytes + len);
    scan(buf.data(), buf.size());
  } else {
    scan(bytes, len);
  }
}

void Processor::stop_sync(Handler& handler) {
  handler_ = &handler;
  if (!sync_) return;
  sync_ = false;
  std::vector<uint8_t> held;
  held.swap(hold_);
  hold_searched_ = 0;
  if (!held.empty()) advance(handler, held.data(), held.size());
}

void Processor::begin_sync() {
  sync_ = true;
  sync_deadline_ = clock_() + SYNC_TIMEOUT;
  hold_.clear();
  hold_searched_ = 0;
}

void Processor::hold(const uint8_t* p, std::size_t n) {
  hold_.insert(hold_.end(), p, p + n);
  std::size_t from = hold_searched_ >= SYNC_END.size() ? hold_searched_ - SYNC_END.size() + 1 : 0;
  auto it = std::search(hold_.begin() + static_cast<long>(from), hold_.end(), SYNC_END.begin(),
                        SYNC_END.end());
  if (it == hold_.end()) {
    hold_searched_ = hold_.size();
    if (hold_.size() > SYNC_BUFFER_LIMIT) stop_sync(*handler_);
    return;
  }
  // Apply everything up to the end of the update, then go on normally.
  std::size_t end = static_cast<std::size_t>(it - hold_.begin()) + SYNC_END.size();
  std::vector<uint8_t> held;
  held.swap(hold_);
  hold_searched_ = 0;
  sync_ = false;
  scan(held.data(), end);
  if (end < held.size()) advance(*handler_, held.data() + end, held.size() - end);
}

void Processor::feed(const uint8_t* p, std::size_t n) {
  if (n > 0) vterm_input_write(vt_, reinterpret_cast<const char*>(p), n);
}

void Processor::scan(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  std::size_t pass = 0;      // start of bytes not yet given to the parser
  std::size_t esc_at = n;    // where the current escape began in this buffer
  std::size_t str_at = n;    // where the current string began in this buffer
  auto flush = [&](std::size_t upto) {
    if (upto > pass) feed(p + pass, upto - pass);
    pass = std::max(pass, upto);
  };
  auto skip = [&](std::size_t at) {  // drop byte `at`
    flush(at);
    pass = at + 1;
  };
  while (i < n) {
    if (sync_) {
      flush(i);
      hold(p + i, n - i);
      return;
    }
    uint8_t c = p[i];
    switch (guard_) {
      case Guard::Ground: {
        const void* e = std::memchr(p + i, 0x1b, n - i);
        if (!e) {
          i = n;
          break;
        }
        i = static_cast<std::size_t>(static_cast<const uint8_t*>(e) - p);
        esc_at = i;
        guard_ = Guard::Escape;
        ++i;
        break;
      }
      case Guard::Escape:
        if (c == 0x1b) {
          esc_at = i;
        } else if (c == 0x18 || c == 0x1a) {
          guard_ = Guard::Ground;
        } else if (c < 0x20 || c == 0x7f) {
          // executed inside the escape; the escape goes on
        } else if (c == '[') {
          guard_ = Guard::Csi;
          csi_seps_ = 0;
          csi_buf_.clear();
          csi_inter_ = csi_param_ = false;
        } else if (c == ']' || c == 'P') {
          std::size_t s = esc_at < n ? esc_at : i;
          flush(s);
          str_at = s;
          guard_ = Guard::String;
        } else if (c == '_' || c == '^' || c == 'X') {
          // Strings the parser would print as text: dropped whole.
          flush(esc_at < n ? esc_at : i);
          pass = i + 1;
          guard_ = Guard::Discard;
        } else if (c >= 0x20 && c <= 0x2f) {
          guard_ = Guard::EscInter;
        } else {
          guard_ = Guard::Ground;
        }
        ++i;
        break;
      case Guard::EscInter:
        if (c == 0x1b) {
          esc_at = i;
          guard_ = Guard::Escape;
        } else if (c == 0x18 || c == 0x1a || (c >= 0x30 && c <= 0x7e) || c >= 0x80) {
          guard_ = Guard::Ground;
        }
        ++i;
        break;
      case Guard::Csi:
        if (c == 0x1b) {
          esc_at = i;
          guard_ = Guard::Escape;
        } else if (c == 0x18 || c == 0x1a) {
          guard_ = Guard::Ground;
        } else if (c < 0x20 || c == 0x7f) {
          // executed inside the sequence
        } else if (c >= 0x30 && c <= 0x3f) {
          bool leader = c >= 0x3c;
          if (csi_inter_ || (leader && csi_param_)) {
            guard_ = Guard::Ground;  // the parser abandons such a sequence
          } else {
            if (!leader) csi_param_ = true;
            if (c == ';' || c == ':') ++csi_seps_;
            if (csi_seps_ >= MAX_CSI_PARAMS) {
              skip(i);  // parameters past the parser's limit are dropped
            } else if (csi_buf_.size() < 32) {
              csi_buf_.push_back(static_cast<char>(c));
            }
          }
        } else if (c >= 0x20 && c <= 0x2f) {
          csi_inter_ = true;
        } else if (c >= 0x40 && c <= 0x7e) {
          guard_ = Guard::Ground;
          if (c == 'h' && !csi_inter_ && !csi_buf_.empty() && csi_buf_[0] == '?') {
            bool sync = false;
            for (auto part : split(std::string_view(csi_buf_).substr(1), ';'))
              if (part == "2026") sync = true;
            if (sync) {
              flush(i + 1);
              begin_sync();
            }
          }
        } else {
          guard_ = Guard::Ground;
        }
        ++i;
        break;
      case Guard::String: {
        // Find the terminator: BEL, ESC (ST or the start of something new),
        // CAN or SUB.
        std::size_t j = i;
        while (j < n && p[j] != 0x07 && p[j] != 0x1b && p[j] != 0x18 && p[j] != 0x1a) ++j;
        if (j == n) {
          i = n;
          break;
        }
        if (p[j] == 0x1b) {
          if (j + 1 == n) {
            i = n;  // ESC at the end: it may be the start of ST
            break;
          }
          string_bel_ = false;
          if (p[j + 1] == '\\') {
            flush(j + 2);
            i = j + 2;
            guard_ = Guard::Ground;
          } else {
            flush(j);
            i = j;
            guard_ = Guard::Ground;
          }
        } else {
          string_bel_ = p[j] == 0x07;
          flush(j + 1);
          i = j + 1;
          guard_ = Guard::Ground;
        }
        str_at = n;
        break;
      }
      case Guard::Discard:
        if (c == 0x07 || c == 0x18 || c == 0x1a) {
          guard_ = Guard::Ground;
        } else if (c == 0x1b) {
          guard_ = Guard::DiscardEsc;
        }
        skip(i);
        ++i;
        break;
      case Guard::DiscardEsc:
        if (c == '\\') {
          skip(i);
          ++i;
          guard_ = Guard::Ground;
        } else {
          // ESC ended the string and starts something else.
          esc_at = n;
          guard_ = Guard::Escape;
          // The ESC itself was dropped; hand the parser one so it sees it.
          static const uint8_t ESC = 0x1b;
          flush(i);
          feed(&ESC, 1);
        }
        break;
    }
  }
  // Keep an unfinished string, or an escape whose kind is still open, for
  // the next chunk so that the parser gets it in one piece.
  if (guard_ == Guard::String && str_at < n) {
    if (n - str_at > MAX_STRING) {
      flush(str_at);
      pass = n;
      guard_ = Guard::Discard;
      return;
    }
    flush(str_at);
    carry_.assign(p + str_at, p + n);
    guard_ = Guard::Ground;
    return;
  }
  if (guard_ == Guard::String) {
    // The string began in an earlier buffer and was given on; keep going.
    flush(n);
    return;
  }
  if (guard_ == Guard::Escape && esc_at < n) {
    flush(esc_at);
    carry_.assign(p + esc_at, p + n);
    guard_ = Guard::Ground;
    return;
  }
  flush(n);
}

void Processor::flush_utf8() {
  if (utf8_need_ > 0) {
    utf8_need_ = 0;
    handler_->input(U'\uFFFD');
  }
}

int Processor::on_text(const char* bytes, std::size_t len) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  std::size_t i = 0;
  Handler& h = *handler_;
  for (; i < len; ++i) {
    uint8_t c = b[i];
    if (c < 0x20 || c == 0x7f) break;
    if (utf8_need_ == 0) {
      if (c < 0x80) {
        // A run of printable ASCII goes to the grid in one call.
        std::size_t end = i + 1;
        while (end < len && b[end] >= 0x20 && b[end] < 0x7f) ++end;
        h.input_ascii(bytes + i, end - i);
        i = end - 1;
      } else if (c >= 0xc2 && c <= 0xdf) {
        utf8_need_ = 1, utf8_cp_ = c & 0x1f, utf8_min_ = 0x80;
      } else if (c >= 0xe0 && c <= 0xef) {
        utf8_need_ = 2, utf8_cp_ = c & 0x0f, utf8_min_ = 0x800;
      } else if (c >= 0xf0 && c <= 0xf4) {
        utf8_need_ = 3, utf8_cp_ = c & 0x07, utf8_min_ = 0x10000;
      } else {
        h.input(U'\uFFFD');
      }
    } else if ((c & 0xc0) == 0x80) {
      utf8_cp_ = (utf8_cp_ << 6) | (c & 0x3f);
      if (--utf8_need_ == 0) {
        bool bad = utf8_cp_ < utf8_min_ || utf8_cp_ > 0x10ffff ||
                   (utf8_cp_ >= 0xd800 && utf8_cp_ <= 0xdfff);
        h.input(bad ? U'\uFFFD' : utf8_cp_);
      }
    } else {
      utf8_need_ = 0;
      h.input(U'\uFFFD');
      --i;  // this byte starts afresh
    }
  }
  return static_cast<int>(i == 0 ? 1 : i);
}

int Processor::on_control(unsigned char c) {
  flush_utf8();
  Handler& h = *handler_;
  switch (c) {
    case 0x07: h.bell(); break;
    case 0x08: h.backspace(); break;
    case 0x09: h.put_tab(1); break;
    case 0x0a:
    case 0x0b:
    case 0x0c: h.linefeed(); break;
    case 0x0d: h.carriage_return(); break;
    case 0x0e: h.set_active_charset(1); break;
    case 0x0f: h.set_active_charset(0); break;
    case 0x1a: h.substitute(); break;
    case 0x84: h.linefeed(); break;                 // IND
    case 0x85: h.newline(); break;                  // NEL
    case 0x88: h.set_horizontal_tabstop(); break;   // HTS
    case 0x8d: h.reverse_index(); break;            // RI
    default: break;
  }
  return 1;
}

int Processor::on_escape(const char* bytes, std::size_t len) {
  flush_utf8();
  Handler& h = *handler_;
  if (len == 1) {
    switch (bytes[0]) {
      case '7': h.save_cursor_position(); break;
      case '8': h.restore_cursor_position(); break;
      case '=': h.set_keypad_application_mode(); break;
      case '>': h.unset_keypad_application_mode(); break;
      case 'c': h.reset_state(); break;
      default: break;
    }
    return 1;
  }
  if (len == 2) {
    char a = bytes[0], f = bytes[1];
    if (a == '#' && f == '8') {
      h.decaln();
    } else if (a == '(' || a == ')' || a == '*' || a == '+') {
      int idx = a == '(' ? 0 : a == ')' ? 1 : a == '*' ? 2 : 3;
      h.configure_charset(idx, f == '0' ? Charset::SpecialGraphics : Charset::Ascii);
    }
  }
  return 1;
}

int Processor::on_csi(const char* leader, const long args[], int argc, const char* intermed,
                      char command) {
  flush_utf8();
  Handler& h = *handler_;
  std::string_view lead = leader ? leader : "";
  std::string_view inter = intermed ? intermed : "";
  Params p;
  group_params(args, argc, p);
  bool priv = lead == "?";
  if (lead.size() > 1) return 1;

  if (!inter.empty()) {
    if (inter == " " && command == 'q' && lead.empty()) {
      long v = param(p, 0, 0);
      std::optional<CursorStyle> style;
      switch (v) {
        case 0: style = std::nullopt; break;
        case 1: style = CursorStyle{CursorShape::Block, true}; break;
        case 2: style = CursorStyle{CursorShape::Block, false}; break;
        case 3: style = CursorStyle{CursorShape::Underline, true}; break;
        case 4: style = CursorStyle{CursorShape::Underline, false}; break;
        case 5: style = CursorStyle{CursorShape::Beam, true}; break;
        case 6: style = CursorStyle{CursorShape::Beam, false}; break;
        default: return 1;
      }
      h.set_cursor_style(style);
    } else if (inter == "$" && command == 'p') {
      h.report_mode(static_cast<int>(param(p, 0, 0)), priv);
    } else if (inter == "!" && command == 'p' && lead.empty()) {
      h.soft_reset();
    }
    return 1;
  }

  if (lead == ">") {
    if (command == 'c') h.identify_terminal('>');
    else if (command == 'q') h.report_version();
    return 1;
  }
  if (!lead.empty() && !priv) return 1;

  switch (command) {
    case '@': if (!priv) h.insert_blank(count(p, 0)); break;
    case 'A': h.move_up(count(p, 0)); break;
    case 'B':
    case 'e': h.move_down(count(p, 0)); break;
    case 'C':
    case 'a': h.move_forward(count(p, 0)); break;
    case 'D': h.move_backward(count(p, 0)); break;
    case 'E': h.move_down_and_cr(count(p, 0)); break;
    case 'F': h.move_up_and_cr(count(p, 0)); break;
    case 'G':
    case '`': h.goto_col(count(p, 0) - 1); break;
    case 'H':
    case 'f': h.goto_(static_cast<int>(count(p, 0)) - 1, count(p, 1) - 1); break;
    case 'I': h.put_tab(count(p, 0)); break;
    case 'J': {
      long m = param(p, 0, 0);
      if (m == 0) h.clear_screen(ClearMode::Below);
      else if (m == 1) h.clear_screen(ClearMode::Above);
      else if (m == 2) h.clear_screen(ClearMode::All);
      else if (m == 3) h.clear_screen(ClearMode::Saved);
      break;
    }
    case 'K': {
      long m = param(p, 0, 0);
      if (m == 0) h.clear_line(LineClearMode::Right);
      else if (m == 1) h.clear_line(LineClearMode::Left);
      else if (m == 2) h.clear_line(LineClearMode::All);
      break;
    }
    case 'L': h.insert_blank_lines(count(p, 0)); break;
    case 'M': h.delete_lines(count(p, 0)); break;
    case 'P': h.delete_chars(count(p, 0)); break;
    case 'S': if (!priv) h.scroll_up(count(p, 0)); break;
    case 'T': if (!priv) h.scroll_down(count(p, 0)); break;
    case 'X': h.erase_chars(count(p, 0)); break;
    case 'Z': h.move_backward_tabs(count(p, 0)); break;
    case 'b': h.repeat_last(count(p, 0)); break;
    case 'c': if (!priv) h.identify_terminal(std::nullopt); break;
    case 'd': h.goto_line(static_cast<int>(count(p, 0)) - 1); break;
    case 'g': {
      long m = param(p, 0, 0);
      if (m == 0) h.clear_tabs(TabClearMode::Current);
      else if (m == 3) h.clear_tabs(TabClearMode::All);
      break;
    }
    case 'h':
    case 'l':
      for (const auto& g : p) {
        if (g.empty() || g[0] < 0) continue;
        int m = static_cast<int>(g[0]);
        if (command == 'h') priv ? h.set_private_mode(m) : h.set_mode(m);
        else priv ? h.unset_private_mode(m) : h.unset_mode(m);
      }
      break;
    case 'm': if (!priv) sgr(h, p); break;
    case 'n': h.device_status(static_cast<int>(param(p, 0, 0)), priv); break;
    case 'r':
      if (!priv) {
        long top = param(p, 0, 1);
        long bottom = param(p, 1, -1);
        h.set_scrolling_region(static_cast<std::size_t>(top <= 0 ? 1 : top),
                               bottom <= 0 ? std::nullopt
                                           : std::optional<std::size_t>(static_cast<std::size_t>(bottom)));
      }
      break;
    case 's': if (!priv) h.save_cursor_position(); break;
    case 'u': if (!priv) h.restore_cursor_position(); break;
    case 't': {
      if (priv) break;
      long v = param(p, 0, 0);
      if (v == 14) h.text_area_size_pixels();
      else if (v == 18) h.text_area_size_chars();
      else if (v == 22) h.push_title();
      else if (v == 23) h.pop_title();
      break;
    }
    default: break;
  }
  return 1;
}

int Processor::on_osc(const char* command, std::size_t len) {
  flush_utf8();
  Handler& h = *handler_;
  std::string_view s(command, len);
  std::string terminator = string_bel_ ? "\x07" : "\x1b\\";
  auto parts = split(s, ';');
  if (parts.empty()) return 1;
  long code = parse_num(parts[0]);
  switch (code) {
    case 0:
    case 2: {
      std::string title(s.substr(std::min(s.size(), parts[0].size() + 1)));
      if (parts.size() < 2) h.set_title(std::nullopt);
      else h.set_title(title);
      break;
    }
    case 4: {
      for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
        long idx = parse_num(parts[i]);
        if (idx < 0 || idx > 255) break;
        if (parts[i + 1] == "?") {
          h.dynamic_color_sequence("4;" + std::to_string(idx), static_cast<std::size_t>(idx), terminator);
        } else if (auto rgb = parse_color_spec(parts[i + 1])) {
          h.set_color(static_cast<std::size_t>(idx), *rgb);
        }
      }
      break;
    }
    case 7:
      if (parts.size() >= 2) h.set_working_directory(std::string(s.substr(2)));
      break;
    case 8: {
      if (parts.size() < 3) break;
      std::string_view params = parts[1];
      std::string_view uri = s.substr(parts[0].size() + parts[1].size() + 2);
      if (uri.empty()) {
        h.set_hyperlink(std::nullopt);
        break;
      }
      Hyperlink link;
      for (auto kv : split(params, ':'))
        if (kv.substr(0, 3) == "id=") link.id = std::string(kv.substr(3));
      link.uri = std::string(uri);
      h.set_hyperlink(std::move(link));
      break;
    }
    case 10:
    case 11:
    case 12: {
      std::size_t idx = static_cast<std::size_t>(code);
      for (std::size_t i = 1; i < parts.size() && idx <= 12; ++i, ++idx) {
        std::size_t slot = idx == 10 ? named::FOREGROUND : idx == 11 ? named::BACKGROUND : named::CURSOR;
        if (parts[i] == "?") h.dynamic_color_sequence(std::to_string(idx), slot, terminator);
        else if (auto rgb = parse_color_spec(parts[i])) h.set_color(slot, *rgb);
      }
      break;
    }
    case 52:
      if (parts.size() >= 3) {
        char clip = parts[1].empty() ? 'c' : parts[1][0];
        if (parts[2] == "?") h.clipboard_load(clip, terminator);
        else h.clipboard_store(clip, std::string(parts[2]));
      }
      break;
    case 104:
      if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) {
        for (std::size_t i = 0; i < 256; ++i) h.reset_color(i);
      } else {
        for (std::size_t i = 1; i < parts.size(); ++i) {
          long idx = parse_num(parts[i]);
          if (idx >= 0 && idx <= 255) h.reset_color(static_cast<std::size_t>(idx));
        }
      }
      break;
    case 110: h.reset_color(named::FOREGROUND); break;
    case 111: h.reset_color(named::BACKGROUND); break;
    case 112: h.reset_color(named::CURSOR); break;
    default: break;
  }
  return 1;
}

int Processor::on_dcs(const char*, std::size_t) {
  flush_utf8();
  return 1;
}

}  // namespace term
