// The glyph renderer's offscreen self-test: one small pane rendered through
// the real callback steps on a windowless GL context, read back and checked,
// then the atlas driven into overflow across simulated frame boundaries.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "termview/glyph_renderer.hpp"
#include "term/processor.hpp"
#include "term/term.hpp"
#include "theme/active.hpp"
#include "util/fs.hpp"
#include "util/png.hpp"
#include "vitrel/capture.hpp"

namespace glyph_renderer {

namespace {

constexpr Color kFixtureBg{7, 10, 14, 255};
constexpr std::uint32_t kWidth = 248, kHeight = 144;
constexpr auto kRefusalWindow = std::chrono::milliseconds(750);

void out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
int fail(const std::string& why) {
  std::fputs(("GLYPH SMOKE FAIL: " + why + "\n").c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

std::string quoted(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return "'" + s + "'";
}

std::string ms_text(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us % 1000 == 0) return fmt::format("{}ms", us / 1000);
  return fmt::format("{:.3f}ms", double(us) / 1000.0);
}

bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find(' ', at);
    if (end == std::string_view::npos) end = all.size();
    if (all.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// A GL 3.3 core context without a window: the surfaceless platform where the
// driver has it, else the default display with a small pbuffer.
class HeadlessContext {
 public:
  ~HeadlessContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglTerminate(display_);
  }

  tl::expected<void, std::string> open() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless") && has_extension(client, "EGL_EXT_platform_base")) {
      display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display_ == EGL_NO_DISPLAY) display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY) return tl::unexpected(std::string("no EGL display"));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor)) {
      eglTerminate(display_);
      display_ = EGL_NO_DISPLAY;
      return tl::unexpected(fmt::format("eglInitialize failed (0x{:x})", eglGetError()));
    }
    if (!eglBindAPI(EGL_OPENGL_API)) return tl::unexpected(std::string("the display has no desktop GL"));
    const bool surfaceless = has_extension(eglQueryString(display_, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                   surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                   EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, config_attrs, &config, 1, &count) || count < 1)
      return tl::unexpected(std::string("no GL config"));
    const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attrs);
    if (context_ == EGL_NO_CONTEXT)
      return tl::unexpected(fmt::format("no GL 3.3 core context (0x{:x})", eglGetError()));
    if (!surfaceless) {
      const EGLint pbuffer_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface_ = eglCreatePbufferSurface(display_, config, pbuffer_attrs);
      if (surface_ == EGL_NO_SURFACE) return tl::unexpected(std::string("no pbuffer surface"));
    }
    if (!eglMakeCurrent(display_, surface_, surface_, context_))
      return tl::unexpected(fmt::format("eglMakeCurrent failed (0x{:x})", eglGetError()));
    return {};
  }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

// An RGBA8 render target with its framebuffer.
struct Target {
  GLuint texture = 0, fbo = 0;
  Target(std::uint32_t w, std::uint32_t h) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  ~Target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
  }
};

