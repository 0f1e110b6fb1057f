#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "termview/termview.hpp"
#include "vitrel/renderer.hpp"

// The terminal's glyph renderer: every visible pane is one instanced draw of
// textured rectangles (padding, background runs, line marks, glyphs cut from
// a shared coverage atlas, the cursor). Also the terminal font chain and the
// surface facts every GPU renderer builds for.
namespace glyph_renderer {

// A colour format set once and read without locking afterwards.
class TargetFormatCell {
 public:
  // Only the first call records; later ones are ignored.
  void set(vitrel::renderer::TargetFormat format);
  // The recorded format; Rgba8Unorm before one is recorded.
  vitrel::renderer::TargetFormat get() const;
  bool is_set() const { return value_.load(std::memory_order_acquire) >= 0; }

 private:
  std::atomic<int> value_{-1};
};

// The window surface's colour format, recorded by the window creator.
extern TargetFormatCell TARGET_FORMAT;

using Color = termview::Color;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t ATLAS_SIZE = 2048;
inline constexpr const char* NO_FONT_MESSAGE = "wendrix glyph renderer: no monospace font found";

// ---- fonts -----------------------------------------------------------------

// One loaded face (face 0 of its file). Used on one thread at a time.
class Font {
 public:
  // Nothing when the file cannot be read or parsed.
  static std::shared_ptr<Font> load(const std::filesystem::path& path);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Unscaled, in font units; descent is negative.
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  // 0 for a missing glyph.
  std::uint32_t glyph_id(char32_t c) const;
  // The outline's bounds in font units (x_min, y_min, x_max, y_max, y up);
  // nothing when the glyph has no outline (a bitmap-only face).
  std::optional<std::array<float, 4>> outline_bounds(std::uint32_t glyph_id) const;
  // Coverage (0..255) of the outline scaled by (fx, fy), laid into a w × h
  // buffer whose top-left is the pixel (left, top) relative to the pen on
  // the baseline, y down.
  std::vector<std::uint8_t> rasterize(std::uint32_t glyph_id, float fx, float fy, int left, int top, int w,
                                      int h) const;

 private:
  Font() = default;
  struct Face;
  std::filesystem::path path_;
  std::string bytes_;
  Face* face_ = nullptr;
  float ascent_ = 0, descent_ = 0;
};
using FontChain = std::vector<std::shared_ptr<Font>>;

// The path as text (invalid UTF-8 replaced), backslashes turned into slashes,
// ASCII letters lower-cased: only for telling duplicates apart.
std::string path_key(const std::filesystem::path& path);
// Appends folder/name for each name in order and, within a name, each folder
// in order, when it is a regular file whose key is not in the list yet.
void append_named_fonts(std::vector<std::filesystem::path>& paths, std::span<const std::filesystem::path> folders,
                        std::span<const std::string_view> names);
// Appends the ".ttf"/".otf" files directly inside the folders whose lower-cased
// name holds "nerdfont", "nerd font" or "powerline", sorted by key.
void append_matching_fonts(std::vector<std::filesystem::path>& paths, std::span<const std::filesystem::path> folders);
// The candidate files of the chain, in chain order, from these folders.
std::vector<std::filesystem::path> font_candidates(std::span<const std::filesystem::path> folders);
// The font folders searched: the theme's font folders, each with its subfolders.
std::vector<std::filesystem::path> terminal_font_folders();
// Loads every candidate that parses; may be empty.
FontChain load_fonts();
FontChain load_fonts_from(std::span<const std::filesystem::path> folders);

// A glyph's outline found in the chain, with its pixel bounds at the scale
// (relative to the pen on the baseline, y down).
struct OutlinedGlyph {
  std::uint32_t glyph_id = 0;
  float fx = 0, fy = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};
// The first font of the chain that has an outline for the character; the
// scales are the pixel height of ascent minus descent.
std::optional<std::pair<std::size_t, OutlinedGlyph>> outlined_glyph_from_fonts(const FontChain& fonts, char32_t c,
                                                                                float h_scale, float v_scale);

// ---- atlas -------------------------------------------------------------------

struct GlyphKey {
  enum class Kind : std::uint8_t { Char, Cluster, Sized } kind = Kind::Char;
  char32_t ch = U' ';
  std::uint16_t size = 0;                        // Sized only
  std::shared_ptr<const std::string> cluster;    // Cluster only
  // The key of a painted glyph at a raster size: its character (a cluster's
  // first code point, a space when empty); 48 gives Char, others Sized.
  static GlyphKey at_size(const termview::PaintedGlyph& glyph, std::uint16_t size);
  friend bool operator==(const GlyphKey& a, const GlyphKey& b);
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept;
};

// Where a rasterised glyph lies; size and offset in 48-px units.
struct GlyphRegion {
  std::array<float, 2> uv_min{}, uv_max{}, size{}, offset{};
};

// The atlas's bookkeeping: the shelf cursor, what is placed, what starved
// and when the atlas was last wiped.
struct AtlasPacker {
  Clock::duration backoff{0};
  std::optional<Clock::time_point> last_wipe;
  std::unordered_map<GlyphKey, std::optional<GlyphRegion>, GlyphKeyHash> regions;
  std::unordered_set<GlyphKey, GlyphKeyHash> starved;
  std::uint64_t generation = 0;
  std::uint32_t cursor_x = 16, shelf_y = 0, shelf_height = 8;
  bool full = false;

