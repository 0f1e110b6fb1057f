#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "sjson/codec.hpp"

// "pty-host.json" in the data root: how a restarted app finds the host an
// earlier app started. It holds the host's token, so it is owner-only.
namespace backend::pty_host::descriptor {

struct HostDescriptor {
  std::string endpoint;
  std::string token;
  std::string install_id;
  std::uint32_t host_pid = 0;
  std::string host_exe;
  static const sjson::RecordDef<HostDescriptor>& json_record();
  bool operator==(const HostDescriptor&) const = default;
};

std::filesystem::path descriptor_path();

// Nothing when the file is missing or does not read strictly.
std::optional<HostDescriptor> read(const std::filesystem::path& path);
tl::expected<void, std::string> write(const std::filesystem::path& path, const HostDescriptor& d);

}  // namespace backend::pty_host::descriptor