// Runs a callback's paint as the window's renderer would: viewport on the
// callback rectangle, scissor on its clip.
void paint_like_vitrel(TermCallback& cb, const vitrel::renderer::CallbackResources& resources,
                       vitrel::renderer::Rect rect, std::uint32_t w, std::uint32_t h) {
  vitrel::renderer::CallbackPaintInfo info{rect, rect, 1.0f, {w, h}};
  const auto vp = info.viewport_px();
  glEnable(GL_SCISSOR_TEST);
  glScissor(vp[0], GLint(h) - (vp[1] + vp[3]), vp[2], vp[3]);
  glViewport(vp[0], GLint(h) - (vp[1] + vp[3]), vp[2], vp[3]);
  cb.paint(info, resources);
  glScissor(0, 0, GLsizei(w), GLsizei(h));
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace

namespace {

// The one-cell pane that drives a frame boundary; its cell is 48 pixels
// high, so its glyphs are rasterised large and few fill the atlas.
TermCallback boundary_pane(std::uint64_t pass, char32_t ch) {
  termview::PaintedRow row{termview::PaintedCell{termview::PaintedGlyph::character(ch), Color{255, 255, 255, 255},
                                                 kFixtureBg, {}}};
  PaneLayout layout{{0, 0, 8, 48}, {0, 0}, 1, {8, 48}, 0, kFixtureBg, std::nullopt};
  return TermCallback::build(layout, std::span(&row, 1), CursorMark{}, pass, 1.0f);
}

}  // namespace

void drive_frame_boundary(vitrel::renderer::CallbackResources& resources, std::uint64_t pass, char32_t ch) {
  TermCallback cb = boundary_pane(pass, ch);
  cb.prepare(vitrel::renderer::ScreenMetrics{8, 8, 1.0f}, resources);
  glFinish();
}

tl::expected<std::string, std::string> exercise_atlas_recovery(vitrel::renderer::CallbackResources& resources) {
  using Steady = std::chrono::steady_clock;
  GlyphState* s = resources.get<GlyphState>();
  if (!s) return tl::unexpected(std::string("the first frame left no GlyphState behind"));

  // Phase 1: overflow, then the wipe at the next frame. Glyphs are asked at
  // the size the boundary's pane rasterises them.
  const std::uint16_t size = raster_size(boundary_pane(0, U' '), s->line_height_48).first;
  std::size_t asked = 0;
  char32_t last = 0;
  for (char32_t c = 0x20; c < 0x30000 && !s->packer.full; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ++asked;
    last = c;
    s->ensure_glyph_at(termview::PaintedGlyph::character(c), size);
  }
  if (!s->packer.full) {
    return tl::unexpected(fmt::format(
        "{} distinct codepoints ({} outlined) did not exhaust a {}x{} atlas; the fixture can no longer reach the "
        "failure it exists to test",
        asked, s->packer.placed(), ATLAS_SIZE, ATLAS_SIZE));
  }
  const char32_t starved = last;
  const GlyphKey key = GlyphKey::at_size(termview::PaintedGlyph::character(starved), size);
  if (s->packer.regions.count(key)) {
    return tl::unexpected(fmt::format(
        "{} was cached despite a full atlas — the wipe will free space it can never use, which IS the "
        "permanent-blank bug",
        quoted(starved)));
  }
  if (!s->packer.starved.count(key)) {
    return tl::unexpected(fmt::format(
        "{} was not recorded as starved, so every frame will re-run the whole font search + rasterize for it until "
        "the wipe lands",
        quoted(starved)));
  }
  const std::size_t held = s->packer.placed();
  const std::uint64_t before = s->packer.generation;
  drive_frame_boundary(resources, 2, starved);
  s = resources.get<GlyphState>();
  if (!s) return tl::unexpected(std::string("GlyphState vanished across the boundary"));
  if (s->packer.generation != before + 1) {
    return tl::unexpected(fmt::format("the frame boundary did not wipe the atlas (generation {} -> {})", before,
                                      s->packer.generation));
  }
  // The refusal window runs from the wipe itself.
  const Steady::time_point wiped_at = s->packer.last_wipe.value_or(Steady::now());
  auto it = s->packer.regions.find(key);
  if (it == s->packer.regions.end()) {
    return tl::unexpected(fmt::format(
        "{} was never re-rasterized after the wipe; prepare() is not re-requesting the glyphs its pane needs",
        quoted(starved)));
  }
  if (!it->second) {
    return tl::unexpected(
        fmt::format("{} resolved to nothing after the wipe — recovery is not reaching the cache", quoted(starved)));
  }
  out(fmt::format("glyph-smoke: atlas held {} glyphs before {} exhausted it ({} codepoints asked); wiped at the frame "
                  "boundary (generation {}), and the starved glyph now resolves",
                  held, quoted(starved), asked, s->packer.generation));

  // Phase 2: a working set that cannot fit must not wipe every frame.
  s = resources.get<GlyphState>();
  if (!s) return tl::unexpected(std::string("GlyphState vanished after the recovery frame"));
  while (s->packer.place(40, 56)) {
  }
  const std::uint64_t g = s->packer.generation;
  drive_frame_boundary(resources, 3, starved);
  const auto elapsed = Steady::now() - wiped_at;
  if (elapsed >= kRefusalWindow) {
    return tl::unexpected(fmt::format(
        "fixture too slow: {} elapsed since the wipe, past the {} refusal window, so this phase can no longer "
        "observe it",
        ms_text(elapsed), ms_text(kRefusalWindow)));
  }
  s = resources.get<GlyphState>();
  if (!s) return tl::unexpected(std::string("GlyphState vanished across the second boundary"));
  if (s->packer.generation != g) {
    return tl::unexpected(fmt::format(
        "the atlas wiped again one frame later (generation {} -> {}); a working set that does not fit would "
        "re-upload the whole atlas EVERY frame",
        g, s->packer.generation));
  }
  if (!s->packer.full) return tl::unexpected(std::string("the refused wipe was cancelled instead of deferred"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  drive_frame_boundary(resources, 4, starved);
  s = resources.get<GlyphState>();
  if (!s) return tl::unexpected(std::string("GlyphState vanished across the third boundary"));
  if (s->packer.generation != g + 1) {
    return tl::unexpected(fmt::format(
        "the deferred wipe never happened (generation {} -> {}); a pane whose content shrank back to a size that "
        "fits would stay blank",
        g, s->packer.generation));
  }
  return fmt::format(
      "glyph-smoke: a working set the atlas cannot hold deferred its second wipe by {} instead of thrashing, then "
      "took it (generation {})",
      ms_text(kRefusalWindow), s->packer.generation);
}

int smoke() {
  // 1-2. The test terminal and its cells.
  term::Term t(term::Config{}, 20, 3);
  term::Processor parser;
  static const std::uint8_t input[] = {0x1B, 0x5B, 0x33, 0x31, 0x6D, 0x58, 0x1B, 0x5B,
                                       0x30, 0x6D, 0x20, 0x48, 0x45, 0x4C, 0x4C, 0x4F};
  parser.advance(t, input, sizeof(input));
  const theme::RuntimePalette palette = theme::palette();
  const Color terminal_bg = theme::terminal_bg();
  const termview::DynamicColors no_overrides{};
  TermCallback pane;
  bool saw_x = false;
  for (std::uint16_t r = 0; r < 3; ++r) {
    for (std::uint16_t c = 0; c < 20; ++c) {
      const term::Cell& cell = t.grid().cell(int(r), c);
      const char32_t ch = cell.c == U'\0' ? U' ' : cell.c;
      const Color fg = termview::resolve_color(cell.fg, palette, terminal_bg, no_overrides);
      const Color bg = termview::resolve_color(cell.bg, palette, terminal_bg, no_overrides);
      if (ch == U' ' && bg == kFixtureBg) continue;
      if (ch == U'X') saw_x = true;
      pane.cells.push_back(GlyphCell{std::nullopt, termview::PaintedGlyph::character(ch), fg, bg, c, r, false});
    }
  }
  if (!saw_x) return fail("test 'X' never reached the grid");

  // 4. Exercise the gamma-target path unless a window already chose.
  if (!TARGET_FORMAT.is_set()) TARGET_FORMAT.set(vitrel::renderer::TargetFormat::Rgba8Unorm);

  // 5. GPU: the default driver first, then the software rasteriser.
  auto gpu = std::make_unique<HeadlessContext>();
  auto opened = gpu->open();
  if (!opened) {
    gpu.reset();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    gpu = std::make_unique<HeadlessContext>();
    auto second = gpu->open();
    if (!second) return fail(fmt::format("no GPU adapter is available: {}; {}", opened.error(), second.error()));
  }
  const auto* renderer_name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  out(fmt::format("glyph-smoke adapter: {}", renderer_name ? renderer_name : "unknown"));
  if (!renderer_name) return fail("device request failed: the context reports no renderer");

  // 6. Target, test pane, prepare.
  std::vector<std::uint8_t> readback;
  std::uint32_t non_bg = 0;
  vitrel::capture::ColorImage image;
  {
    vitrel::renderer::CallbackResources resources;
    Target target(kWidth, kHeight);
    pane.pane_key = 1;
    pane.pass = 1;
    pane.cursor = CursorMark{};
    pane.min = {0, 72};
    pane.size = {248, 72};
    pane.origin = {4, 3};
    pane.cell = {12, 22};
    pane.scroll_offset = 0;
    pane.pixels_per_point = 1;
    pane.default_bg = kFixtureBg;
    pane.cols = 20;
    pane.rows = 3;
    pane.transformed = false;
    pane.prepare(vitrel::renderer::ScreenMetrics{kWidth, kHeight, 1.0f}, resources);

    // 7. The pass: cleared to opaque black, then the pane.
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, GLsizei(kWidth), GLsizei(kHeight));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    paint_like_vitrel(pane, resources, {0, 72, 248, 144}, kWidth, kHeight);

    // 8-9. Read back (rows come bottom-up and tight).
    readback.resize(std::size_t(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(kWidth), GLsizei(kHeight), GL_RGBA, GL_UNSIGNED_BYTE, readback.data());
    if (const GLenum err = glGetError(); err != GL_NO_ERROR)
      return fail(fmt::format("buffer map failed: GL error 0x{:x}", err));
    image = vitrel::capture::image_from_readback(readback, kWidth, kHeight, std::size_t(kWidth) * 4,
                                                 vitrel::renderer::TargetFormat::Rgba8Unorm, true);

    auto px = [&](std::uint32_t x, std::uint32_t y) { return &image.rgba[(std::size_t(y) * kWidth + x) * 4]; };
    // 10. Something other than the background.
    for (std::uint32_t y = 72; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const auto* p = px(x, y);
        if (p[0] != kFixtureBg.r || p[1] != kFixtureBg.g || p[2] != kFixtureBg.b) ++non_bg;
      }
    }
    if (non_bg == 0) return fail("frame is entirely the background color");
    // 11. Nothing above the pane.
    for (std::uint32_t y = 0; y < 72; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const auto* p = px(x, y);
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
          return fail(fmt::format(
              "pane drew outside its rect at ({},{}) = rgb({},{},{}); expected the untouched clear color", x, y,
              p[0], p[1], p[2]));
        }
      }
    }
    // 12. A reddish pixel in the 'X' cell.
    std::optional<std::array<std::uint32_t, 5>> red;
    for (std::uint32_t y = 75; y < std::min<std::uint32_t>(97, kHeight) && !red; ++y) {
      for (std::uint32_t x = 4; x < std::min<std::uint32_t>(16, kWidth); ++x) {
        const auto* p = px(x, y);
        if (p[0] > 120 && int(p[0]) - int(p[1]) > 40 && int(p[0]) - int(p[2]) > 40) {
          red = std::array<std::uint32_t, 5>{x, y, p[0], p[1], p[2]};
          break;
        }
      }
    }
    // 13. The picture, in a private folder of its own.
    const auto png = util::png::encode_rgba(kWidth, kHeight, image.rgba);
    auto written = png.and_then([](const std::vector<std::uint8_t>& bytes) {
      return util::fs::write_private_dump(
          std::filesystem::temp_directory_path(), "wendrix-glyph-smoke", "wendrix_glyph_smoke.png",
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    if (written) {
      out(fmt::format("glyph-smoke PNG written to {}", written->string()));
    } else {
      std::fputs(fmt::format("glyph-smoke PNG save failed (non-fatal): {}\n", written.error()).c_str(), stderr);
    }
    // 14-15.
    if (!red) {
      return fail(fmt::format("drew {} non-bg px but found no reddish pixel in the 'X' cell ([{},{})x[{},{}))",
                              non_bg, 4, 16, 75, 97));
    }
    out(fmt::format("glyph-smoke: {}x{}px, {} non-bg px; reddish glyph pixel at ({},{}) = rgb({},{},{})", kWidth,
                    kHeight, non_bg, (*red)[0], (*red)[1], (*red)[2], (*red)[3], (*red)[4]));

    // 16. The atlas's overflow and wipe back-off.
    auto recovered = exercise_atlas_recovery(resources);
    if (!recovered) return fail(recovered.error());
    out(*recovered);
    resources.clear();
  }
  out("GLYPH SMOKE OK");
  return 0;
}

int smoke_entry(const std::vector<std::string>&) { return smoke(); }

}  // namespace glyph_renderer
