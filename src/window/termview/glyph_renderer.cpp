#include "termview/glyph_renderer.hpp"

#include <epoxy/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

#include "logging.hpp"
#include "theme/fonts.hpp"
#include "util/utf8.hpp"
#include "vitrel/gl_util.hpp"

namespace fs = std::filesystem;

namespace glyph_renderer {

TargetFormatCell TARGET_FORMAT;

void TargetFormatCell::set(vitrel::renderer::TargetFormat format) {
  int unset = -1;
  value_.compare_exchange_strong(unset, static_cast<int>(format), std::memory_order_acq_rel);
}

vitrel::renderer::TargetFormat TargetFormatCell::get() const {
  const int v = value_.load(std::memory_order_acquire);
  return v < 0 ? vitrel::renderer::TargetFormat::Rgba8Unorm : static_cast<vitrel::renderer::TargetFormat>(v);
}

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::logger("glyph_renderer"); }

FT_Library freetype() { return theme::freetype_library(); }

constexpr std::string_view kPrimaryNames[] = {
    "CascadiaCode.ttf", "CascadiaCodePL.ttf", "CascadiaCode-Regular.ttf", "CascadiaMono.ttf", "consola.ttf",
    "lucon.ttf", "SFNSMono.ttf", "Menlo.ttc",
    // The monospace faces Debian ships, so that a monospace face (and not a
    // symbol font) gives the cell its baseline.
    "DejaVuSansMono.ttf", "LiberationMono-Regular.ttf", "NotoSansMono-Regular.ttf"};
constexpr std::string_view kFallbackNames[] = {
    "NotoSansSymbols2-Regular.ttf", "NotoSansSymbols-Regular.ttf", "seguisym.ttf", "SegoeIcons.ttf",
    "seguiemj.ttf", "segoeui.ttf", "DejaVuSansMono.ttf", "cour.ttf", "SFNS.ttf", "Apple Symbols.ttf",
    "Apple Color Emoji.ttc"};

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

bool has_key(const std::vector<fs::path>& paths, const std::string& key) {
  return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return path_key(p) == key; });
}

// The first code point of UTF-8 text (a space when empty or malformed).
char32_t first_code_point(std::string_view s) {
  if (s.empty()) return U' ';
  const auto b = static_cast<unsigned char>(s[0]);
  int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (n < 0 || s.size() < std::size_t(n) + 1) return U' ';
  char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
  for (int i = 1; i <= n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool blank_glyph(const termview::PaintedGlyph& g) {
  return g.kind == termview::PaintedGlyph::Kind::Spacer ||
         (g.kind == termview::PaintedGlyph::Kind::Char && (g.ch == U' ' || g.ch == U'\0'));
}

float ppp_of(const TermCallback& cb) { return std::max(cb.pixels_per_point, 0.01f); }

std::array<float, 4> channels(Color c, bool srgb) {
  std::array<float, 4> out{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  if (srgb) {
    for (int i = 0; i < 3; ++i) {
      const float v = out[i];
      out[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
  }
  return out;
}

}  // namespace

// ---- fonts -------------------------------------------------------------------

struct Font::Face {
  FT_Face face = nullptr;
};

std::shared_ptr<Font> Font::load(const fs::path& path) {
  FT_Library lib = freetype();
  if (!lib) return nullptr;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::shared_ptr<Font> font(new Font());
  font->bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font->bytes_.data()), FT_Long(font->bytes_.size()), 0,
                         &face) != 0)
    return nullptr;
  font->face_ = new Face{face};
  font->path_ = path;
  font->ascent_ = float(face->ascender);
  font->descent_ = float(face->descender);
  return font;
}

Font::~Font() {
  if (face_) {
    FT_Done_Face(face_->face);
    delete face_;
  }
}

std::uint32_t Font::glyph_id(char32_t c) const { return FT_Get_Char_Index(face_->face, FT_ULong(c)); }

std::optional<std::array<float, 4>> Font::outline_bounds(std::uint32_t gid) const {
  FT_Face f = face_->face;
  if (FT_Load_Glyph(f, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  FT_BBox box{};
  if (f->glyph->outline.n_points > 0) FT_Outline_Get_BBox(&f->glyph->outline, &box);
  return std::array<float, 4>{float(box.xMin), float(box.yMin), float(box.xMax), float(box.yMax)};
}

std::vector<std::uint8_t> Font::rasterize(std::uint32_t gid, float fx, float fy, int left, int top, int w,
                                          int h) const {
  std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h), 0);
  FT_Face f = face_->face;
  if (w <= 0 || h <= 0) return out;
  if (FT_Load_Glyph(f, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return out;
  FT_Outline& o = f->glyph->outline;
  // Font units (y up) to 26.6 pixels of the buffer, whose first row is its top.
  for (int i = 0; i < o.n_points; ++i) {
    const double x = double(o.points[i].x) * fx - left;
    const double y = double(o.points[i].y) * fy + top + h;
    o.points[i].x = FT_Pos(std::lround(x * 64));
    o.points[i].y = FT_Pos(std::lround(y * 64));
  }
  FT_Bitmap bm{};
  bm.rows = unsigned(h);
  bm.width = unsigned(w);
  bm.pitch = w;
  bm.buffer = out.data();
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  bm.num_grays = 256;
  FT_Outline_Get_Bitmap(freetype(), &o, &bm);
  return out;
}

std::string path_key(const fs::path& path) {
  std::string s = lower_ascii(util::utf8::lossy(path.string()));
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void append_named_fonts(std::vector<fs::path>& paths, std::span<const fs::path> folders,
                        std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    for (const auto& folder : folders) {
      const fs::path p = folder / fs::path(std::string(name));
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) continue;
      const std::string key = path_key(p);
      if (!has_key(paths, key)) paths.push_back(p);
    }
  }
}

void append_matching_fonts(std::vector<fs::path>& paths, std::span<const fs::path> folders) {
  std::vector<fs::path> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      // A name that is not UTF-8 is seen as empty.
      const std::string raw = it->path().filename().string();
      const std::string name = util::utf8::lossy(raw) == raw ? lower_ascii(raw) : std::string();
      const std::string ext = lower_ascii(it->path().extension().string());
      if (ext != ".ttf" && ext != ".otf") continue;
      if (name.find("nerdfont") == std::string::npos && name.find("nerd font") == std::string::npos &&
          name.find("powerline") == std::string::npos)
        continue;
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return path_key(a) < path_key(b); });
  for (const auto& p : found) {
    const std::string key = path_key(p);
    if (!has_key(paths, key)) paths.push_back(p);
  }
}

