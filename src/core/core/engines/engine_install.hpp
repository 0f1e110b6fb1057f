#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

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

// Its text form is the message alone.
struct InstallError {
  InstallErrorCode code = InstallErrorCode::Io;
  std::string message;
};

// The relative path an archive entry names, or an unsafe-archive error:
// nothing absolute, no drive colon, no "..", no reserved device names.
tl::expected<std::filesystem::path, InstallError> safe_archive_relative(std::string_view entry);

// The environment a child of an engine that is not built in starts from:
// only the application's variables on a short allow-list (names compared
// without regard to case), then every entry of env, and the managed Node.js
// runtime's folder first on PATH when the program manages one.
std::map<std::string, std::string> restricted_subprocess_environment(const std::map<std::string, std::string>& env);

}  // namespace core::engine_install
