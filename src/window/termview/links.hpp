#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

// Links found in terminal text or carried by OSC 8 hyperlinks: URLs, folders
// and files (with an optional line), how they read as a hover text and how
// they open.
namespace links {

struct LinkTarget {
  enum class Kind : std::uint8_t { Url, Folder, File } kind = Kind::Url;
  std::string url;             // Url
  std::filesystem::path path;  // Folder, File
  std::optional<std::size_t> line;  // File

  static LinkTarget of_url(std::string url);
  static LinkTarget of_folder(std::filesystem::path p);
  static LinkTarget of_file(std::filesystem::path p, std::optional<std::size_t> line = std::nullopt);
  // The hover text.
  std::string describe() const;
  bool operator==(const LinkTarget&) const = default;
};

// A link found in a line: the target and its character range [start, end).
struct FoundLink {
  LinkTarget target;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The link in the text whose characters cover `index`: an http(s) URL, or a
// path (absolute, home-relative or relative to `workdir`) that exists, with
// an optional ":line" or ":line:column".
std::optional<FoundLink> link_at(std::u32string_view text, std::size_t index,
                                 const std::optional<std::filesystem::path>& workdir);

// An OSC 8 URI as a target: file URIs become local paths, other URIs with a
// scheme stay URLs; nothing for a URI without a usable scheme.
std::optional<LinkTarget> from_osc8(std::string_view uri, const std::optional<std::filesystem::path>& workdir);

// The start of the last "http://" or "https://" in the text.
std::optional<std::size_t> last_http_prefix(std::u32string_view text);

// Whether the URL start found at the end of a row runs on into the joined
// URL (the row's text continues on the next row).
bool url_join_allowed(std::u32string_view start, std::u32string_view joined);

// Opens a target: URLs and folders with the desktop's opener, a file or a
// folder with Shift by opening the folder that holds it; a file alone
// belongs in the content viewer.
void open(ImGuiContext* ctx, const LinkTarget& target, bool shift);

// What `open` hands to the desktop's opener (one argument: a URL or a
// file:// URI), or nothing when the target is not opened that way.
std::optional<std::string> opener_argument(const LinkTarget& target, bool shift);
// A file path as a file:// URI, percent-encoding what a URI cannot hold.
std::string file_uri(const std::filesystem::path& p);

// The opener, replaceable for tests; the default runs "xdg-open" with the
// argument as its only argument, never through a shell.
using Opener = std::function<void(const std::string& argument)>;
void set_opener(Opener opener);

}  // namespace links
