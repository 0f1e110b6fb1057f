#pragma once

#include <filesystem>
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

}  // namespace core::engine_install