std::vector<fs::path> font_candidates(std::span<const fs::path> folders) {
  std::vector<fs::path> paths;
  append_named_fonts(paths, folders, kPrimaryNames);
  append_matching_fonts(paths, folders);
  append_named_fonts(paths, folders, kFallbackNames);
  return paths;
}

std::vector<fs::path> terminal_font_folders() {
  const auto roots = theme::font_folders();
  return theme::with_subfolders(roots);
}

FontChain load_fonts_from(std::span<const fs::path> folders) {
  FontChain chain;
  for (const auto& p : font_candidates(folders)) {
    auto font = Font::load(p);
    if (!font) continue;
    log()->debug("glyph renderer: loaded font {}", p.string());
    chain.push_back(std::move(font));
  }
  return chain;
}

FontChain load_fonts() {
  const auto folders = terminal_font_folders();
  return load_fonts_from(folders);
}

std::optional<std::pair<std::size_t, OutlinedGlyph>> outlined_glyph_from_fonts(const FontChain& fonts, char32_t c,
                                                                                float h_scale, float v_scale) {
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const Font& f = *fonts[i];
    const std::uint32_t gid = f.glyph_id(c);
    if (gid == 0) continue;
    const auto bounds = f.outline_bounds(gid);
    if (!bounds) continue;
    const float em = f.ascent() - f.descent();
    if (em <= 0) continue;
    OutlinedGlyph g;
    g.glyph_id = gid;
    g.fx = h_scale / em;
    g.fy = v_scale / em;
    g.left = int(std::floor((*bounds)[0] * g.fx));
    g.top = int(std::floor(-(*bounds)[3] * g.fy));
    g.right = int(std::ceil((*bounds)[2] * g.fx));
    g.bottom = int(std::ceil(-(*bounds)[1] * g.fy));
    return std::make_pair(i, g);
  }
  return std::nullopt;
}

// ---- atlas -------------------------------------------------------------------

GlyphKey GlyphKey::at_size(const termview::PaintedGlyph& glyph, std::uint16_t size) {
  const char32_t c =
      glyph.kind == termview::PaintedGlyph::Kind::Cluster ? first_code_point(glyph.cluster_text()) : glyph.ch;
  GlyphKey k;
  k.ch = c;
  if (size == 48) {
    k.kind = Kind::Char;
  } else {
    k.kind = Kind::Sized;
    k.size = size;
  }
  return k;
}

bool operator==(const GlyphKey& a, const GlyphKey& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case GlyphKey::Kind::Char: return a.ch == b.ch;
    case GlyphKey::Kind::Sized: return a.ch == b.ch && a.size == b.size;
    case GlyphKey::Kind::Cluster:
      return (a.cluster ? *a.cluster : std::string()) == (b.cluster ? *b.cluster : std::string());
  }
  return false;
}

std::size_t GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
  if (k.kind == GlyphKey::Kind::Cluster) return std::hash<std::string>()(k.cluster ? *k.cluster : std::string());
  return std::hash<std::uint64_t>()((std::uint64_t(k.ch) << 24) | (std::uint64_t(k.size) << 8) |
                                    std::uint64_t(k.kind));
}

