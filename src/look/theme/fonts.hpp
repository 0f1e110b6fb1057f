#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;
struct ImFont;
struct FT_LibraryRec_;

// The application's fonts: the UI, monospace and note-bold faces found in the
// system's font folders, the families they head, and the text styles drawn
// from them at their sizes.
namespace theme {

// The font folders, searched in order, each with its subfolders:
// "/usr/share/fonts", "/usr/local/share/fonts", $XDG_DATA_HOME/fonts (default
// ~/.local/share/fonts) and ~/.fonts (the last two without a home folder are
// left out).
std::vector<std::filesystem::path> font_folders();
// Each folder followed by all its subfolders (sorted, so the order is stable).
std::vector<std::filesystem::path> with_subfolders(std::span<const std::filesystem::path> roots);
// The process's FreeType library (null when it cannot start); font work
// stays on the UI thread.
FT_LibraryRec_* freetype_library();

// The chosen file among the candidate names (candidate before folder), else
// the best ".ttf" whose lower-cased name starts with the prefix (unstyled
// faces first, then by lower-cased name and path), else nothing.
std::optional<std::filesystem::path> find_font(std::span<const std::string_view> candidates, std::string_view prefix);
std::optional<std::filesystem::path> find_font_in(std::span<const std::filesystem::path> folders,
                                                  std::span<const std::string_view> candidates,
                                                  std::string_view prefix);

// Font files and the families made of them. A family lists font-data keys;
// glyphs missing from one entry come from the next.
struct FontData {
  std::shared_ptr<const std::string> bytes;  // empty: the toolkit's built-in face
  std::string path;
  friend bool operator==(const FontData& a, const FontData& b) {
    return a.path == b.path && (a.bytes ? *a.bytes : std::string()) == (b.bytes ? *b.bytes : std::string());
  }
};
struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<std::string, std::vector<std::string>> families;  // "proportional", "monospace", named
  friend bool operator==(const FontDefinitions&, const FontDefinitions&) = default;
};
inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kNoteBoldFamily = "Wendrix Note Bold";

// The toolkit's own families: a system sans (or mono) face that covers the
// application's fixed-text characters, then the toolkit's built-in face.
FontDefinitions default_font_definitions();

// Reads a chosen file and checks that the rasteriser can open it; the error
// text otherwise.
std::optional<std::string> read_font_file(const std::filesystem::path& path, std::string* error);

// Finds and installs the UI, mono and note-bold fonts into the context's
// definitions (the font atlas is rebuilt before the next frame).
void install_fonts(ImGuiContext* ctx);
// The family for bold note text: "Wendrix Note Bold" once a note-bold face
// was installed in this context, else the proportional family.
std::string note_font_family(ImGuiContext* ctx);
// The definitions last installed into the context, if any.
std::optional<FontDefinitions> installed_font_definitions(ImGuiContext* ctx);

// ---- text styles -----------------------------------------------------------

enum class TextStyle { Heading, Body, Button, Small, Monospace };
float text_style_size(TextStyle style);
std::string_view text_style_family(TextStyle style);

// The font of a style, or of a family at a size, for the current context.
// A size not built yet is added at the next rebuild; until then the nearest
// built size of the family stands in.
ImFont* text_font(TextStyle style);
ImFont* font_of(std::string_view family, float size);

// Rebuilds the context's font atlas when the definitions, the wanted sizes or
// the pixels per point changed, with the FreeType builder, crisp at that
// scale. True when it rebuilt (the atlas texture must then be uploaded).
bool prepare_fonts(ImGuiContext* ctx, float pixels_per_point);

// The characters of the application's fixed texts that every face chain
// must draw.
std::u32string_view fixed_text_characters();

}  // namespace theme