  // Shelf packing of a w × h box: its origin, or nothing (and `full` set)
  // when it does not fit.
  std::optional<std::array<std::uint32_t, 2>> place(std::uint32_t w, std::uint32_t h);
  // The once-per-frame check: true when the atlas is to be wiped now (the
  // bookkeeping is then already reset); the caller clears the texture.
  bool wipe_if_due(Clock::time_point now);
  // Keys placed with a region.
  std::size_t placed() const;
};

// ---- the renderer's records -----------------------------------------------

struct PaneLayout {
  vitrel::renderer::Rect rect;
  std::array<float, 2> origin{};
  std::uint64_t pane_key = 0;
  std::array<float, 2> cell{1, 1};
  float scroll_offset = 0;
  Color default_bg;
  // The part of `rect` that shows (a pane larger than its card is clipped):
  // cells wholly outside it are left out of the callback.
  std::optional<vitrel::renderer::Rect> visible;
};

struct CursorMark {
  Color color;
  std::uint16_t row = 0, col = 0;
  std::uint8_t shape = 255;  // 0 block, 1 bar, 2 underline, 255 none, other: bar
  bool operator==(const CursorMark&) const = default;
};

struct GlyphCell {
  std::optional<Color> underline;
  termview::PaintedGlyph glyph;
  Color fg, bg;
  std::uint16_t col = 0, row = 0;
  bool strike = false;
  bool operator==(const GlyphCell&) const = default;
};

// Per-instance vertex record: 52 bytes, no padding.
struct Instance {
  std::array<float, 2> a{}, b{}, uv_min{}, uv_max{};
  std::array<float, 4> color{};
  float dither = 0;
};
static_assert(sizeof(Instance) == 52);

struct BgQuad {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Color color;
  bool operator==(const BgQuad&) const = default;
};
struct BgRun {
  Color color;
  std::uint16_t row = 0, col = 0, len = 0;
  bool operator==(const BgRun&) const = default;
};
struct LineMark {
  Color color;
  std::uint16_t row = 0, col = 0, len = 0;
  bool strike = false;
  bool operator==(const LineMark&) const = default;
};

class TermCallback;
struct GlyphState;

// The paint callback of one pane for one frame.
class TermCallback final : public vitrel::renderer::CallbackTrait {
 public:
  std::vector<GlyphCell> cells;
  std::uint64_t pane_key = 0;
  std::uint64_t pass = 0;
  CursorMark cursor;
  std::array<float, 2> min{}, size{};
  std::array<float, 2> origin{}, cell{1, 1};
  float scroll_offset = 0;
  float pixels_per_point = 1;
  Color default_bg;
  std::uint16_t cols = 0, rows = 0;
  bool transformed = false;

  // Builds the callback: blank cells left out, the layer transform (scale,
  // translation) applied.
  static TermCallback build(const PaneLayout& layout, std::span<const termview::PaintedRow> rows,
                            const CursorMark& cursor, std::uint64_t pass, float pixels_per_point, float scale = 1,
                            std::array<float, 2> translation = {0, 0}, bool transformed = false);