std::optional<std::array<std::uint32_t, 2>> AtlasPacker::place(std::uint32_t w, std::uint32_t h) {
  if (cursor_x + w >= ATLAS_SIZE) {
    shelf_y += shelf_height + 1;
    cursor_x = 0;
    shelf_height = 0;
  }
  if (shelf_y + h > ATLAS_SIZE) {
    full = true;
    return std::nullopt;
  }
  const std::array<std::uint32_t, 2> at{cursor_x, shelf_y};
  cursor_x += w + 1;
  shelf_height = std::max(shelf_height, h);
  return at;
}

bool AtlasPacker::wipe_if_due(Clock::time_point now) {
  if (!full) return false;
  using namespace std::chrono_literals;
  const Clock::duration base = std::chrono::duration_cast<Clock::duration>(750ms);
  Clock::duration next = base;
  if (last_wipe) {
    const auto since = now - *last_wipe;
    if (since < backoff) return false;  // deferred: `full` stays set
    if (since < std::chrono::duration_cast<Clock::duration>(30s)) {
      next = std::min<Clock::duration>(std::max<Clock::duration>(2 * backoff, base),
                                       std::chrono::duration_cast<Clock::duration>(6s));
    }
  }
  backoff = next;
  regions.clear();
  starved.clear();
  cursor_x = 16;
  shelf_y = 0;
  shelf_height = 8;
  full = false;
  last_wipe = now;
  ++generation;
  return true;
}

std::size_t AtlasPacker::placed() const {
  return std::size_t(std::count_if(regions.begin(), regions.end(), [](const auto& e) { return e.second.has_value(); }));
}

// ---- queueing ------------------------------------------------------------------

TermCallback TermCallback::build(const PaneLayout& layout, std::span<const termview::PaintedRow> rows,
                                 const CursorMark& cursor, std::uint64_t pass, float pixels_per_point, float scale,
                                 std::array<float, 2> translation, bool transformed) {
  TermCallback cb;
  const std::size_t nrows = std::min<std::size_t>(rows.size(), 65535);
  // Rows and columns that can show: one cell of margin, since a wide or
  // overhanging glyph reaches into its neighbour.
  std::size_t row_from = 0, row_to = nrows, col_from = 0, col_to = 65535;
  if (layout.visible && layout.cell[0] > 0 && layout.cell[1] > 0) {
    const auto& v = *layout.visible;
    const float x0 = layout.rect.min_x + layout.origin[0];
    const float y0 = layout.rect.min_y + layout.scroll_offset + layout.origin[1];
    auto first = [](float from, float at, float step) {
      return std::size_t(std::max(0.0f, std::floor((from - at) / step) - 1.0f));
    };
    auto past = [](float to, float at, float step) {
      return std::size_t(std::clamp(std::ceil((to - at) / step) + 1.0f, 0.0f, 65535.0f));
    };
    row_from = first(v.min_y, y0, layout.cell[1]);
    row_to = std::min(nrows, past(v.max_y, y0, layout.cell[1]));
    col_from = first(v.min_x, x0, layout.cell[0]);
    col_to = past(v.max_x, x0, layout.cell[0]);
  }
  for (std::size_t r = row_from; r < row_to; ++r) {
    const auto& row = rows[r];
    const std::size_t ncols = std::min<std::size_t>({row.size(), 65535, col_to});
    for (std::size_t c = col_from; c < ncols; ++c) {
      const termview::PaintedCell& cell = row[c];
      const bool blank = blank_glyph(cell.glyph) && cell.bg == layout.default_bg && !cell.marks.underline &&
                         !cell.marks.strike;
      if (blank) continue;
      cb.cells.push_back(
          GlyphCell{cell.marks.underline, cell.glyph, cell.fg, cell.bg, std::uint16_t(c), std::uint16_t(r),
                    cell.marks.strike});
    }
  }
  cb.cols = rows.empty() ? 0 : std::uint16_t(std::min<std::size_t>(rows[0].size(), 65535));
  cb.rows = std::uint16_t(nrows);
  cb.pane_key = layout.pane_key;
  cb.pass = pass;
  cb.cursor = cursor;
  cb.min = {translation[0] + layout.rect.min_x * scale, translation[1] + layout.rect.min_y * scale};
  cb.size = {translation[0] + layout.rect.max_x * scale - cb.min[0],
             translation[1] + layout.rect.max_y * scale - cb.min[1]};
  cb.origin = {layout.origin[0] * scale, layout.origin[1] * scale};
  cb.cell = {layout.cell[0] * scale, layout.cell[1] * scale};
  cb.scroll_offset = layout.scroll_offset * scale;
  cb.pixels_per_point = pixels_per_point;
  cb.default_bg = layout.default_bg;
  cb.transformed = transformed;
  return cb;
}

