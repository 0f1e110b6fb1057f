#include "theme/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>

#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace theme {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUi1[] = {"InterVariable.ttf", "InterVariable-Roman.ttf", "Inter-Regular.ttf"};
constexpr std::string_view kUi2[] = {"SourceSans3-Regular.ttf", "SourceSansPro-Regular.ttf",
                                     "SourceSans-Regular.ttf"};
// Each last search ends with a face Debian ships, so a stock machine gets
// real UI, mono and bold fonts.
constexpr std::string_view kUi3[] = {"SegoeUIVariable.ttf", "segoeuivariable.ttf", "segoeui.ttf", "SFNS.ttf",
                                     "DejaVuSans.ttf"};
constexpr std::string_view kMono[] = {"CascadiaCode.ttf", "CascadiaCodePL.ttf", "CascadiaCode-Regular.ttf",
                                      "CascadiaMono.ttf", "SFNSMono.ttf",       "Menlo.ttc",
                                      "DejaVuSansMono.ttf"};
constexpr std::string_view kNoteBold[] = {"Inter-Bold.ttf", "SourceSans3-Bold.ttf", "segoeuib.ttf", "Arial Bold.ttf",
                                          "DejaVuSans-Bold.ttf"};

constexpr std::string_view kBuiltinKey = "toolkit built-in";
constexpr std::string_view kFallbackSansKey = "system sans";
constexpr std::string_view kFallbackMonoKey = "system mono";

// …, →, —, curly quotes, ✔, ✗, ✓ and the middle dot.
constexpr char32_t kFixedChars[] = {U'\u2026', U'\u2192', U'\u2014', U'\u2018', U'\u2019', U'\u201C',
                                    U'\u201D', U'\u2714', U'\u2717', U'\u2713', U'\u00B7'};

const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F,  // Latin
    0x2000, 0x206F,  // General Punctuation
    0x2190, 0x21FF,  // Arrows
    0x2200, 0x22FF,  // Mathematical Operators
    0x2500, 0x25FF,  // Box Drawing, Blocks, Geometric Shapes
    0x2600, 0x27BF,  // Symbols, Dingbats
    0,
};

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

FT_Library freetype_library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

std::vector<fs::path> with_subfolders(std::span<const fs::path> roots) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    out.push_back(root);
    std::error_code ec;
    std::vector<fs::path> subs;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
      std::error_code dec;
      if (it->is_directory(dec)) subs.push_back(it->path());
      it.increment(ec);
    }
    std::sort(subs.begin(), subs.end());
    out.insert(out.end(), subs.begin(), subs.end());
  }
  return out;
}

namespace {

FT_Library freetype() { return freetype_library(); }

std::string freetype_error(int code) {
  const char* text = FT_Error_String(code);
  return text ? fmt::format("not a font the rasteriser can read ({})", lower_ascii(text))
              : fmt::format("not a font the rasteriser can read (FreeType error {})", code);
}

bool face_has(const std::string& bytes, char32_t c) {
  FT_Library lib = freetype();
  if (!lib) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face) != 0)
    return false;
  const bool has = FT_Get_Char_Index(face, FT_ULong(c)) != 0;
  FT_Done_Face(face);
  return has;
}

// The system's sans (or mono) face that draws the most fixed-text
// characters, by fontconfig's preference; nothing when there is none.
std::optional<FontData> system_face(const char* pattern_text) {
  if (!FcInit()) return std::nullopt;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
  if (!pattern) return std::nullopt;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  std::optional<FontData> best;
  std::size_t best_count = 0;
  for (int i = 0; set && i < set->nfont && i < 12; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    const std::string path = reinterpret_cast<const char*>(file);
    if (!ends_with(lower_ascii(path), ".ttf") && !ends_with(lower_ascii(path), ".otf")) continue;
    std::string error;
    auto bytes = read_font_file(path, &error);
    if (!bytes) continue;
    std::size_t count = 0;
    for (char32_t c : kFixedChars) count += face_has(*bytes, c) ? 1 : 0;
    if (!best || count > best_count) {
      best = FontData{std::make_shared<const std::string>(std::move(*bytes)), path};
      best_count = count;
    }
    if (count == std::size(kFixedChars)) break;
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(pattern);
  return best;
}

// Per-context font state, kept in the context's temporary memory.
struct FontState {
  std::optional<FontDefinitions> installed;
  bool note_bold = false;
  bool dirty = false;
  float built_ppp = 0;
  std::set<std::pair<std::string, float>> wanted;
  std::map<std::pair<std::string, float>, ImFont*> built;
};

const toolkit::Id kFontStateId = toolkit::make_id("wendrix-font-state");

FontState& font_state(ImGuiContext* ctx) {
  if (auto* s = toolkit::temp_get<std::shared_ptr<FontState>>(ctx, kFontStateId)) return **s;
  auto s = std::make_shared<FontState>();
  for (TextStyle t : {TextStyle::Heading, TextStyle::Body, TextStyle::Button, TextStyle::Small, TextStyle::Monospace})
    s->wanted.insert({std::string(text_style_family(t)), text_style_size(t)});
  toolkit::temp_insert(ctx, kFontStateId, s);
  return *s;
}

std::optional<fs::path> search(std::span<const std::string_view> candidates, std::string_view prefix) {
  return find_font(candidates, prefix);
}

}  // namespace