  void prepare(const vitrel::renderer::ScreenMetrics& screen, vitrel::renderer::CallbackResources& resources) override;
  void paint(const vitrel::renderer::CallbackPaintInfo& info,
             const vitrel::renderer::CallbackResources& resources) override;
};

// Queues a pane's paint callback on the current window's draw list, clipped
// to the layout's rectangle. Once per visible pane per frame.
void add_callback(const PaneLayout& layout, std::span<const termview::PaintedRow> rows, const CursorMark& cursor);

// False once it is known that no font can be loaded (the message is then
// logged once); terminals then paint plainly. Loads the terminal font chain
// on first use.
bool available();

// ---- pure steps of a frame (exposed for tests) -----------------------------

std::vector<BgQuad> pane_padding_quads(const TermCallback& cb);
std::vector<BgRun> background_runs(const TermCallback& cb);
std::vector<BgQuad> background_quads(const TermCallback& cb, std::span<const BgRun> runs);
std::vector<LineMark> line_marks(const TermCallback& cb);
std::vector<BgQuad> line_mark_quads(const TermCallback& cb, std::span<const LineMark> marks);
// The cursor's rectangle in pane points and its colour; nothing without one.
std::optional<BgQuad> cursor_quad(const TermCallback& cb);
// Raster size and glyph scale of a pane.
std::pair<std::uint16_t, float> raster_size(const TermCallback& cb, float line_height_48);

// What instance building needs of the renderer state.
struct InstanceContext {
  const AtlasPacker* packer = nullptr;
  float ascent_48 = 0, line_height_48 = 0;
  bool srgb_target = false;
  std::array<float, 2> solid_uv{1.0f / 512, 1.0f / 512};
};
std::vector<Instance> build_instances(const TermCallback& cb, const vitrel::renderer::ScreenMetrics& screen,
                                      const InstanceContext& ctx);
// Size in bytes of a pane's instance buffer after a frame that needs
// `instances`; nothing when the current buffer is big enough.
std::optional<std::size_t> grown_buffer_size(std::size_t current_bytes, std::size_t instances);
// Whether a pane last prepared in `last_pass` is dropped at `pass`.
bool prune_due(std::uint64_t last_pass, std::uint64_t pass);

// ---- the renderer state ------------------------------------------------------

// What a pane's instances were built from: a pane whose next frame brings
// the same is drawn from the buffer it has.
struct PaneInputs {
  std::vector<GlyphCell> cells;
  CursorMark cursor;
  std::array<float, 2> min{}, size{}, origin{}, cell{};
  float scroll_offset = 0, pixels_per_point = 0;
  Color default_bg;
  std::uint16_t cols = 0, rows = 0;
  std::uint32_t screen_w = 0, screen_h = 0;
  float screen_ppp = 0;
  std::uint64_t atlas_generation = 0;
  bool operator==(const PaneInputs&) const = default;
};
// Whether the pane's last build (`last`) stands for this frame's callback.
bool same_inputs(const std::optional<PaneInputs>& last, const TermCallback& cb,
                 const vitrel::renderer::ScreenMetrics& screen, std::uint64_t atlas_generation);
// The record of a build, taking the callback's cells.
PaneInputs inputs_of(TermCallback& cb, const vitrel::renderer::ScreenMetrics& screen, std::uint64_t atlas_generation);

struct PaneDraw {
  std::uint32_t buffer = 0;  // GL buffer name
  std::size_t buffer_bytes = 0;
  std::uint64_t last_pass = 0;
  std::uint32_t instances = 0;
  std::optional<PaneInputs> built_from;
  std::uint64_t rebuilds = 0;  // builds after the first (for tests and benches)
};

// One per vitrel renderer, kept in its callback resources. Needs a current
// GL 3.3 context to create and to use.
struct GlyphState {
  FontChain fonts;
  std::uint32_t atlas = 0, sampler = 0;
  AtlasPacker packer;
  std::uint32_t program = 0, vao = 0;
  std::unordered_map<std::uint64_t, PaneDraw> panes;
  std::array<float, 2> solid_uv{1.0f / 512, 1.0f / 512};
  std::uint64_t last_pass = ~std::uint64_t(0);
  float ascent_48 = 0, line_height_48 = 0;
  bool srgb_target = false;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  static tl::expected<std::shared_ptr<GlyphState>, std::string> create(FontChain fonts);
  ~GlyphState();
  GlyphState() = default;
  GlyphState(const GlyphState&) = delete;
  GlyphState& operator=(const GlyphState&) = delete;

  // Makes sure the atlas maps know the glyph at the raster size.
  void ensure_glyph_at(const termview::PaintedGlyph& glyph, std::uint16_t size);
  // The per-frame check; true when it wiped.
  bool wipe_check();
  std::vector<std::uint8_t> rasterize(std::size_t font, const OutlinedGlyph& g, int w, int h) const;
};

// ---- the self-test -------------------------------------------------------------

// The offscreen self-test: 0 when every check passes, 1 otherwise.
int smoke();
// Its self-test table entry.
int smoke_entry(const std::vector<std::string>& args);
// One frame of a one-cell pane holding `ch`, at pass `pass`.
void drive_frame_boundary(vitrel::renderer::CallbackResources& resources, std::uint64_t pass, char32_t ch);
// Drives the atlas into overflow and checks the wipe and its back-off.
tl::expected<std::string, std::string> exercise_atlas_recovery(vitrel::renderer::CallbackResources& resources);

}  // namespace glyph_renderer