void add_callback(const PaneLayout& layout, std::span<const termview::PaintedRow> rows, const CursorMark& cursor) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw = window->DrawList;
  // This toolkit has no layer transforms: scale 1, no translation.
  const auto pass = std::uint64_t(ImGui::GetFrameCount());
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  draw->PushClipRect(ImVec2(layout.rect.min_x, layout.rect.min_y), ImVec2(layout.rect.max_x, layout.rect.max_y),
                     true);
  PaneLayout shown = layout;
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  shown.visible = vitrel::renderer::Rect{clip_min.x, clip_min.y, clip_max.x, clip_max.y};
  auto cb = std::make_unique<TermCallback>(TermCallback::build(shown, rows, cursor, pass, ppp));
  vitrel::renderer::add_paint_callback(draw, vitrel::Callback::new_paint_callback(layout.rect, std::move(cb)));
  draw->PopClipRect();
}

namespace {

struct SharedChain {
  std::once_flag once;
  std::shared_ptr<const FontChain> chain;
};
SharedChain& shared_chain() {
  static SharedChain s;
  return s;
}

// The terminal font chain, loaded once per process, and whether the "no
// font" line has been logged.
std::shared_ptr<const FontChain> terminal_fonts() {
  auto& s = shared_chain();
  std::call_once(s.once, [&] {
    s.chain = std::make_shared<const FontChain>(load_fonts());
    if (s.chain->empty()) log()->error("{}", NO_FONT_MESSAGE);
  });
  return s.chain;
}

}  // namespace

bool available() { return !terminal_fonts()->empty(); }

// ---- frame steps -----------------------------------------------------------------

std::vector<BgQuad> pane_padding_quads(const TermCallback& cb) {
  const float w = std::max(cb.size[0], 1.0f), h = std::max(cb.size[1], 1.0f);
  const float left = std::clamp(cb.origin[0], 0.0f, w);
  const float top = std::clamp(cb.origin[1] + cb.scroll_offset, 0.0f, h);
  const float right = std::clamp(cb.origin[0] + cb.cell[0] * float(cb.cols), left, w);
  const float bottom = std::clamp(cb.origin[1] + cb.scroll_offset + cb.cell[1] * float(cb.rows), top, h);
  std::vector<BgQuad> out;
  for (const BgQuad& q : {BgQuad{0, 0, w, top, cb.default_bg}, BgQuad{0, bottom, w, h, cb.default_bg},
                          BgQuad{0, top, left, bottom, cb.default_bg}, BgQuad{right, top, w, bottom, cb.default_bg}}) {
    if (q.x1 > q.x0 && q.y1 > q.y0) out.push_back(q);
  }
  return out;
}

std::vector<BgRun> background_runs(const TermCallback& cb) {
  std::vector<BgRun> runs;
  auto push = [&](Color color, std::uint32_t row, std::uint32_t col, std::uint32_t len) {
    if (len == 0) return;
    if (!runs.empty()) {
      BgRun& last = runs.back();
      if (last.row == row && std::uint32_t(last.col) + last.len == col && last.color == color) {
        last.len = std::uint16_t(last.len + len);
        return;
      }
    }
    runs.push_back(BgRun{color, std::uint16_t(row), std::uint16_t(col), std::uint16_t(len)});
  };
  const std::uint32_t rows = cb.rows, cols = cb.cols;
  std::uint32_t fill_row = 0, fill_col = 0;
  for (const GlyphCell& cell : cb.cells) {
    if (cell.row >= rows || cell.col >= cols) continue;
    if (cell.row < fill_row || (cell.row == fill_row && cell.col < fill_col)) continue;
    if (cell.row > fill_row) {
      push(cb.default_bg, fill_row, fill_col, cols - fill_col);
      for (std::uint32_t r = fill_row + 1; r < cell.row; ++r) push(cb.default_bg, r, 0, cols);
      fill_row = cell.row;
      fill_col = 0;
    }
    push(cb.default_bg, fill_row, fill_col, cell.col - fill_col);
    push(cell.bg, cell.row, cell.col, 1);
    fill_col = cell.col + 1u;
  }
  if (fill_row < rows) {
    push(cb.default_bg, fill_row, fill_col, cols - fill_col);
    for (std::uint32_t r = fill_row + 1; r < rows; ++r) push(cb.default_bg, r, 0, cols);
  }
  return runs;
}

std::vector<BgQuad> background_quads(const TermCallback& cb, std::span<const BgRun> runs) {
  std::vector<BgQuad> out;
  out.reserve(runs.size());
  for (const BgRun& r : runs) {
    const float y0 = cb.scroll_offset + cb.origin[1] + cb.cell[1] * float(r.row);
    out.push_back(BgQuad{cb.origin[0] + cb.cell[0] * float(r.col), y0,
                         cb.origin[0] + cb.cell[0] * float(r.col + r.len), y0 + cb.cell[1], r.color});
  }
  return out;
}

