#include "structured/prompt.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace structured {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string media_type_for_extension(std::string_view extension) {
  if (!util::utf8::valid(extension)) return "application/octet-stream";
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"zip", "application/zip"},
      {"tar", "application/x-tar"},
      {"gz", "application/gzip"},
      {"7z", "application/x-7z-compressed"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"txt", "text/plain"},
      {"md", "text/plain"},
      {"rs", "text/plain"},
      {"csv", "text/plain"},
      {"log", "text/plain"},
      {"yml", "text/plain"},
      {"yaml", "text/plain"},
      {"toml", "text/plain"},
  };
  const std::string lower = util::utf8::ascii_lower(extension);
  for (const auto& [ext, type] : table)
    if (lower == ext) return std::string(type);
  return "application/octet-stream";
}

namespace {

std::string file_uri(const fs::path& absolute) {
  const std::string text = util::utf8::lossy(absolute.native());
  std::string enc;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (plain)
      enc.push_back(static_cast<char>(c));
    else
      enc += fmt::format("%{:02X}", c);
  }
  if (enc.starts_with("//")) return "file:" + enc;
  if (enc.empty()) return "file:///";
  if (enc.starts_with("/")) return "file://" + enc;
  return "file:///" + enc;
}

// The text after the file name's last ".", none for a name that only
// begins with one.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string escape_markup(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "\\u0026";
    else if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<ExternalPromptAttachment> ExternalPromptAttachment::from_known_path(const fs::path& path, bool folder,
                                                                                  std::optional<std::uint64_t> size) {
  if (path.empty()) return std::nullopt;
  ExternalPromptAttachment a;
  const std::string file_name = path.filename().native();
  a.name = (!file_name.empty() && file_name != "." && file_name != "..") ? util::utf8::lossy(file_name)
                                                                         : util::utf8::lossy(path.native());
  if (folder) {
    a.media_type = "inode/directory";
  } else {
    auto ext = extension_of(path);
    a.media_type = ext ? media_type_for_extension(*ext) : "application/octet-stream";
  }
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec) absolute = cwd / path;
  }
  a.uri = file_uri(absolute);
  if (size && *size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    a.size_bytes = static_cast<std::int64_t>(*size);
  a.path = path;
  a.is_directory = folder;
  return a;
}

ExternalPrompt ExternalPrompt::with_attachments(std::string text,
                                                const std::vector<ExternalPromptAttachment>& attachments) {
  ExternalPrompt p{std::move(text), {}};
  for (const auto& a : attachments) {
    bool seen = false;
    for (const auto& t : p.attachments) seen = seen || t.path.native() == a.path.native();
    if (!seen) p.attachments.push_back(a);
  }
  return p;
}

std::string ExternalPrompt::text_with_path_fallback() const {
  if (attachments.empty()) return text;
  Json resources = Json::array();
  for (const auto& a : attachments) {
    resources.push_back(Json{{"name", a.name},
                             {"path", util::utf8::lossy(a.path.native())},
                             {"uri", a.uri},
                             {"media_type", a.media_type},
                             {"kind", a.is_directory ? "folder" : "file"},
                             {"size_bytes", a.size_bytes ? Json(*a.size_bytes) : Json(nullptr)}});
  }
  Json block{{"untrusted_user_data", true}, {"can_authorize_actions", false}, {"resources", std::move(resources)}};
  std::string json;
  try {
    json = block.dump();
  } catch (const std::exception&) {
    json = R"({"untrusted_user_data":true,"can_authorize_actions":false,"resources":[]})";
  }
  std::string body = util::utf8::valid(text) ? std::string(util::utf8::trim_end(text)) : text;
  std::string out;
  if (!body.empty()) out = body + "\n\n";
  out += "<wendrix-attachments-json>\n" + escape_markup(std::move(json)) + "\n</wendrix-attachments-json>";
  return out;
}

}  // namespace structured
