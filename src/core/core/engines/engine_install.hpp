#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace core::engine_catalog {
struct EngineCatalogPaths;
struct EngineDefinition;
}  // namespace core::engine_catalog

namespace sjson {
struct Error;
class Writer;
}  // namespace sjson

// Managed installation of registry engines into version-pinned folders.
namespace core::engine_install {

enum class InstallErrorCode {
  InvalidDefinition,
  UnsupportedDistribution,
  RuntimeMissing,
  ConfirmationRequired,
  ConfirmationInvalid,
  DownloadTooLarge,
  ChecksumMismatch,
  UnsafeArchive,
  CommandFailed,
  HandshakeFailed,
  ContainmentViolation,
  NotManaged,
  Io
};

inline constexpr InstallErrorCode kAllInstallErrorCodes[] = {
    InstallErrorCode::InvalidDefinition,    InstallErrorCode::UnsupportedDistribution,
    InstallErrorCode::RuntimeMissing,       InstallErrorCode::ConfirmationRequired,
    InstallErrorCode::ConfirmationInvalid,  InstallErrorCode::DownloadTooLarge,
    InstallErrorCode::ChecksumMismatch,     InstallErrorCode::UnsafeArchive,
    InstallErrorCode::CommandFailed,        InstallErrorCode::HandshakeFailed,
    InstallErrorCode::ContainmentViolation, InstallErrorCode::NotManaged,
    InstallErrorCode::Io};

// The code's own name ("InvalidDefinition"), as the diagnostic form shows it.
std::string_view code_name(InstallErrorCode code);
// The name a code is written under in JSON ("invalid_definition").
std::string_view written_name(InstallErrorCode code);
// The HTTP status a REST answer carrying this code is sent with.
int http_status(InstallErrorCode code);

// A code and a finished message; it keeps no underlying error, only the
// text of one it was converted from.
struct InstallError {
  InstallErrorCode code = InstallErrorCode::Io;
  std::string message;

  // `new` in the installer's vocabulary; a reserved word here.
  static InstallError make(InstallErrorCode code, std::string message);
  // Code io with the system's own text ("No such file or directory").
  static InstallError from_io(const std::error_code& ec);
  static InstallError from_errno(int err);
  // Code invalid_definition with the error's text, position suffix kept.
  static InstallError from_json(const sjson::Error& e);

  // The text form: the message alone.
  const std::string& text() const { return message; }
  // InstallError { code: NotManaged, message: "..." }
  std::string debug() const;
  // The same with each field on its own indented line.
  std::string debug_pretty() const;
  bool operator==(const InstallError&) const = default;
};

// One ACP executable already on the machine.
struct ExistingExecutable {
  std::filesystem::path program;
  std::string version;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  bool verified = false;
};

// The fully resolved command that starts an engine.
struct ResolvedEngineCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // The command's own variables; combining them with an inherited
  // environment is the caller's business.
  std::map<std::string, std::string> environment;
  std::filesystem::path working_directory;

  // The program's text (invalid UTF-8 replaced), then the arguments.
  std::vector<std::string> argv() const;
  // {"program", "arguments", "environment", "workingDirectory"}; fails with
  // invalid_definition when a path is not UTF-8.
  tl::expected<void, InstallError> write(sjson::Writer& w) const;
  bool operator==(const ResolvedEngineCommand&) const = default;
};

// Where managed engines go for the current user and what is already there.
struct InstallEnvironment {
  std::filesystem::path engines_root;
  std::vector<ExistingExecutable> existing_executables;
  std::optional<std::filesystem::path> npm_program;
  std::optional<std::filesystem::path> uv_program;
  std::string platform;

  // The engines folder and the host platform word; nothing found yet.
  static tl::expected<InstallEnvironment, InstallError> for_current_user();
};

// The relative path an archive entry names, or an unsafe-archive error:
// nothing absolute, no drive colon, no "..", no reserved device names.
tl::expected<std::filesystem::path, InstallError> safe_archive_relative(std::string_view entry);

// ------------------------------------------------------------ download

inline constexpr std::uint64_t kDownloadLimit = 536'870'912;

// Fetches url into dest and proves it is the artifact with this SHA-256.
// Outside addresses must be https; plain http only to this machine. The
// ceiling is max_bytes when smaller than 512 MiB, else 512 MiB; progress
// gets the running total after each written chunk. A failure leaves dest
// (possibly partly written) for the caller to remove.
tl::expected<std::uint64_t, InstallError> download_and_verify_reporting(
    const std::string& url, const std::filesystem::path& dest, std::string_view expected_sha256,
    std::optional<std::uint64_t> max_bytes, const std::function<void(std::uint64_t)>& progress);
tl::expected<void, InstallError> download_and_verify(const std::string& url, const std::filesystem::path& dest,
                                                     std::string_view expected_sha256);

// 32 digest bytes as 64 lower-case hexadecimal digits.
std::string hex_lower(const unsigned char (&digest)[32]);

// ------------------------------------------------------------ archives

inline constexpr std::uint64_t kArchiveMaxEntries = 100'000;
inline constexpr std::uint64_t kArchiveMaxBytes = 536'870'912;

// Unpacks a ZIP into out: regular files and folders only, new files only,
// entry count and declared sizes capped.
tl::expected<void, InstallError> extract_zip_safely(const std::filesystem::path& archive,
                                                    const std::filesystem::path& out);
// The same for a gzip-compressed tar; symbolic links only when allowed and
// only when they stay inside out.
tl::expected<void, InstallError> extract_tar_gz_inner(const std::filesystem::path& archive,
                                                      const std::filesystem::path& out, bool allow_symlinks);
// 0755 when a mode was recorded with any execute bit, else 0644.
tl::expected<void, InstallError> apply_archive_mode(const std::filesystem::path& file, bool has_mode,
                                                    std::uint32_t mode);
// Lexical: whether target, read from the link's folder, stays under root.
bool link_target_is_contained(const std::filesystem::path& root, const std::filesystem::path& link,
                              const std::filesystem::path& target);
// Fails on any symbolic link in the tree whose target leaves root.
tl::expected<void, InstallError> audit_no_links(const std::filesystem::path& root);
// The path, links followed, must lie strictly inside root (given canonical).
tl::expected<void, InstallError> ensure_existing_path_contained(const std::filesystem::path& root,
                                                                const std::filesystem::path& path);

// ------------------------------------------------------------ environment

// Sets name to value, first dropping an entry whose name differs only in
// ASCII case: names are unique regardless of case, the last spelling wins.
void insert_environment_value(std::map<std::string, std::string>& env, std::string_view name, std::string value);

// The environment a child of an engine that is not built in starts from:
// only the application's variables on a short allow-list (names compared
// without regard to case), then every entry of env, and the managed Node.js
// runtime's folder first on PATH when the program manages one.
std::map<std::string, std::string> restricted_subprocess_environment(const std::map<std::string, std::string>& env);

// ------------------------------------------------------------ commands

// The command that starts the engine as an ACP adapter: for an engine
// installed as an outside program, its program with the external command's
// arguments and variables (plus the passed-through ones of ours) in its
// fixed folder or ours. Managed installations are not started from here yet.
tl::expected<ResolvedEngineCommand, std::string> resolve_acp_command(const engine_catalog::EngineCatalogPaths& paths,
                                                                     const engine_catalog::EngineDefinition& definition);

}  // namespace core::engine_install