std::vector<fs::path> font_folders() {
  std::vector<fs::path> out = {"/usr/share/fonts", "/usr/local/share/fonts"};
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    out.push_back(fs::path(xdg) / "fonts");
  } else if (home && *home) {
    out.push_back(fs::path(home) / ".local" / "share" / "fonts");
  }
  if (home && *home) out.push_back(fs::path(home) / ".fonts");
  return out;
}

std::optional<fs::path> find_font_in(std::span<const fs::path> roots, std::span<const std::string_view> candidates,
                                     std::string_view prefix) {
  const std::vector<fs::path> folders = with_subfolders(roots);
  for (std::string_view name : candidates) {
    for (const auto& folder : folders) {
      const fs::path p = folder / fs::path(std::string(name));
      std::error_code ec;
      (void)fs::status(p, ec);
      if (!ec) return p;  // existence is enough
    }
  }
  std::vector<fs::path> kept;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = lower_ascii(util::utf8::lossy(it->path().filename().string()));
      if (name.rfind(prefix, 0) == 0 && ends_with(name, ".ttf")) kept.push_back(it->path());
    }
  }
  if (kept.empty()) return std::nullopt;
  static constexpr std::string_view kStyleWords[] = {"italic", "bold", "semibold", "medium", "black", "light", "thin"};
  auto key = [](const fs::path& p) {
    const std::string name = lower_ascii(util::utf8::lossy(p.filename().string()));
    const bool styled = std::any_of(std::begin(kStyleWords), std::end(kStyleWords),
                                    [&](std::string_view w) { return name.find(w) != std::string::npos; });
    return std::make_tuple(styled, name, lower_ascii(util::utf8::lossy(p.string())));
  };
  return *std::min_element(kept.begin(), kept.end(), [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
}

std::optional<fs::path> find_font(std::span<const std::string_view> candidates, std::string_view prefix) {
  const auto folders = font_folders();
  return find_font_in(folders, candidates, prefix);
}

std::optional<std::string> read_font_file(const fs::path& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = "Is a directory (os error 21)";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{} (os error {})", std::strerror(errno), errno);
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "read failed";
    return std::nullopt;
  }
  FT_Library lib = freetype();
  if (!lib) {
    *error = "the font rasteriser is not available";
    return std::nullopt;
  }
  FT_Face face = nullptr;
  const int rc =
      FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face);
  if (rc != 0) {
    *error = freetype_error(rc);
    return std::nullopt;
  }
  FT_Done_Face(face);
  return bytes;
}

FontDefinitions default_font_definitions() {
  // Looked up once: the system's faces do not change while we run.
  static const std::pair<std::optional<FontData>, std::optional<FontData>> faces = [] {
    return std::make_pair(system_face("sans-serif"), system_face("monospace"));
  }();
  FontDefinitions d;
  d.font_data[std::string(kBuiltinKey)] = FontData{};
  auto& prop = d.families[std::string(kProportional)];
  auto& mono = d.families[std::string(kMonospace)];
  if (faces.first) {
    d.font_data[std::string(kFallbackSansKey)] = *faces.first;
    prop.push_back(std::string(kFallbackSansKey));
  }
  if (faces.second) {
    d.font_data[std::string(kFallbackMonoKey)] = *faces.second;
    mono.push_back(std::string(kFallbackMonoKey));
  }
  // Characters the mono faces lack come from the sans face.
  if (faces.first) mono.push_back(std::string(kFallbackSansKey));
  prop.push_back(std::string(kBuiltinKey));
  mono.push_back(std::string(kBuiltinKey));
  return d;
}