std::vector<LineMark> line_marks(const TermCallback& cb) {
  std::vector<LineMark> marks;
  auto push = [&](Color color, std::uint16_t row, std::uint16_t col, bool strike) {
    if (!marks.empty()) {
      LineMark& last = marks.back();
      if (last.strike == strike && last.row == row && std::uint32_t(last.col) + last.len == col &&
          last.color == color) {
        ++last.len;
        return;
      }
    }
    marks.push_back(LineMark{color, row, col, 1, strike});
  };
  for (const GlyphCell& c : cb.cells) {
    if (c.underline) push(*c.underline, c.row, c.col, false);
  }
  for (const GlyphCell& c : cb.cells) {
    if (c.strike) push(c.fg, c.row, c.col, true);
  }
  return marks;
}

std::vector<BgQuad> line_mark_quads(const TermCallback& cb, std::span<const LineMark> marks) {
  const float t = std::max(cb.cell[1] * 0.0625f, 1.0f);
  std::vector<BgQuad> out;
  out.reserve(marks.size());
  for (const LineMark& m : marks) {
    const float top = cb.scroll_offset + cb.origin[1] + cb.cell[1] * float(m.row);
    const float y0 = m.strike ? top + 0.5f * cb.cell[1] - t / 2 : top + 0.85f * cb.cell[1];
    out.push_back(BgQuad{cb.origin[0] + cb.cell[0] * float(m.col), y0, cb.origin[0] + cb.cell[0] * float(m.col + m.len),
                         y0 + t, m.color});
  }
  return out;
}

std::optional<BgQuad> cursor_quad(const TermCallback& cb) {
  const CursorMark& c = cb.cursor;
  if (c.shape == 255) return std::nullopt;
  const float x0 = cb.origin[0] + cb.cell[0] * float(c.col);
  const float y0 = cb.scroll_offset + cb.origin[1] + cb.cell[1] * float(c.row);
  const float x1 = x0 + cb.cell[0], y1 = y0 + cb.cell[1];
  if (c.shape == 0) {
    auto scale = [](std::uint8_t v) { return std::uint8_t(std::min(std::floor(float(v) * 0.55f + 0.5f), 255.0f)); };
    return BgQuad{x0, y0, x1, y1, Color{scale(c.color.r), scale(c.color.g), scale(c.color.b), scale(c.color.a)}};
  }
  const float t = std::min({2.0f / ppp_of(cb), x1 - x0, y1 - y0});
  if (c.shape == 2) return BgQuad{x0, y1 - t, x1, y1, c.color};
  return BgQuad{x0, y0, x0 + t, y1, c.color};
}

// Glyphs are rasterised at the size they are shown and drawn texel for
// pixel: a larger raster shrunk on the screen samples thin strokes (an
// underscore, a dash) at a stride that misses them on some rows.
std::pair<std::uint16_t, float> raster_size(const TermCallback& cb, float line_height_48) {
  const float px = std::round(cb.pixels_per_point * cb.cell[1] * 48.0f / std::max(line_height_48, 1.0f));
  const auto size = std::uint16_t(std::clamp(px, 4.0f, 256.0f));
  return {size, float(size) / 48.0f};
}

