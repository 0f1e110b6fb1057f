#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A prompt a structured pane submits: its text and the files or folders
// that go with it.
namespace structured {

struct ExternalPromptAttachment {
  std::string name;             // last path component, else the whole path
  std::filesystem::path path;   // as given
  std::string uri;              // "file:" URI of the absolute path, percent-encoded
  std::string media_type;
  bool is_directory = false;
  std::optional<std::int64_t> size_bytes;

  // None for an empty path. A size past the signed 64-bit range is dropped.
  static std::optional<ExternalPromptAttachment> from_known_path(const std::filesystem::path& path, bool folder,
                                                                 std::optional<std::uint64_t> size);
  bool operator==(const ExternalPromptAttachment&) const = default;
};

struct ExternalPrompt {
  std::string text;
  std::vector<ExternalPromptAttachment> attachments;  // no two with the same path

  // Keeps the first attachment of each path (compared as given).
  static ExternalPrompt with_attachments(std::string text, const std::vector<ExternalPromptAttachment>& attachments);
  // The text alone without attachments; else the trimmed text followed by a
  // tagged JSON block listing them as untrusted data.
  std::string text_with_path_fallback() const;
};

// MIME type for a file extension (ASCII case ignored).
std::string media_type_for_extension(std::string_view extension);

}  // namespace structured