void install_fonts(ImGuiContext* ctx) {
  FontDefinitions defs = default_font_definitions();
  bool added = false;
  auto install = [&](const char* what, std::optional<fs::path> path, const char* key, const char* family) {
    if (!path) return;
    std::string error;
    auto bytes = read_font_file(*path, &error);
    if (!bytes) {
      spdlog::warn("theme: could not read {}: {}", path->string(), error);
      return;
    }
    defs.font_data[key] = FontData{std::make_shared<const std::string>(std::move(*bytes)), path->string()};
    auto& list = defs.families[family];
    list.insert(list.begin(), key);
    added = true;
    spdlog::info("theme: installed {} font from {}", what, path->string());
  };

  std::optional<fs::path> ui = search(kUi1, "inter");
  if (!ui) ui = search(kUi2, "sourcesans");
  if (!ui) ui = search(kUi3, "segoeui");
  install("UI", ui, "Wendrix UI", "proportional");
  install("mono", search(kMono, "cascadiacode"), "Wendrix Mono", "monospace");

  bool note_bold = false;
  if (auto path = search(kNoteBold, "wendrix-note-bold")) {
    std::string error;
    if (auto bytes = read_font_file(*path, &error)) {
      defs.font_data[std::string(kNoteBoldFamily)] =
          FontData{std::make_shared<const std::string>(std::move(*bytes)), path->string()};
      std::vector<std::string> list{std::string(kNoteBoldFamily)};
      const auto& prop = defs.families[std::string(kProportional)];
      list.insert(list.end(), prop.begin(), prop.end());
      defs.families[std::string(kNoteBoldFamily)] = std::move(list);
      added = true;
      note_bold = true;
    }
  }

  FontState& s = font_state(ctx);
  if (note_bold) s.note_bold = true;
  if (added || !s.installed) {
    if (s.installed != defs) s.dirty = true;
    s.installed = std::move(defs);
  }
}

std::string note_font_family(ImGuiContext* ctx) {
  if (auto* s = toolkit::temp_get<std::shared_ptr<FontState>>(ctx, kFontStateId); s && (*s)->note_bold)
    return std::string(kNoteBoldFamily);
  return std::string(kProportional);
}

std::optional<FontDefinitions> installed_font_definitions(ImGuiContext* ctx) { return font_state(ctx).installed; }

float text_style_size(TextStyle style) {
  switch (style) {
    case TextStyle::Heading: return 21.0f;
    case TextStyle::Body: return 13.0f;
    case TextStyle::Button: return 12.5f;
    case TextStyle::Small: return 11.0f;
    case TextStyle::Monospace: return 12.5f;
  }
  return 13.0f;
}

std::string_view text_style_family(TextStyle style) {
  return style == TextStyle::Monospace ? kMonospace : kProportional;
}

ImFont* text_font(TextStyle style) { return font_of(text_style_family(style), text_style_size(style)); }

ImFont* font_of(std::string_view family, float size) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return nullptr;
  FontState& s = font_state(ctx);
  const std::pair<std::string, float> key{std::string(family), size};
  if (auto it = s.built.find(key); it != s.built.end()) return it->second;
  if (s.wanted.insert(key).second) s.dirty = true;
  ImFont* nearest = nullptr;
  float distance = 0;
  for (const auto& [k, font] : s.built) {
    if (k.first != family) continue;
    const float d = std::fabs(k.second - size);
    if (!nearest || d < distance) nearest = font, distance = d;
  }
  return nearest ? nearest : ImGui::GetFont();
}

bool prepare_fonts(ImGuiContext* ctx, float ppp) {
  FontState& s = font_state(ctx);
  if (!s.installed) return false;
  if (!(ppp > 0) || !std::isfinite(ppp)) ppp = 1.0f;
  if (!s.dirty && s.built_ppp == ppp) return false;
  ImFontAtlas* atlas = ctx->IO.Fonts;
  atlas->Clear();
  s.built.clear();
  const FontDefinitions& d = *s.installed;
  for (const auto& key : s.wanted) {
    auto fam = d.families.find(key.first);
    if (fam == d.families.end()) fam = d.families.find(std::string(kProportional));
    ImFont* font = nullptr;
    bool first = true;
    for (const auto& entry : fam->second) {
      auto data = d.font_data.find(entry);
      if (data == d.font_data.end()) continue;
      ImFontConfig cfg;
      cfg.MergeMode = !first;
      cfg.SizePixels = key.second * ppp;
      cfg.FontDataOwnedByAtlas = false;
      cfg.OversampleH = cfg.OversampleV = 1;
      cfg.PixelSnapH = false;
      ImFont* f = nullptr;
      if (!data->second.bytes) {
        f = atlas->AddFontDefault(&cfg);
      } else {
        std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %.1f", entry.c_str(), double(key.second));
        f = atlas->AddFontFromMemoryTTF(const_cast<char*>(data->second.bytes->data()),
                                        int(data->second.bytes->size()), cfg.SizePixels, &cfg, kGlyphRanges);
      }
      if (first) font = f;
      first = false;
    }
    if (font) s.built[key] = font;
  }
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->Build();
  for (auto& [key, font] : s.built) font->Scale = 1.0f / ppp;
  if (auto it = s.built.find({std::string(kProportional), 13.0f}); it != s.built.end()) ctx->IO.FontDefault = it->second;
  s.dirty = false;
  s.built_ppp = ppp;
  return true;
}

std::u32string_view fixed_text_characters() { return {kFixedChars, std::size(kFixedChars)}; }

}  // namespace theme