std::vector<Instance> build_instances(const TermCallback& cb, const vitrel::renderer::ScreenMetrics& screen,
                                      const InstanceContext& ctx) {
  std::vector<Instance> out;
  out.reserve(2 * cb.cells.size() + 2);
  const float ppp = ppp_of(cb);
  const float ws = std::max(float(screen.width_px) / ppp, 1.0f);
  const float hs = std::max(float(screen.height_px) / ppp, 1.0f);
  auto clip = [&](float x, float y) {
    return std::array<float, 2>{2.0f * (cb.min[0] + x) / ws - 1.0f, 1.0f - 2.0f * (cb.min[1] + y) / hs};
  };
  auto solid = [&](const BgQuad& q, float dither) {
    Instance i;
    i.a = clip(q.x0, q.y0);
    i.b = clip(q.x1, q.y1);
    i.uv_min = ctx.solid_uv;
    i.uv_max = ctx.solid_uv;
    i.color = channels(q.color, ctx.srgb_target);
    i.dither = dither;
    out.push_back(i);
  };
  for (const BgQuad& q : pane_padding_quads(cb)) solid(q, 1.0f);
  const auto runs = background_runs(cb);
  for (const BgQuad& q : background_quads(cb, runs)) solid(q, 1.0f);
  const auto marks = line_marks(cb);
  for (const BgQuad& q : line_mark_quads(cb, marks)) solid(q, 0.0f);

  const auto [size, glyph_scale] = raster_size(cb, ctx.line_height_48);
  const float hc = cb.cell[1] * ppp;
  const float baseline_shift = ctx.line_height_48 > 0 ? ctx.ascent_48 * hc / ctx.line_height_48 : 0.0f;
  for (const GlyphCell& cell : cb.cells) {
    if (blank_glyph(cell.glyph) || !ctx.packer) continue;
    auto it = ctx.packer->regions.find(GlyphKey::at_size(cell.glyph, size));
    if (it == ctx.packer->regions.end() || !it->second) continue;
    const GlyphRegion& reg = *it->second;
    const float pen_x = (cb.origin[0] + float(cell.col) * cb.cell[0]) * ppp;
    const float base_y = (cb.scroll_offset + cb.origin[1] + float(cell.row) * cb.cell[1]) * ppp + baseline_shift;
    float ax = pen_x + reg.offset[0] * glyph_scale, ay = base_y + reg.offset[1] * glyph_scale;
    // On whole screen pixels, whatever the pane's or the row's fraction.
    const float mx = cb.min[0] * ppp, my = cb.min[1] * ppp;
    ax = std::round(mx + ax) - mx;
    ay = std::round(my + ay) - my;
    const float bx = ax + reg.size[0] * glyph_scale, by = ay + reg.size[1] * glyph_scale;
    Instance i;
    i.a = clip(ax / ppp, ay / ppp);
    i.b = clip(bx / ppp, by / ppp);
    i.uv_min = reg.uv_min;
    i.uv_max = reg.uv_max;
    i.color = channels(cell.fg, ctx.srgb_target);
    i.dither = 0.0f;
    out.push_back(i);
  }
  if (auto q = cursor_quad(cb)) solid(*q, 0.0f);
  return out;
}

std::optional<std::size_t> grown_buffer_size(std::size_t current_bytes, std::size_t instances) {
  const std::size_t needed = instances * sizeof(Instance);
  if (current_bytes != 0 && current_bytes >= needed) return std::nullopt;
  if (instances == 0) return std::size_t(4096);
  std::size_t p = 1;
  while (p < needed) p <<= 1;
  return std::max<std::size_t>(p, 4096);
}

bool prune_due(std::uint64_t last_pass, std::uint64_t pass) {
  const std::uint64_t limit = pass > 600 ? pass - 600 : 0;
  return last_pass < limit;
}

// ---- GPU state --------------------------------------------------------------------

namespace {

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 a;
layout(location = 1) in vec2 b;
layout(location = 2) in vec2 uv_min;
layout(location = 3) in vec2 uv_max;
layout(location = 4) in vec4 color;
layout(location = 5) in float dither;
out vec2 v_uv;
out vec4 v_color;
out float v_dither;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
void main() {
  vec2 c = corners[gl_VertexID];
  gl_Position = vec4(mix(a.x, b.x, c.x), mix(a.y, b.y, c.y), 0.0, 1.0);
  v_uv = vec2(mix(uv_min.x, uv_max.x, c.x), mix(uv_min.y, uv_max.y, c.y));
  v_color = color;
  v_dither = dither;
}
)";

// Straight alpha out: the blend multiplies by alpha. The sRGB entry dithers
// in encoded space and hands back linear colour.
const char* kFragmentShader = R"(
uniform sampler2D atlas;
in vec2 v_uv;
in vec4 v_color;
in float v_dither;
out vec4 out_color;

float interleaved_noise(vec2 xy) {
  return fract(52.9829189 * fract(0.06711056 * xy.x + 0.00583715 * xy.y));
}
vec3 dithered(vec3 c, float alpha) {
  if (v_dither <= 0.5) return c;
  float offset = (interleaved_noise(gl_FragCoord.xy) - 0.5) * 0.95;
  return clamp(c + vec3(offset * (1.0 / max(alpha, 1.0 / 255.0)) / 255.0), 0.0, 1.0);
}
vec3 linear_to_srgb(vec3 c) {
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, vec3(lessThanEqual(c, vec3(0.0031308))));
}
vec3 srgb_to_linear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThanEqual(c, vec3(0.04045))));
}
void main() {
  float coverage = texture(atlas, v_uv).r;
  float alpha = v_color.a * coverage;
#ifdef SRGB_TARGET
  out_color = vec4(srgb_to_linear(dithered(linear_to_srgb(v_color.rgb), alpha)), alpha);
#else
  out_color = vec4(dithered(v_color.rgb, alpha), alpha);
#endif
}
)";

void upload(std::uint32_t texture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
            const std::uint8_t* data) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(w), GLsizei(h), GL_RED, GL_UNSIGNED_BYTE, data);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void clear_atlas(std::uint32_t texture) {
  static const std::vector<std::uint8_t> zeros(std::size_t(ATLAS_SIZE) * ATLAS_SIZE, 0);
  static const std::vector<std::uint8_t> solid(64, 255);
  upload(texture, 0, 0, ATLAS_SIZE, ATLAS_SIZE, zeros.data());
  upload(texture, 0, 0, 8, 8, solid.data());
}

}  // namespace

tl::expected<std::shared_ptr<GlyphState>, std::string> GlyphState::create(FontChain fonts) {
  if (fonts.empty()) return tl::unexpected(std::string(NO_FONT_MESSAGE));
  auto s = std::make_shared<GlyphState>();
  s->fonts = std::move(fonts);
  const float a = s->fonts[0]->ascent(), d = s->fonts[0]->descent();
  const float em = a - d;
  s->ascent_48 = em > 0 ? a * 48.0f / em : 0.0f;
  s->line_height_48 = em > 0 ? s->ascent_48 - d * 48.0f / em : 0.0f;
  s->srgb_target = vitrel::renderer::is_srgb(TARGET_FORMAT.get());

  glGenTextures(1, &s->atlas);
  glBindTexture(GL_TEXTURE_2D, s->atlas);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GLsizei(ATLAS_SIZE), GLsizei(ATLAS_SIZE), 0, GL_RED, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  vitrel::gl_util::label(GL_TEXTURE, s->atlas, "wendrix glyph atlas");
  clear_atlas(s->atlas);

  glGenSamplers(1, &s->sampler);
  glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(s->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glSamplerParameterf(s->sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s->sampler, GL_TEXTURE_MAX_LOD, 32.0f);
  vitrel::gl_util::label(GL_SAMPLER, s->sampler, "wendrix glyph sampler");

  std::string fragment = "#version 330 core\n";
  if (s->srgb_target) fragment += "#define SRGB_TARGET 1\n";
  fragment += kFragmentShader;
  s->program = vitrel::gl_util::link_program(kVertexShader, fragment.c_str(), "wendrix glyph pipeline");
  glUseProgram(s->program);
  glUniform1i(glGetUniformLocation(s->program, "atlas"), 0);
  glUseProgram(0);
  glGenVertexArrays(1, &s->vao);
  vitrel::gl_util::label(GL_VERTEX_ARRAY, s->vao, "wendrix glyph vertex layout");
  return s;
}

GlyphState::~GlyphState() {
  for (auto& [key, pane] : panes) glDeleteBuffers(1, &pane.buffer);
  if (vao) glDeleteVertexArrays(1, &vao);
  if (program) glDeleteProgram(program);
  if (sampler) glDeleteSamplers(1, &sampler);
  if (atlas) glDeleteTextures(1, &atlas);
}

std::vector<std::uint8_t> GlyphState::rasterize(std::size_t font, const OutlinedGlyph& g, int w, int h) const {
  return fonts[font]->rasterize(g.glyph_id, g.fx, g.fy, g.left, g.top, w, h);
}

void GlyphState::ensure_glyph_at(const termview::PaintedGlyph& glyph, std::uint16_t size) {
  if (blank_glyph(glyph)) return;
  const GlyphKey key = GlyphKey::at_size(glyph, size);
  if (packer.regions.count(key) || packer.starved.count(key)) return;
  const auto found = outlined_glyph_from_fonts(fonts, key.ch, float(size), float(size));
  if (!found) {
    packer.regions.emplace(key, std::nullopt);
    return;
  }
  const OutlinedGlyph& g = found->second;
  const int w = std::max(g.right - g.left, 0), h = std::max(g.bottom - g.top, 0);
  if (w == 0 || h == 0) {
    packer.regions.emplace(key, std::nullopt);
    return;
  }
  const auto at = packer.place(std::uint32_t(w), std::uint32_t(h));
  if (!at) {
    packer.starved.insert(key);
    return;
  }
  const auto coverage = rasterize(found->first, g, w, h);
  upload(atlas, (*at)[0], (*at)[1], std::uint32_t(w), std::uint32_t(h), coverage.data());
  const float n = float(ATLAS_SIZE), k = 48.0f / float(size);
  GlyphRegion r;
  r.uv_min = {float((*at)[0]) / n, float((*at)[1]) / n};
  r.uv_max = {float((*at)[0] + std::uint32_t(w)) / n, float((*at)[1] + std::uint32_t(h)) / n};
  r.size = {float(w) * k, float(h) * k};
  r.offset = {float(g.left) * k, float(g.top) * k};
  packer.regions.emplace(key, r);
}

bool GlyphState::wipe_check() {
  if (!packer.wipe_if_due(now())) return false;
  clear_atlas(atlas);
  return true;
}

// ---- callback steps -----------------------------------------------------------------

void TermCallback::prepare(const vitrel::renderer::ScreenMetrics& screen,
                           vitrel::renderer::CallbackResources& resources) {
  GlyphState* state = resources.get<GlyphState>();
  if (!state) {
    auto created = GlyphState::create(*terminal_fonts());
    if (!created) return;  // logged once by terminal_fonts; the painter paints plainly from now on
    state = &resources.insert(std::move(*created));
  }
  GlyphState& s = *state;
  if (pass != s.last_pass) {
    s.last_pass = pass;
    s.wipe_check();
    if (pass % 512 == 0) {
      for (auto it = s.panes.begin(); it != s.panes.end();) {
        if (prune_due(it->second.last_pass, pass)) {
          glDeleteBuffers(1, &it->second.buffer);
          it = s.panes.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  PaneDraw& pane = s.panes[pane_key];
  // A pane that shows what it showed last frame keeps its instances.
  if (pane.buffer && same_inputs(pane.built_from, *this, screen, s.packer.generation)) {
    pane.last_pass = pass;
    return;
  }
  const std::uint16_t size = raster_size(*this, s.line_height_48).first;
  for (const GlyphCell& c : cells) s.ensure_glyph_at(c.glyph, size);

  InstanceContext ctx{&s.packer, s.ascent_48, s.line_height_48, s.srgb_target, s.solid_uv};
  const auto instances = build_instances(*this, screen, ctx);
  if (auto bytes = grown_buffer_size(pane.buffer ? pane.buffer_bytes : 0, instances.size())) {
    if (pane.buffer) glDeleteBuffers(1, &pane.buffer);
    glGenBuffers(1, &pane.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, pane.buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(*bytes), nullptr, GL_DYNAMIC_DRAW);
    vitrel::gl_util::label(GL_BUFFER, pane.buffer, "wendrix term instances");
    pane.buffer_bytes = *bytes;
  }
  if (!instances.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, pane.buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(instances.size() * sizeof(Instance)), instances.data());
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  pane.instances = std::uint32_t(instances.size());
  pane.last_pass = pass;
  if (pane.built_from) ++pane.rebuilds;
  pane.built_from = inputs_of(*this, screen, s.packer.generation);
}

bool same_inputs(const std::optional<PaneInputs>& last, const TermCallback& cb,
                 const vitrel::renderer::ScreenMetrics& screen, std::uint64_t atlas_generation) {
  if (!last) return false;
  const PaneInputs& l = *last;
  return l.atlas_generation == atlas_generation && l.screen_w == screen.width_px && l.screen_h == screen.height_px &&
         l.screen_ppp == screen.pixels_per_point && l.cursor == cb.cursor && l.min == cb.min && l.size == cb.size &&
         l.origin == cb.origin && l.cell == cb.cell && l.scroll_offset == cb.scroll_offset &&
         l.pixels_per_point == cb.pixels_per_point && l.default_bg == cb.default_bg && l.cols == cb.cols &&
         l.rows == cb.rows && l.cells == cb.cells;
}

PaneInputs inputs_of(TermCallback& cb, const vitrel::renderer::ScreenMetrics& screen, std::uint64_t atlas_generation) {
  PaneInputs in;
  in.cells = std::move(cb.cells);
  cb.cells.clear();
  in.cursor = cb.cursor;
  in.min = cb.min;
  in.size = cb.size;
  in.origin = cb.origin;
  in.cell = cb.cell;
  in.scroll_offset = cb.scroll_offset;
  in.pixels_per_point = cb.pixels_per_point;
  in.default_bg = cb.default_bg;
  in.cols = cb.cols;
  in.rows = cb.rows;
  in.screen_w = screen.width_px;
  in.screen_h = screen.height_px;
  in.screen_ppp = screen.pixels_per_point;
  in.atlas_generation = atlas_generation;
  return in;
}

void TermCallback::paint(const vitrel::renderer::CallbackPaintInfo& info,
                         const vitrel::renderer::CallbackResources& resources) {
  const GlyphState* state = resources.get<GlyphState>();
  if (!state) return;
  const GlyphState& s = *state;
  auto it = s.panes.find(pane_key);
  if (it == s.panes.end() || it->second.instances == 0) return;
  const PaneDraw& pane = it->second;
  // Instance positions are in whole-screen clip space; the scissor stays.
  glViewport(0, 0, GLsizei(info.screen_size_px[0]), GLsizei(info.screen_size_px[1]));
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(s.program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.atlas);
  glBindSampler(0, s.sampler);
  glBindVertexArray(s.vao);
  glBindBuffer(GL_ARRAY_BUFFER, pane.buffer);
  constexpr GLsizei stride = sizeof(Instance);
  const std::pair<GLint, std::size_t> attrs[] = {{2, 0}, {2, 8}, {2, 16}, {2, 24}, {4, 32}, {1, 48}};
  for (GLuint i = 0; i < 6; ++i) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, attrs[i].first, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(attrs[i].second));
    glVertexAttribDivisor(i, 1);
  }
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(pane.instances));
  // Nothing of ours stays bound for whoever draws next.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace glyph_renderer
